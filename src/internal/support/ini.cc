#include "internal/support/ini.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "internal/support/budget.h"
#include "internal/support/text.h"

namespace quote::ini {
namespace {

Error lineError(size_t line, std::string_view what) {
  return Error::New("ini line " + std::to_string(line) + ": " + std::string(what));
}

std::string_view readValue(std::string_view v, const Options& options) {
  if (!v.empty() && (v[0] == '"' || v[0] == '`')) {
    size_t close = v.find(v[0], 1);
    if (close != std::string_view::npos) return v.substr(1, close - 1);
  }
  if (options.inline_comments) {
    size_t cut = v.find_first_of("#;");
    if (cut != std::string_view::npos) v = TrimSpace(v.substr(0, cut));
  }
  return v;
}

// The first %(name)s in v: position and length, or npos. One pass: the ')'
// closing a "%(" is the first one after it, which stays the answer for every
// later "%(" before it, so neither search goes back.
std::pair<size_t, size_t> findReference(std::string_view v) {
  size_t at = 0;
  size_t close = 0;
  while ((at = v.find("%(", at)) != std::string_view::npos) {
    if (close < at + 2) close = v.find(')', at + 2);
    if (close == std::string_view::npos) break;
    if (close > at + 2 && close + 1 < v.size() && v[close + 1] == 's') return {at, close + 2 - at};
    ++at;
  }
  return {std::string_view::npos, 0};
}

// The next occurrence of ref, a "%(name)s" whose name holds no ')', in v
// from `from`, or npos. An occurrence starts at a "%(" whose first ')' ends
// it, so only one "%(" per ')' is compared and the pass stays linear where a
// plain search for a long reference would not.
size_t findReferenceFrom(std::string_view v, std::string_view ref, size_t from) {
  size_t close = 0;
  for (size_t at = from; (at = v.find("%(", at)) != std::string_view::npos; ++at) {
    if (close < at + 2) close = v.find(')', at + 2);
    if (close == std::string_view::npos) break;
    if (close + 2 - at == ref.size() && v.compare(at, ref.size(), ref) == 0) return at;
  }
  return std::string_view::npos;
}

}  // namespace

const Key* Section::Find(std::string_view name) const {
  const size_t place = index_.Lookup(name, [&](size_t i) -> std::string_view { return keys_[i].name; });
  return place == NameIndex::npos ? nullptr : &keys_[place];
}

const Section* File::FindSection(std::string_view name) const {
  const size_t place = index_.Lookup(name, [&](size_t i) -> std::string_view { return sections_[i]->Name(); });
  return place == NameIndex::npos ? nullptr : sections_[place].get();
}

Result<Section*> File::sectionNamed(std::string_view name) {
  const auto nameAt = [&](size_t i) -> std::string_view { return sections_[i]->Name(); };
  NameIndex::Probe probe;
  QUOTE_TRY(index_.Find(name, nameAt, probe));
  if (probe.place != NameIndex::npos) return sections_[probe.place].get();
  // Each section becomes a record of the reply it came in.
  QUOTE_TRY(budget::Records(1));
  sections_.push_back(std::make_unique<Section>(std::string(name)));
  QUOTE_TRY(index_.Add(probe, sections_.size() - 1, nameAt));
  return sections_.back().get();
}

Result<File> File::Load(std::string_view text, Options options) {
  // The keys view the file's own copy of the text.
  return load(std::make_unique<std::string>(text), options);
}

Result<File> File::LoadTaking(std::string&& text, Options options) {
  return load(std::make_unique<std::string>(std::move(text)), options);
}

std::string File::TakeText() && {
  sections_.clear();
  index_ = NameIndex();
  expanded_.reset();
  std::string text = text_ ? std::move(*text_) : std::string();
  text_.reset();
  return text;
}

Result<File> File::load(std::unique_ptr<std::string> owned, Options options) {
  File f;
  f.text_ = std::move(owned);
  std::string_view text = *f.text_;
  QUOTE_ASSIGN_OR_RETURN(Section * cur, f.sectionNamed(kDefaultSection));
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  size_t lineNo = 0;
  budget::StepWindow steps;
  budget::FieldCredit fields;
  for (size_t pos = 0; pos <= text.size();) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    // A line of any length is searched, trimmed and copied in this step.
    QUOTE_TRY(steps.TakeBytes(nl - pos));
    std::string_view line = TrimSpace(text.substr(pos, nl - pos));
    pos = nl + 1;
    ++lineNo;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.rfind(']');
      if (close == std::string_view::npos) return lineError(lineNo, "unclosed section header");
      std::string_view name = TrimSpace(line.substr(1, close - 1));
      if (name.empty()) return lineError(lineNo, "empty section name");
      QUOTE_ASSIGN_OR_RETURN(cur, f.sectionNamed(name));
      continue;
    }
    std::string_view key, rest;
    if (line[0] == '"' || line[0] == '`') {
      size_t close = line.find(line[0], 1);
      if (close == std::string_view::npos) return lineError(lineNo, "unclosed quoted key");
      key = line.substr(1, close - 1);
      rest = TrimSpace(line.substr(close + 1));
      if (rest.empty() || (rest[0] != '=' && rest[0] != ':')) {
        return lineError(lineNo, "key-value delimiter not found");
      }
      rest.remove_prefix(1);
    } else {
      size_t d = line.find_first_of("=:");
      if (d == std::string_view::npos) return lineError(lineNo, "key-value delimiter not found");
      key = TrimSpace(line.substr(0, d));
      rest = line.substr(d + 1);
    }
    if (key.empty()) return lineError(lineNo, "empty key name");
    std::string_view value = readValue(TrimSpace(rest), options);
    std::vector<Key>& keys = cur->keys_;
    const auto nameAt = [&](size_t i) -> std::string_view { return keys[i].name; };
    NameIndex::Probe probe;
    QUOTE_TRY(cur->index_.Find(key, nameAt, probe));
    if (probe.place != NameIndex::npos) {
      keys[probe.place].value = value;
    } else {
      QUOTE_TRY(fields.Take(1));
      keys.push_back(Key{key, value});
      QUOTE_TRY(cur->index_.Add(probe, keys.size() - 1, nameAt));
    }
  }
  QUOTE_TRY(f.expandReferences());
  return f;
}

// Each pass takes the first reference, looks its name up in the key's own
// section (not the key itself) and then in the default section, and replaces
// every occurrence of that reference with the raw value found; an unknown name
// ends the expansion. At most 99 passes, so reference cycles end.
Status File::expandReferences() {
  constexpr int kPasses = 99;
  const Section& defaults = *sections_.front();
  size_t growth = 0;
  // The expanded values back to back in one text, each key's place in it.
  std::string values;
  struct Expanded {
    Key* key;
    size_t at;
    size_t size;
  };
  std::vector<Expanded> expanded;
  for (auto& section : sections_) {
    for (Key& key : section->keys_) {
      if (key.value.find("%(") == std::string_view::npos) continue;
      std::string v(key.value);
      for (int pass = 0; pass < kPasses; ++pass) {
        // A pass searches the whole value and may rebuild it.
        QUOTE_TRY(budget::StepBytes(v.size()));
        auto [at, len] = findReference(v);
        if (at == std::string::npos) break;
        std::string ref = v.substr(at, len);
        std::string_view name = std::string_view(ref).substr(2, len - 4);
        const Key* found = section->Find(name);
        if (found == nullptr || found == &key) found = defaults.Find(name);
        if (found == nullptr) break;
        std::string out;
        size_t from = 0;
        for (size_t hit; (hit = findReferenceFrom(v, ref, from)) != std::string::npos; from = hit + ref.size()) {
          out.append(v, from, hit - from);
          if (found->value.size() > ref.size()) {
            growth += found->value.size() - ref.size();
            if (growth > kMaxExpansionBytes) {
              return Error::New("ini value references expand beyond " + std::to_string(kMaxExpansionBytes) +
                                " bytes");
            }
          }
          out += found->value;
        }
        out.append(v, from);
        v = std::move(out);
      }
      expanded.push_back(Expanded{&key, values.size(), v.size()});
      values += v;
    }
  }
  if (expanded.empty()) return {};
  expanded_ = std::make_unique_for_overwrite<char[]>(values.size());
  if (!values.empty()) std::memcpy(expanded_.get(), values.data(), values.size());
  for (const Expanded& e : expanded) e.key->value = std::string_view(expanded_.get() + e.at, e.size);
  return {};
}

}  // namespace quote::ini
