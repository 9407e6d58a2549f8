// hx pages: the tabular unit of quote replies (header, field descriptors, rows
// and extension entries), and the zero-copy page view the typed decoders read.
//
// Everything here works on the page payload that follows an item's 6-byte
// version header. Decoders take spans and never look past their end.
#pragma once

#include "internal/support/limits.h"

#include <array>
#include <cstring>
#include <limits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/marketwire/packet.h"
#include "internal/support/bytes.h"
#include "internal/support/result.h"

namespace quote::marketwire {

// Value type of a field or extension entry. Unknown numbers are kept as they are.
enum class HxDataType : uint8_t {
  kString = 1,
  kPackedDecimal = 2,
  kFloat = 3,
  kUnsigned = 4,
};

inline constexpr int64_t kHxMaxPayload = kMaxPayloadBytes;   // any page, payload, row block or extension area
inline constexpr uint32_t kHxMaxRecords = 262144;    // rows per page and per reply
inline constexpr int64_t kHxMaxFields = 2097152;     // materialised fields per reply
inline constexpr size_t kHxLayoutCacheLimit = 1024;  // distinct layouts kept per process
// The layout cache's bytes, counted high (descriptors, map nodes and buckets,
// fixed parts: about 80 bytes a field). 4 MiB holds some 900 layouts of the
// few dozen fields a reply carries, or 32 of the widest kept.
inline constexpr size_t kHxLayoutCacheMaxBytes = size_t{4} << 20;
// A layout costing more is never kept: about 1,600 fields, four times as many
// as the library has names for. Rebuilding one per page is a pass over the
// descriptors the page carries anyway (about what reading one of its rows
// costs); kept, a few such layouts would push out the ordinary ones.
inline constexpr size_t kHxLayoutMaxKeptBytes = size_t{128} << 10;

// A page header. head_size is the wire value minus the 6 version bytes, i.e.
// the offset of the row area within the payload.
struct HxFileHeader {
  bool is_compressed = false;
  uint32_t record_sum = 0;
  uint32_t head_size = 0;
  uint16_t field_sum = 0;
  uint16_t field_count = 0;
  uint32_t extra_data_total_length = 0;

  void Reset() { *this = HxFileHeader{}; }
  // Raw copy of the first 16 payload bytes (head_size as on the wire), no checks.
  Status InitFromBytes(bool compressed, Bytes data);
  bool operator==(const HxFileHeader&) const = default;
};

struct HxFieldDescriptor {
  uint32_t field_id = 0;
  HxDataType data_type{};
  uint8_t format = 0;
  uint16_t value_length = 0;

  static HxFieldDescriptor Parse(const uint8_t* p);  // p holds 8 bytes
  bool operator==(const HxFieldDescriptor&) const = default;
};

// A resolved field of a page layout.
struct HxFieldMeta {
  HxDataType data_type{};
  uint8_t format = 0;
  int64_t offset = 0;  // byte offset in the row
  int64_t length = 0;  // value_length
  bool operator==(const HxFieldMeta&) const = default;
};

using HxFieldLayout = std::unordered_map<uint32_t, HxFieldMeta>;
using HxCodeKey = std::array<uint8_t, 10>;

// Packed decimal word: bits 0-26 mantissa, bit 27 sign, bits 28-30 decimal
// exponent, bit 31 divide (set) or multiply (clear). 0x80000000 and
// 0xFFFFFFFF mean "no value" and read as a quiet NaN.
inline double DecodePackedDecimal(uint32_t v);
// The same word as (-1)^neg * m * 10^e (DecodePackedDecimal gives the double
// nearest to it); false for the no-value words.
struct PackedDecimalParts {
  bool neg = false;
  uint32_t m = 0;
  int e = 0;
};
inline bool SplitPackedDecimal(uint32_t v, PackedDecimalParts& out);
inline constexpr std::array<double, 8> kHxPow10{1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// The page view. row_data points into the payload (plain rows) or into the
// caller's scratch buffer (byte-planar rows); both stay valid only until the
// packet's next page is decoded, so readers copy what they keep.
class HxPage {
 public:
  int64_t row_count = 0;
  int64_t row_width = 0;
  bool columnar = false;  // rows are byte-planar: byte k of row r at k*row_count + r
  Bytes row_data;
  std::shared_ptr<const HxFieldLayout> fields;  // shared with the layout cache, never modified
  HxCodeKey subscription_code_key{};

  // Empties the view in place (scratch storage stays).
  void Reset();

  // A page-owned buffer for decompressed rows, for callers that keep the page
  // between pages (a packet's reusable page) and have no scratch of their own.
  std::string& RowScratch() { return rowScratch_; }
  // Heap bytes the view keeps between pages (its scratch storage).
  size_t ScratchBytes() const { return scratch_.capacity() + rowScratch_.capacity(); }

  uint64_t LayoutID() const { return layoutId_; }
  std::optional<HxFieldMeta> Meta(uint32_t fieldId) const;

  // Accessors never fail: a missing field, a wrong type, a short field or a row
  // outside the page gives nullopt.
  std::optional<uint32_t> Uint32(int64_t row, uint32_t fieldId) const;
  // The first 4 bytes. An 8-byte unsigned field is found only when its value
  // fits in 32 bits, so its high half is never silently dropped.
  std::optional<uint32_t> Uint32WithMeta(int64_t row, const HxFieldMeta& meta) const;
  // 4- or 8-byte unsigned fields read in full.
  std::optional<uint64_t> Uint64WithMeta(int64_t row, const HxFieldMeta& meta) const;
  // Unsigned values widened without sign extension; an 8-byte unsigned value
  // above the signed range is not found.
  std::optional<int64_t> Int64(int64_t row, uint32_t fieldId) const;
  std::optional<int64_t> Int64WithMeta(int64_t row, const HxFieldMeta& meta) const;
  // Packed decimals (NaN for the missing words, still found), binary32/64
  // floats, and 4- or 8-byte unsigned values.
  std::optional<double> Float64(int64_t row, uint32_t fieldId) const;
  std::optional<double> Float64WithMeta(int64_t row, const HxFieldMeta& meta) const;
  // Packed decimal of the first 4 bytes, whatever the field's type.
  std::optional<double> HxLongWithMeta(int64_t row, const HxFieldMeta& meta) const;
  // The first 4 bytes as an unsigned number (0xFFFFFFFF gives 4294967295).
  std::optional<double> Int32Float64WithMeta(int64_t row, const HxFieldMeta& meta) const;
  // Type-1 fields up to the first NUL: fields 5 (code) and 55 (name) byte for
  // byte, others decoded from GBK. The result is a copy.
  std::optional<std::string> String(int64_t row, uint32_t fieldId);
  // The subscription key when its first byte is set, else the first bytes of
  // field 5 in row 0 (zero padded).
  std::optional<HxCodeKey> CodeKey() const;
  // Uint32 or "field <id> missing".
  Result<uint32_t> RequireUint32(int64_t row, uint32_t fieldId) const;

 private:
  friend Status BuildHxPageInto(HxPage& page, bool compressed, Bytes data, bool subscription,
                                std::string& scratch);
  bool validAccess(int64_t row, int64_t offset, int64_t length) const;
  template <typename T>
  T load(int64_t row, int64_t offset) const;

  std::vector<uint8_t> scratch_;  // gathers byte-planar strings
  std::string rowScratch_;
  uint64_t layoutId_ = 0;
};

// Builds the view over one page payload in place. Plain rows stay in `data`;
// compressed rows are unzip3-decoded into `scratch` (grown as needed), which
// the caller keeps for the next page. With `subscription` set the code key is
// read from the extension area. On failure the view's contents are unspecified.
Status BuildHxPageInto(HxPage& page, bool compressed, Bytes data, bool subscription,
                       std::string& scratch);

// ---- Page format operations shared with the materialising reader ----

Result<HxFileHeader> parseHxPageHeader(bool compressed, Bytes data);

// Counts a checked page's records and materialised fields (records x field
// count) toward the call's per-reply budget, before its rows are decoded.
// `fields` off leaves the fields out (a page whose own field check fails later
// with its own message).
Status countHxPage(const HxFileHeader& h, bool fields = true);

struct HxPlainBounds {
  size_t row_start, row_end, ext_end;
};
Result<HxPlainBounds> hxPageUncompressedBounds(const HxFileHeader& h, Bytes data);

struct HxCompressedBounds {
  uint32_t length;
  size_t stream_start, stream_end, ext_end;
};
Result<HxCompressedBounds> hxPageCompressedBounds(const HxFileHeader& h, Bytes data);

// Decodes a page's unzip3 row stream into `out` (storage reused) and checks
// that at least `declared` bytes came out; returns the row bytes.
Result<Bytes> decodeHxCompressedRows(Bytes stream, uint64_t declared, std::string& out);

// GBK text of a field (ASCII passes unchanged; invalid bytes become U+FFFD).
std::string decodeGBKString(Bytes b);

// Gathers n (<= 8) little-endian bytes of a byte-planar field.
inline uint64_t columnarUint64(Bytes rows, int64_t rowCount, int64_t row, int64_t offset, int n = 8) {
  uint64_t v = 0;
  for (int k = 0; k < n; ++k) v |= uint64_t{rows[(offset + k) * rowCount + row]} << (8 * k);
  return v;
}

// Reads the id-5 extension entry's first bytes into key. `tolerateZeroTail`
// accepts a short all-zero tail (the materialising reader does; the page view
// does not).
Status parseSubscriptionExtensionCode(Bytes ext, HxCodeKey& key, bool tolerateZeroTail);

// The process-wide layout cache's test hook: forgets every cached layout.
void resetHxPageLayoutCacheForTesting();
// The bytes the layout cache holds, as counted against kHxLayoutCacheMaxBytes.
size_t hxPageLayoutCacheBytes();


// ---- hot accessors, inline so typed decoders run without call overhead ----

inline double DecodePackedDecimal(uint32_t v) {
  if (v == 0x80000000u || v == 0xFFFFFFFFu) return std::numeric_limits<double>::quiet_NaN();
  double mantissa = static_cast<double>(v & 0x07FFFFFFu);
  double scale = kHxPow10[(v >> 28) & 7];
  double value = (v & 0x80000000u) ? mantissa / scale : mantissa * scale;
  return (v & 0x08000000u) ? -value : value;
}

inline bool SplitPackedDecimal(uint32_t v, PackedDecimalParts& out) {
  if (v == 0x80000000u || v == 0xFFFFFFFFu) return false;
  out.neg = (v & 0x08000000u) != 0;
  out.m = v & 0x07FFFFFFu;
  const int e = static_cast<int>((v >> 28) & 7);
  out.e = (v & 0x80000000u) ? -e : e;
  return true;
}

inline bool HxPage::validAccess(int64_t row, int64_t offset, int64_t length) const {
  if (row < 0 || row >= row_count || row_width < 0 || offset < 0 || length < 0) return false;
  if (offset > row_width || length > row_width - offset) return false;
  const uint64_t size = row_data.size();
  // Below 2^31 on both sides a product cannot overflow; pages built here are far
  // smaller, so the divisions below only run for hand-made views.
  constexpr int64_t kSmall = int64_t{1} << 31;
  if (!columnar) {
    if (row_width == 0) return false;
    if (row_count < kSmall && row_width < kSmall) {
      return static_cast<uint64_t>(row * row_width + offset + length) <= size;
    }
    // row*row_width + offset + length <= size, without forming the product.
    const uint64_t rows = size / static_cast<uint64_t>(row_width);
    if (static_cast<uint64_t>(row) < rows) return true;  // offset + length <= row_width
    if (static_cast<uint64_t>(row) > rows) return false;
    return static_cast<uint64_t>(offset + length) <= size % static_cast<uint64_t>(row_width);
  }
  if (length == 0) return true;
  const uint64_t plane = static_cast<uint64_t>(offset + length - 1);
  if (row_count < kSmall && row_width < kSmall) {
    return plane * static_cast<uint64_t>(row_count) + static_cast<uint64_t>(row) < size;
  }
  if (plane > size / static_cast<uint64_t>(row_count)) return false;
  return plane * static_cast<uint64_t>(row_count) + static_cast<uint64_t>(row) < size;
}

template <typename T>
T HxPage::load(int64_t row, int64_t offset) const {
  if (!columnar) return LoadLE<T>(row_data.data() + row * row_width + offset);
  uint64_t v = columnarUint64(row_data, row_count, row, offset, sizeof(T));
  T out;
  std::memcpy(&out, &v, sizeof(T));
  return out;
}

inline std::optional<uint32_t> HxPage::Uint32WithMeta(int64_t row, const HxFieldMeta& meta) const {
  if (meta.length < 4 || !validAccess(row, meta.offset, meta.length)) return std::nullopt;
  if (meta.data_type == HxDataType::kUnsigned && meta.length == 8) {
    uint64_t v = load<uint64_t>(row, meta.offset);
    if (v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(v);
  }
  return load<uint32_t>(row, meta.offset);
}

inline std::optional<uint64_t> HxPage::Uint64WithMeta(int64_t row, const HxFieldMeta& meta) const {
  if (meta.data_type == HxDataType::kUnsigned && meta.length == 8) {
    if (!validAccess(row, meta.offset, 8)) return std::nullopt;
    return load<uint64_t>(row, meta.offset);
  }
  auto v = Uint32WithMeta(row, meta);
  if (!v) return std::nullopt;
  return *v;
}

inline std::optional<int64_t> HxPage::Int64WithMeta(int64_t row, const HxFieldMeta& meta) const {
  auto v = Uint64WithMeta(row, meta);
  if (!v || *v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return static_cast<int64_t>(*v);
}

inline std::optional<double> HxPage::Float64WithMeta(int64_t row, const HxFieldMeta& meta) const {
  switch (meta.data_type) {
    case HxDataType::kPackedDecimal: {
      auto v = Uint32WithMeta(row, meta);
      if (!v) return std::nullopt;
      return DecodePackedDecimal(*v);
    }
    case HxDataType::kFloat:
      if (!validAccess(row, meta.offset, meta.length)) return std::nullopt;
      if (meta.length == 4) return static_cast<double>(load<float>(row, meta.offset));
      if (meta.length == 8) return load<double>(row, meta.offset);
      return std::nullopt;
    case HxDataType::kUnsigned: {
      auto v = Uint64WithMeta(row, meta);
      if (!v) return std::nullopt;
      return static_cast<double>(*v);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace quote::marketwire
