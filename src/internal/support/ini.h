// A small INI reader: sections and keys in file order, '=' or ':' between key
// and value, whole-line comments, optional inline comments, and %(name)s value
// references expanded from the same section or the implicit default section.
//
// Keys before any header belong to the implicit default section "DEFAULT",
// which is always the first section. A repeated section header continues the
// earlier section; a repeated key replaces the value and keeps its first place.
// Names are case-sensitive. Lines end at LF (a CR before it is blank space); a
// leading UTF-8 byte-order mark is skipped.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/name_index.h"
#include "internal/support/result.h"

namespace quote::ini {

inline constexpr std::string_view kDefaultSection = "DEFAULT";
// Growth that value references may add over the whole document; references
// that would go past it fail the load (self-references double per pass).
inline constexpr size_t kMaxExpansionBytes = 1u << 20;

struct Options {
  // On: an unquoted value ends at its first ';' or '#'. Off: both belong to it.
  bool inline_comments = true;
};

// A key's name and value view the storage of the File it came from (valid
// while the File lives): a file of millions of keys holds them in a few
// blocks, so it is dropped in a few frees rather than one per text.
struct Key {
  std::string_view name;
  std::string_view value;  // references already expanded
};

class Section {
 public:
  explicit Section(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const { return name_; }
  const std::vector<Key>& Keys() const { return keys_; }
  // The key of that exact name, or null.
  const Key* Find(std::string_view name) const;

 private:
  friend class File;
  std::string name_;
  std::vector<Key> keys_;
  NameIndex index_;
};

class File {
 public:
  // Fails with "ini line N: unclosed section header", "ini line N: empty
  // section name", "ini line N: key-value delimiter not found", "ini line N:
  // empty key name", "ini line N: unclosed quoted key", or the expansion limit.
  // Inside a call's budget every line is a step, every section a record and
  // every key a field of the reply, so a long text stops at the limits and at
  // the call's deadline.
  static Result<File> Load(std::string_view text, Options options = {});
  // The same, taking the text instead of a copy of it (a failed load drops
  // it): a caller whose text would be dropped after the load keeps one copy,
  // not two.
  static Result<File> LoadTaking(std::string&& text, Options options = {});
  // Gives the text back as it was given, without a copy; the File is left
  // empty (no sections).
  std::string TakeText() &&;

  // The default section first, then every named section in order of first header.
  const std::vector<std::unique_ptr<Section>>& Sections() const { return sections_; }
  const Section* FindSection(std::string_view name) const;

 private:
  // The section of that name, made when it is new (and counted toward the
  // call's records per reply).
  static Result<File> load(std::unique_ptr<std::string> text, Options options);
  Result<Section*> sectionNamed(std::string_view name);
  Status expandReferences();

  std::vector<std::unique_ptr<Section>> sections_;
  NameIndex index_;
  // What the keys view: the loaded text (in a block of its own, so a short
  // one stays where it is when the File moves), and the values that
  // references expanded, back to back.
  std::unique_ptr<std::string> text_;
  std::unique_ptr<char[]> expanded_;
};

}  // namespace quote::ini
