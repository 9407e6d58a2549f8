#include "internal/marketwire/hx_file.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace quote::marketwire {
namespace {

constexpr uint32_t kTimeField = 1;
constexpr uint32_t kOrderTimeField = 56;
constexpr uint32_t kNameField = 55;
constexpr size_t kScratchPoolLimit = 8;


bool allZero(Bytes b) {
  for (uint8_t x : b) {
    if (x != 0) return false;
  }
  return true;
}

// Scratch files for attachment pages, so a failing page never disturbs the
// file's own state.
class HxFilePool {
 public:
  std::unique_ptr<HxFile> get() {
    std::lock_guard lock(mu_);
    if (free_.empty()) {
      auto f = std::make_unique<HxFile>();
      f->GetPacket();
      return f;
    }
    auto f = std::move(free_.back());
    free_.pop_back();
    return f;
  }
  void put(std::unique_ptr<HxFile> f) {
    if (!f) return;
    f->Reset();
    std::lock_guard lock(mu_);
    if (free_.size() < kScratchPoolLimit) free_.push_back(std::move(f));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<HxFile>> free_;
};

HxFilePool& filePool() {
  static HxFilePool pool;
  return pool;
}

// Extension entries of the first page; entries read before a failure stay.
Status parseExtensions(Bytes ext, FieldRow& out) {
  size_t off = 0;
  while (off < ext.size()) {
    const size_t left = ext.size() - off;
    if (left >= 8 && allZero(ext.subspan(off, 8))) return {};
    if (left < 8) {
      if (allZero(ext.subspan(off))) return {};
      return Error::New("hx extension header is truncated at offset " + std::to_string(off));
    }
    HxFieldDescriptor d = HxFieldDescriptor::Parse(ext.data() + off);
    off += 8;
    if (d.ValueLength > ext.size() - off) {
      return Error::New("hx extension value length " + std::to_string(d.ValueLength) + " exceeds remaining data " +
                        std::to_string(ext.size() - off));
    }
    out.insert_or_assign(d.FieldID, hxFieldValue(d.FieldID, d.DataType, ext.subspan(off, d.ValueLength)));
    off += d.ValueLength;
  }
  return {};
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

std::unique_ptr<HxFile> getHxFile() { return filePool().get(); }
void putHxFile(std::unique_ptr<HxFile> file) { filePool().put(std::move(file)); }

Value hxFieldValue(uint32_t fieldId, HxDataType type, Bytes b) {
  switch (type) {
    case HxDataType::kString: {
      auto nul = std::find(b.begin(), b.end(), uint8_t{0});
      Bytes text = b.first(nul - b.begin());
      if (fieldId == kNameField) return std::string(AsText(text));
      return decodeGBKString(text);
    }
    case HxDataType::kPackedDecimal:
      if (b.size() < 4) return Value{};
      return DecodePackedDecimal(LoadLE<uint32_t>(b.data()));
    case HxDataType::kFloat:
      if (b.size() == 4) return LoadLE<float>(b.data());
      if (b.size() == 8) return LoadLE<double>(b.data());
      return Value{};
    case HxDataType::kUnsigned:
      if (b.size() == 4) {
        uint32_t v = LoadLE<uint32_t>(b.data());
        if (fieldId == kTimeField || fieldId == kOrderTimeField) return int64_t{v};
        return v;
      }
      if (b.size() == 8) return LoadLE<uint64_t>(b.data());
      return Value{};
    default: {
      std::string s;
      s.reserve(b.size() * 2 + 32);
      for (uint8_t x : b) {
        s += kHex[x >> 4];
        s += kHex[x & 15];
      }
      s += "/*未识别类型(0x";
      uint8_t t = static_cast<uint8_t>(type);
      if (t >= 16) s += kHex[t >> 4];
      s += kHex[t & 15];
      s += ")*/";
      return s;
    }
  }
}

HxFile::HxFile() { scratch_.reserve(64); }
HxFile::HxFile(HxFile&&) noexcept = default;
HxFile& HxFile::operator=(HxFile&&) noexcept = default;
HxFile::~HxFile() = default;

marketwire::Packet& HxFile::GetPacket() {
  if (!pkt_) pkt_ = std::make_unique<marketwire::Packet>();
  return *pkt_;
}

void HxFile::Reset() {
  Header.Reset();
  GetPacket().Reset();
  Fields.clear();
  scratch_.clear();
  pageData_.clear();
  Rows.clear();
  Pages.clear();
  Extensions.clear();
  Extension.Clear();
  SubscriptionCodeKey = {};
}

Status HxFile::parsePage(bool compressed, Bytes data, bool subscription) {
  auto header = parseHxPageHeader(compressed, data);
  if (!header) return header.error();
  Header = *header;
  const HxFileHeader& h = Header;
  Fields.resize(h.FieldCount);
  for (size_t i = 0; i < h.FieldCount; ++i) Fields[i] = HxFieldDescriptor::Parse(data.data() + 16 + 8 * i);
  Rows.clear();
  Extensions.clear();
  Extension.Clear();
  SubscriptionCodeKey = {};

  const uint64_t declared = uint64_t{h.RecordSum} * h.FieldSum;
  Bytes rows;
  Bytes ext;
  if (!compressed) {
    auto b = hxPageUncompressedBounds(h, data);
    if (!b) return b.error();
    rows = data.subspan(b->rowStart, declared);
    ext = data.subspan(b->rowEnd, b->extEnd - b->rowEnd);
  } else {
    auto b = hxPageCompressedBounds(h, data);
    if (!b) return b.error();
    auto decoded = decodeHxCompressedRows(data.subspan(b->streamStart, b->length), declared, pageData_);
    if (!decoded) return decoded.error();
    rows = *decoded;
    ext = data.subspan(b->streamEnd, b->extEnd - b->streamEnd);
  }

  if (h.FieldCount > 0 && h.RecordSum > kHxMaxFields / h.FieldCount) {
    return Error::New("hx page materialized field count exceeds limit " + std::to_string(kHxMaxFields));
  }
  if (rows.size() < declared) {
    return Error::New("hx page row data length " + std::to_string(rows.size()) + " shorter than declared " + std::to_string(declared));
  }
  Rows.resize(h.RecordSum);
  const int64_t count = h.RecordSum;
  for (int64_t r = 0; r < count; ++r) {
    FieldRow& row = Rows[r];
    row.reserve(Fields.size());
    int64_t offset = 0;
    for (const auto& d : Fields) {
      Bytes value;
      if (!compressed) {
        value = rows.subspan(r * h.FieldSum + offset, d.ValueLength);
      } else {
        // Byte-planar: byte k of this field sits in plane offset + k.
        scratch_.resize(d.ValueLength);
        for (int64_t k = 0; k < d.ValueLength; ++k) scratch_[k] = rows[(offset + k) * count + r];
        value = scratch_;
      }
      row.insert_or_assign(d.FieldID, hxFieldValue(d.FieldID, d.DataType, value));
      offset += d.ValueLength;
    }
  }

  if (subscription) return parseSubscriptionExtensionCode(ext, SubscriptionCodeKey, true);
  return parseExtensions(ext, Extensions);
}

Status HxFile::ParsePage(bool compressed, Bytes data, bool subscription) {
  QUOTE_TRY(parsePage(compressed, data, subscription));
  Pages.clear();
  return {};
}

Status HxFile::AppendPage(bool compressed, Bytes data, bool subscription) {
  return parseAttachedPage(compressed, data, subscription);
}

Status HxFile::validateAttachmentBudget(const HxFileHeader& next) const {
  int64_t records = kHxMaxRecords;
  int64_t fields = kHxMaxFields;
  int64_t bytes = kHxMaxPayload;
  auto take = [&](const HxFileHeader& h) -> Status {
    const int64_t rs = h.RecordSum;
    if (records < rs) return Error::New("hx page total record count exceeds limit " + std::to_string(kHxMaxRecords));
    if (fields < rs * h.FieldCount) {
      return Error::New("hx page materialized field count exceeds limit " + std::to_string(kHxMaxFields));
    }
    const int64_t size = int64_t{h.HeadSize} + int64_t{h.FieldSum} * rs + h.ExtraDataTotalLength;
    if (bytes < size) return Error::New("hx page aggregate decoded size exceeds limit " + std::to_string(kHxMaxPayload));
    records -= rs;
    fields -= rs * h.FieldCount;
    bytes -= size;
    return {};
  };
  QUOTE_TRY(take(Header));
  for (const auto& p : Pages) QUOTE_TRY(take(p.Header));
  return take(next);
}

Status HxFile::parseAttachedPage(bool compressed, Bytes data, bool subscription) {
  if (Pages.size() >= kHxMaxAttachmentPages) {
    return Error::New("hx attachment page count exceeds limit " + std::to_string(kHxMaxAttachmentPages));
  }
  auto header = parseHxPageHeader(compressed, data);
  if (!header) return header.error();
  QUOTE_TRY(validateAttachmentBudget(*header));

  auto scratch = filePool().get();
  Status st = scratch->parsePage(compressed, data, subscription);
  if (st) {
    HxAttachmentPage& page = Pages.emplace_back();
    page.Header = scratch->Header;
    page.Fields = std::move(scratch->Fields);
    page.Rows = std::move(scratch->Rows);
    page.Extensions = std::move(scratch->Extensions);
    page.SubscriptionCodeKey = scratch->SubscriptionCodeKey;
    page.Extension = std::move(scratch->Extension);
  }
  filePool().put(std::move(scratch));
  return st;
}

}  // namespace quote::marketwire
