// The materialised form of an hx reply: the first page's header, descriptors,
// rows keyed by field id and extension entries, further pages as attachment
// pages, and the one extension value the body walk stores for text and binary
// items. Every value it keeps is a copy; nothing points into the packet.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "internal/marketwire/hx_page.h"
#include "internal/marketwire/packet.h"
#include "internal/support/bytes.h"
#include "internal/support/result.h"
#include "internal/support/value.h"

namespace quote::marketwire {

inline constexpr size_t kHxMaxAttachmentPages = 254;

struct HxAttachmentPage {
  HxFileHeader header;
  std::vector<HxFieldDescriptor> fields;
  std::vector<FieldRow> rows;
  FieldRow extensions;
  HxCodeKey subscription_code_key{};
  Value extension;
};

class HxFile {
 public:
  HxFile();
  HxFile(HxFile&&) noexcept;
  HxFile& operator=(HxFile&&) noexcept;
  ~HxFile();

  HxFileHeader header;
  std::vector<HxFieldDescriptor> fields;
  std::vector<FieldRow> rows;
  FieldRow extensions;
  std::vector<HxAttachmentPage> pages;  // at most kHxMaxAttachmentPages
  HxCodeKey subscription_code_key{};    // read in subscription mode only
  Value extension;                      // set by the body walk for text and binary items

  // The packet the reply is read into, created on first use.
  marketwire::Packet& GetPacket();
  bool HasPacket() const { return pkt_ != nullptr; }

  // Parses the first page (payload after the version header) and then empties
  // the attachment pages; on failure the attachment pages stay as they were.
  Status ParsePage(bool compressed, Bytes data, bool subscription);
  // Adds a further page under the aggregate budgets (records, materialised
  // fields, decoded bytes) and the attachment page limit.
  Status AppendPage(bool compressed, Bytes data, bool subscription);
  void Reset();
  // Heap bytes a reset file still holds (the storage of its lists, buffers and
  // packet), counted high.
  size_t KeptBytes() const;

  // The body walk's entry for every page item after the first.
  Status parseAttachedPage(bool compressed, Bytes data, bool subscription);

 private:
  Status parsePage(bool compressed, Bytes data, bool subscription);
  Status validateAttachmentBudget(const HxFileHeader& next) const;

  std::unique_ptr<marketwire::Packet> pkt_;
  std::vector<uint8_t> scratch_;  // gathers byte-planar values
  std::string pageData_;          // unzip3 output of compressed rows
};

// A file from the process-wide pool (new ones come with a packet), and its
// return: the file is reset first. The pool keeps a few files only.
std::unique_ptr<HxFile> getHxFile();
void putHxFile(std::unique_ptr<HxFile> file);

// Value of one field or extension entry, by type and length (a copy).
Value hxFieldValue(uint32_t fieldId, HxDataType type, Bytes b);

}  // namespace quote::marketwire
