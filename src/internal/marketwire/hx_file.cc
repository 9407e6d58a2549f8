/*
 * Decodes hx pages into field descriptors and FieldRow rows plus the trailing extension entries or
 * subscription code key. parsePage parses the header, draws the reply budget and locates the row
 * bytes. Uncompressed rows are row-major in the page. Compressed rows are decoded into pageData_
 * and stored byte-planar. Each field is then converted by hxFieldValue. ParsePage replaces the
 * first page and drops attached pages. AppendPage first checks the combined limits of all pages
 * plus the new one, then parses into a pooled scratch HxFile and moves the results into a new
 * HxAttachmentPage only on success. The pool is guarded by a mutex and keeps up to 8 reset files
 * of at most 256 KiB.
 */
#include "internal/marketwire/hx_file.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "internal/support/budget.h"

namespace quote::marketwire {
namespace {

// 4-byte unsigned values of fields 1 and 56 are returned as int64, and text of field 55 is kept as
// raw bytes instead of being GBK-decoded.
constexpr uint32_t kTimeField = 1;
constexpr uint32_t kOrderTimeField = 56;
constexpr uint32_t kNameField = 55;
constexpr size_t kScratchPoolLimit = 8;
// A scratch file holding more than this after a page (a wide or long one) is
// freed rather than kept: the pool keeps at most 8 x 256 KiB.
constexpr size_t kScratchFileMaxBytes = size_t{256} << 10;


// True for an empty span.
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
      // A new file gets its packet created up front; reused files come from the back of the list.
      f->GetPacket();
      return f;
    }
    auto f = std::move(free_.back());
    free_.pop_back();
    return f;
  }
  void put(std::unique_ptr<HxFile> f) {
    if (!f) return;
    // Reset runs before KeptBytes, so only storage kept across a reset is measured; a file over
    // the limit, or one beyond the eighth, is destroyed when f leaves scope.
    f->Reset();
    if (f->KeptBytes() > kScratchFileMaxBytes) return;
    std::lock_guard lock(mu_);
    if (free_.size() < kScratchPoolLimit) free_.push_back(std::move(f));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<HxFile>> free_;
};

HxFilePool& filePool() {
  // A function-local static, created on first use.
  static HxFilePool pool;
  return pool;
}

// An unknown type's value is written as hex text with a marker: two letters a
// byte, the marker's fixed bytes ("/*未识别类型(0x" ")*/") and the type's digits.
constexpr size_t kUnknownTypeMarkerBytes = 23;

bool knownType(HxDataType type) {
  switch (type) {
    case HxDataType::kString:
    case HxDataType::kPackedDecimal:
    case HxDataType::kFloat:
    // Any other type is written as hex text by hxFieldValue's default branch.
    case HxDataType::kUnsigned: return true;
    default: return false;
  }
}

// The text an unknown type's value makes, counted before it is built.
[[gnu::noinline]] Status countUnknownTypeText(budget::Local& draw, HxDataType type, size_t bytes) {
  // Example: type 20 with 3 value bytes draws 6 + 23 + 2 = 31 bytes, matching the two hex digits
  // written for types 16 and above.
  const size_t digits = static_cast<uint8_t>(type) >= 16 ? 2 : 1;
  return draw.Text(uint64_t{2} * bytes + kUnknownTypeMarkerBytes + digits);
}

// The steps of reading a field's value: one per kBytesPerStep of its bytes,
// at least one.
size_t fieldSteps(size_t bytes) { return 1 + bytes / budget::kBytesPerStep; }

// Extension entries of the first page; entries read before a failure stay.
Status parseExtensions(Bytes ext, FieldRow& out) {
  budget::Local draw;
  size_t off = 0;
  while (off < ext.size()) {
    QUOTE_TRY(draw.Step());
    const size_t left = ext.size() - off;
    // An all-zero descriptor ends the list, and so does an all-zero tail shorter than 8 bytes; a
    // shorter tail with any nonzero byte fails.
    if (left >= 8 && allZero(ext.subspan(off, 8))) return {};
    if (left < 8) {
      if (allZero(ext.subspan(off))) return {};
      return Error::New("hx extension header is truncated at offset " + std::to_string(off));
    }
    HxFieldDescriptor d = HxFieldDescriptor::Parse(ext.data() + off);
    off += 8;
    // value_length is compared with the bytes left after the descriptor.
    if (d.value_length > ext.size() - off) {
      return Error::New("hx extension value length " + std::to_string(d.value_length) + " exceeds remaining data " +
                        std::to_string(ext.size() - off));
    }
    QUOTE_TRY(draw.Fields(1));
    const Bytes value = ext.subspan(off, d.value_length);
    QUOTE_TRY(draw.Steps(fieldSteps(value.size())));
    if (!knownType(d.data_type)) QUOTE_TRY(countUnknownTypeText(draw, d.data_type, value.size()));
    // A repeated field id keeps the later value.
    out.insert_or_assign(d.field_id, hxFieldValue(d.field_id, d.data_type, value));
    off += d.value_length;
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
      // Text ends at the first NUL.
      auto nul = std::find(b.begin(), b.end(), uint8_t{0});
      Bytes text = b.first(nul - b.begin());
      if (fieldId == kNameField) return std::string(AsText(text));
      return decodeGBKString(text);
    }
    case HxDataType::kPackedDecimal:
      // Packed decimals read the first 4 bytes, while floats and unsigned values need exactly 4 or
      // 8 bytes; any other length gives an empty Value.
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
      // Two hex letters a byte plus room for the marker.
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

// Clears contents only; what the containers still hold afterwards is what KeptBytes counts for the
// pool.
void HxFile::Reset() {
  header.Reset();
  GetPacket().Reset();
  fields.clear();
  scratch_.clear();
  pageData_.clear();
  rows.clear();
  pages.clear();
  extensions.clear();
  extension.Clear();
  subscription_code_key = {};
}

size_t HxFile::KeptBytes() const {
  // Counts container capacities times element sizes, hash buckets as pointers, and the packet's
  // buffers and page scratch.
  size_t n = sizeof(HxFile) + fields.capacity() * sizeof(HxFieldDescriptor) + rows.capacity() * sizeof(FieldRow) +
             pages.capacity() * sizeof(HxAttachmentPage) + extensions.bucket_count() * sizeof(void*) +
             scratch_.capacity() + pageData_.capacity();
  if (pkt_) {
    n += sizeof(Packet) + pkt_->body.capacity() + pkt_->snappy_data.capacity() + pkt_->page_data.capacity();
    if (pkt_->page) n += sizeof(HxPage) + pkt_->page->ScratchBytes();
  }
  return n;
}

Status HxFile::parsePage(bool compressed, Bytes data, bool subscription) {
  auto parsed = parseHxPageHeader(compressed, data);
  if (!parsed) return parsed.error();
  header = *parsed;
  const HxFileHeader& h = header;
  fields.resize(h.field_count);
  QUOTE_TRY(budget::Steps(h.field_count));
  for (size_t i = 0; i < h.field_count; ++i) fields[i] = HxFieldDescriptor::Parse(data.data() + 16 + 8 * i);
  rows.clear();
  extensions.clear();
  extension.Clear();
  subscription_code_key = {};

  // The reply's counts go before anything is decoded or built; a page of more
  // fields than a reply may hold fails with its own message, before its rows
  // are located or decompressed.
  const bool pageFieldsFit = h.field_count == 0 || h.record_sum <= kHxMaxFields / h.field_count;
  QUOTE_TRY(countHxPage(h, pageFieldsFit));
  if (!pageFieldsFit) {
    return Error::New("hx page materialized field count exceeds limit " + std::to_string(kHxMaxFields));
  }

  // Widened before multiplying; for example, 100 records of 24 bytes declare 2400 bytes.
  const uint64_t declared = uint64_t{h.record_sum} * h.field_sum;
  Bytes rowBytes;
  Bytes ext;
  if (!compressed) {
    auto b = hxPageUncompressedBounds(h, data);
    if (!b) return b.error();
    rowBytes = data.subspan(b->row_start, declared);
    ext = data.subspan(b->row_end, b->ext_end - b->row_end);
  } else {
    auto b = hxPageCompressedBounds(h, data);
    if (!b) return b.error();
    // rowBytes views pageData_, which the next compressed page on this file reuses.
    auto decoded = decodeHxCompressedRows(data.subspan(b->stream_start, b->length), declared, pageData_);
    if (!decoded) return decoded.error();
    rowBytes = *decoded;
    ext = data.subspan(b->stream_end, b->ext_end - b->stream_end);
  }

  // Fails only when the rows are short; bytes past the declared length are ignored.
  if (rowBytes.size() < declared) {
    return Error::New("hx page row data length " + std::to_string(rowBytes.size()) + " shorter than declared " +
                      std::to_string(declared));
  }
  rows.resize(h.record_sum);
  const int64_t count = h.record_sum;
  // Each row draws its step and the steps of its fields' bytes at once (the
  // same for every row of the page); an unknown type's text is counted field
  // by field, before the value is built.
  size_t rowSteps = 1;
  // Computed once, so a page without unknown types skips the per-field check.
  bool unknownTypes = false;
  for (const auto& d : fields) {
    rowSteps += fieldSteps(d.value_length);
    unknownTypes = unknownTypes || !knownType(d.data_type);
  }
  budget::Local draw;
  for (int64_t r = 0; r < count; ++r) {
    QUOTE_TRY(draw.Steps(rowSteps));
    FieldRow& row = rows[r];
    row.reserve(fields.size());
    int64_t offset = 0;
    for (const auto& d : fields) {
      Bytes value;
      if (!compressed) {
        // Row-major: row r starts at r * field_sum.
        value = rowBytes.subspan(r * h.field_sum + offset, d.value_length);
      } else {
        // Byte-planar: byte k of this field sits in plane offset + k.
        scratch_.resize(d.value_length);
        // Example: with 3 rows, a 2-byte field at offset 2 in row 1 reads bytes 2*3+1 = 7 and
        // 3*3+1 = 10; scratch_ is overwritten by the next field after hxFieldValue has used it.
        for (int64_t k = 0; k < d.value_length; ++k) scratch_[k] = rowBytes[(offset + k) * count + r];
        value = scratch_;
      }
      if (unknownTypes && !knownType(d.data_type)) QUOTE_TRY(countUnknownTypeText(draw, d.data_type, value.size()));
      row.insert_or_assign(d.field_id, hxFieldValue(d.field_id, d.data_type, value));
      offset += d.value_length;
    }
  }

  // Subscription pages parse the extension area into subscription_code_key instead of extensions.
  if (subscription) return parseSubscriptionExtensionCode(ext, subscription_code_key, true);
  return parseExtensions(ext, extensions);
}

Status HxFile::ParsePage(bool compressed, Bytes data, bool subscription) {
  QUOTE_TRY(parsePage(compressed, data, subscription));
  // Attached pages are dropped only after a successful parse; on failure they stay while the first
  // page's state may already be partly replaced.
  pages.clear();
  return {};
}

Status HxFile::AppendPage(bool compressed, Bytes data, bool subscription) {
  return parseAttachedPage(compressed, data, subscription);
}

Status HxFile::validateAttachmentBudget(const HxFileHeader& next) const {
  // Each take draws a page's records, fields and size from what remains, covering the first page,
  // every attached page and then the new one.
  int64_t records = kHxMaxRecords;
  int64_t fieldsLeft = kHxMaxFields;
  int64_t bytes = kHxMaxPayload;
  auto take = [&](const HxFileHeader& h) -> Status {
    const int64_t rs = h.record_sum;
    if (records < rs) return Error::New("hx page total record count exceeds limit " + std::to_string(kHxMaxRecords));
    if (fieldsLeft < rs * h.field_count) {
      return Error::New("hx page materialized field count exceeds limit " + std::to_string(kHxMaxFields));
    }
    // A page's size is its head plus field_sum * record_sum row bytes plus its extra data.
    const int64_t size = int64_t{h.head_size} + int64_t{h.field_sum} * rs + h.extra_data_total_length;
    if (bytes < size)
      return Error::New("hx page aggregate decoded size exceeds limit " + std::to_string(kHxMaxPayload));
    records -= rs;
    fieldsLeft -= rs * h.field_count;
    bytes -= size;
    return {};
  };
  QUOTE_TRY(take(header));
  for (const auto& p : pages) QUOTE_TRY(take(p.header));
  return take(next);
}

Status HxFile::parseAttachedPage(bool compressed, Bytes data, bool subscription) {
  if (pages.size() >= kHxMaxAttachmentPages) {
    return Error::New("hx attachment page count exceeds limit " + std::to_string(kHxMaxAttachmentPages));
  }
  auto parsed = parseHxPageHeader(compressed, data);
  if (!parsed) return parsed.error();
  // The header is parsed here so the combined limits are checked before anything is decoded;
  // parsePage parses it again.
  QUOTE_TRY(validateAttachmentBudget(*parsed));

  auto scratch = filePool().get();
  // Parsing into a scratch file leaves this file's pages untouched when the page fails.
  Status st = scratch->parsePage(compressed, data, subscription);
  if (st) {
    // Results move into a new page only on success; header and subscription key are copied.
    HxAttachmentPage& page = pages.emplace_back();
    page.header = scratch->header;
    page.fields = std::move(scratch->fields);
    page.rows = std::move(scratch->rows);
    page.extensions = std::move(scratch->extensions);
    page.subscription_code_key = scratch->subscription_code_key;
    page.extension = std::move(scratch->extension);
  }
  // The scratch file goes back to the pool whether or not parsing succeeded.
  filePool().put(std::move(scratch));
  return st;
}

}  // namespace quote::marketwire
