/*
 * Parses and checks hx page payloads and builds the zero-copy HxPage view that typed decoders
 * read. BuildHxPageInto runs the steps in order: it checks the header against the payload limits,
 * charges the page to the reply budget, and fetches the field layout from a process-wide cache
 * keyed by the raw descriptor bytes. It then points row_data at the plain rows or at the
 * unzip3-decoded byte-planar rows in the caller's scratch, and reads the subscription code key
 * when asked. The cache is shared across threads under a shared_mutex and hands out shared_ptrs,
 * so a page keeps its layout alive even after eviction. HxPage accessors resolve a field through
 * that layout and read it only after validAccess has checked the range.
 */
#include "internal/marketwire/hx_page.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "internal/codec/gbk.h"
#include "internal/codec/unzip3.h"
#include "internal/support/budget.h"

namespace quote::marketwire {
namespace {

// Field ids with their own handling: String returns both as raw bytes without GBK decoding,
// CodeKey reads 5 from row 0, and 5 is the extension entry that parseSubscriptionExtensionCode
// looks for.
constexpr uint32_t kCodeField = 5;
constexpr uint32_t kNameField = 55;


// ---- layout cache ----

struct LayoutKey {
  // Hash of the raw descriptor bytes; different descriptors can share a key, so a hit is still
  // compared byte for byte (equalRaw).
  uint64_t hash;
  uint16_t field_count;
  uint16_t field_sum;
  bool operator==(const LayoutKey&) const = default;
};
struct LayoutKeyHash {
  // Folds the two counts into one word (count in bits 16 and up, sum below), spreads it with a
  // multiply and xors it into the descriptor hash.
  size_t operator()(const LayoutKey& k) const {
    return k.hash ^ (uint64_t{k.field_count} << 16 | k.field_sum) * 0x9E3779B97F4A7C15ull;
  }
};

// One built layout: id is unique per build, raw keeps the descriptor bytes to confirm cache hits,
// and fields maps field id to type, offset and length.
struct Layout {
  uint64_t id = 0;
  std::vector<uint8_t> raw;
  HxFieldLayout fields;
  size_t bytes = 0;  // what keeping it costs, see layoutBytes
};

// A map node: the next pointer and the entry, in a heap chunk with its header.
// Counted high so the cache's byte count is never below what it holds.
constexpr size_t kLayoutNodeBytes = 64;
// Makes the 64-byte node estimate cover a next pointer, one map entry and 16 bytes of heap header.
static_assert(sizeof(void*) + sizeof(HxFieldLayout::value_type) + 16 <= kLayoutNodeBytes);
// The layout and its control block, the cache's entry, heap headers.
constexpr size_t kLayoutFixedBytes = 512;

// Estimated cost of a layout, for example 512 + 80 raw bytes + 10 fields * 64 + 13 buckets * 8 =
// 1,336 bytes for ten fields in a 13-bucket map on a 64-bit build.
size_t layoutBytes(const Layout& l) {
  return kLayoutFixedBytes + l.raw.capacity() + l.fields.size() * kLayoutNodeBytes +
         l.fields.bucket_count() * sizeof(void*);
}

// Distinct layouts seen by the process, bounded in count and in bytes. Past
// kHxLayoutCacheLimit entries a new layout is not cached (the layouts a process
// meets first stay); past kHxLayoutCacheMaxBytes the least recently used ones
// make room. A layout costing more than kHxLayoutMaxKeptBytes is never cached.
// An uncached layout is rebuilt, with a fresh id, every time it is met.
class LayoutCache {
 public:
  // The fast path is a shared-lock hit. On a miss the layout is built without any lock, then
  // inserted under the exclusive lock after a second lookup, because another thread may have
  // inserted the same key in between.
  std::shared_ptr<const Layout> lookup(Bytes raw, uint16_t fieldCount, uint16_t fieldSum) {
    LayoutKey key{hashDescriptors(raw), fieldCount, fieldSum};
    {
      std::shared_lock lock(mu_);
      auto it = map_.find(key);
      if (it != map_.end()) {
        // Same key but different bytes: the cached layout stays and the caller gets a private one.
        if (!equalRaw(*it->second.layout, raw)) return build(raw);  // hash collision: fresh, uncached
        // Stamps the last use with an atomic so that readers holding only the shared lock can
        // write it.
        it->second.used->store(clock_.fetch_add(1, std::memory_order_relaxed), std::memory_order_relaxed);
        return it->second.layout;
      }
    }
    auto fresh = build(raw);
    // Too costly to keep, so it is returned before the exclusive lock is taken.
    if (fresh->bytes > kHxLayoutMaxKeptBytes) return fresh;
    std::unique_lock lock(mu_);
    auto it = map_.find(key);
    // Lost a race: returns the other thread's layout when the bytes match, else the fresh one
    // uncached.
    if (it != map_.end()) return equalRaw(*it->second.layout, raw) ? it->second.layout : fresh;
    // At the count limit nothing is evicted and the new layout is not cached.
    if (map_.size() >= kHxLayoutCacheLimit) return fresh;
    if (bytes_ + fresh->bytes > kHxLayoutCacheMaxBytes) evictFor(fresh->bytes);
    // The atomic sits behind a unique_ptr because std::atomic cannot be moved, and Entry must be
    // movable to be emplaced.
    auto used = std::make_unique<std::atomic<uint64_t>>(clock_.fetch_add(1, std::memory_order_relaxed));
    map_.emplace(key, Entry{fresh, std::move(used)});
    bytes_ += fresh->bytes;
    return fresh;
  }

  // Cached layouts still held by pages stay valid. nextId_ is not reset, so ids stay unique across
  // resets.
  void reset() {
    std::unique_lock lock(mu_);
    map_.clear();
    bytes_ = 0;
  }

  size_t bytes() {
    std::shared_lock lock(mu_);
    return bytes_;
  }

 private:
  struct Entry {
    std::shared_ptr<const Layout> layout;
    // Last use, stamped under the shared lock by hits.
    std::unique_ptr<std::atomic<uint64_t>> used;
  };

  // Drops the least recently used layouts until `need` more bytes fit. Pages
  // still holding a dropped layout keep it until they are done.
  void evictFor(size_t need) {
    // Called under the exclusive lock. Sorts the entries by last-use stamp, oldest first, and
    // erases them until bytes_ + need fits. Because need never exceeds kHxLayoutMaxKeptBytes, it
    // always fits once the map is empty.
    std::vector<std::pair<uint64_t, LayoutKey>> order;
    order.reserve(map_.size());
    for (const auto& [k, e] : map_) order.emplace_back(e.used->load(std::memory_order_relaxed), k);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [stamp, k] : order) {
      if (bytes_ + need <= kHxLayoutCacheMaxBytes) break;
      auto it = map_.find(k);
      bytes_ -= it->second.layout->bytes;
      map_.erase(it);
    }
  }

  // Per-byte xor then multiply over the descriptor bytes; the result is only a map key.
  static uint64_t hashDescriptors(Bytes raw) {
    uint64_t h = 0x14650FB0739D0383ull;
    for (uint8_t b : raw) {
      h ^= b;
      h *= 0x100000001B3ull;
    }
    return h;
  }
  // memcmp is skipped for empty input, whose data pointer may be null.
  static bool equalRaw(const Layout& l, Bytes raw) {
    return l.raw.size() == raw.size() && (raw.empty() || std::memcmp(l.raw.data(), raw.data(), raw.size()) == 0);
  }
  // Offsets add up in descriptor order. With a repeated field id, the later descriptor wins, but
  // every descriptor still advances the offset: for (id 5, len 6), (id 10, len 4), (id 5, len 2),
  // id 5 maps to offset 10 with length 2, and id 10 maps to offset 6. A trailing run shorter than
  // 8 bytes is ignored.
  std::shared_ptr<const Layout> build(Bytes raw) {
    auto l = std::make_shared<Layout>();
    l->id = nextId_.fetch_add(1, std::memory_order_relaxed);
    l->raw.assign(raw.begin(), raw.end());
    l->fields.reserve(raw.size() / 8);
    int64_t offset = 0;
    for (size_t i = 0; i + 8 <= raw.size(); i += 8) {
      HxFieldDescriptor d = HxFieldDescriptor::Parse(raw.data() + i);
      l->fields.insert_or_assign(d.field_id, HxFieldMeta{d.data_type, d.format, offset, d.value_length});
      offset += d.value_length;
    }
    l->bytes = layoutBytes(*l);
    return l;
  }

  std::shared_mutex mu_;
  std::unordered_map<LayoutKey, Entry, LayoutKeyHash> map_;
  size_t bytes_ = 0;  // sum of the cached layouts' bytes
  std::atomic<uint64_t> clock_{1};
  std::atomic<uint64_t> nextId_{1};
};

// Function-local static, initialised once on first use and kept for the life of the process.
LayoutCache& layoutCache() {
  static LayoutCache cache;
  return cache;
}

// Returns true for an empty span.
bool allZero(Bytes b) {
  for (uint8_t x : b) {
    if (x != 0) return false;
  }
  return true;
}

}  // namespace

void ResetHxPage(HxPage& page) { page.Reset(); }

// ---- format ----

Status HxFileHeader::InitFromBytes(bool compressed, Bytes data) {
  // Reads the first 16 bytes little-endian: record_sum at 0, head_size at 4, field_sum at 8,
  // field_count at 10, extra length at 12.
  if (data.size() < 16) return Error::New("InitFromBytes: data length less than 16");
  is_compressed = compressed;
  record_sum = LoadLE<uint32_t>(data.data());
  head_size = LoadLE<uint32_t>(data.data() + 4);
  field_sum = LoadLE<uint16_t>(data.data() + 8);
  field_count = LoadLE<uint16_t>(data.data() + 10);
  extra_data_total_length = LoadLE<uint32_t>(data.data() + 12);
  return {};
}

HxFieldDescriptor HxFieldDescriptor::Parse(const uint8_t* p) {
  // The 8 descriptor bytes are id (4), type (1), format (1), value length (2). The type byte is
  // cast without a range check.
  return HxFieldDescriptor{LoadLE<uint32_t>(p), static_cast<HxDataType>(p[4]), p[5], LoadLE<uint16_t>(p + 6)};
}

Result<HxFileHeader> parseHxPageHeader(bool compressed, Bytes data) {
  const int64_t n = static_cast<int64_t>(data.size());
  if (n > kHxMaxPayload) {
    return limitError("hx page data length", n, kHxMaxPayload);
  }
  if (n < 16) return Error::New("hx page header length " + std::to_string(n) + " shorter than 16");
  HxFileHeader h;
  (void)h.InitFromBytes(compressed, data);
  if (h.head_size < 6)
    return Error::New("hx page head size " + std::to_string(h.head_size) + " shorter than version size 6");
  // Turns head_size into the offset of the row area within the payload. For example, a wire value
  // of 54 with 3 fields gives 48, which covers the 16 + 24 = 40 bytes of header and descriptors.
  h.head_size -= 6;
  const int64_t layout = 16 + 8 * int64_t{h.field_count};
  if (layout > h.head_size) {
    return Error::New("hx page head size " + std::to_string(h.head_size) + " shorter than layout size " +
                      std::to_string(layout));
  }
  // The whole head must lie inside the payload, which also keeps the descriptor reads below in
  // bounds.
  if (h.head_size > kHxMaxPayload || n < h.head_size) {
    return Error::New("hx page data length " + std::to_string(n) + " shorter than head size " +
                      std::to_string(h.head_size));
  }
  if (h.record_sum > kHxMaxRecords) {
    return limitError("hx page record count", h.record_sum, kHxMaxRecords);
  }
  // Non-empty pages need a positive row width. The product below cannot overflow int64 (uint32
  // times uint16).
  if (h.record_sum > 0 && h.field_sum == 0) return Error::New("hx page row width is zero for non-empty page");
  const int64_t rowBytes = int64_t{h.record_sum} * h.field_sum;
  if (rowBytes > kHxMaxPayload) {
    return limitError("hx page row data length", rowBytes, kHxMaxPayload);
  }
  if (h.extra_data_total_length > kHxMaxPayload) {
    return limitError("hx page extra data length", h.extra_data_total_length, kHxMaxPayload);
  }
  int64_t width = 0;
  // Sums each descriptor's value length (offset 6) and fails at the first overrun of field_sum. A
  // total below field_sum is accepted.
  for (size_t i = 0; i < h.field_count; ++i) {
    width += LoadLE<uint16_t>(data.data() + 16 + 8 * i + 6);
    if (width > h.field_sum) {
      return Error::New("hx page field layout width " + std::to_string(width) + " exceeds row width " +
                        std::to_string(h.field_sum));
    }
  }
  return h;
}

// Charges records, then records times field_count when `fields` is set, then one step per record,
// returning the first failure.
Status countHxPage(const HxFileHeader& h, bool fields) {
  QUOTE_TRY(budget::Records(h.record_sum));
  if (fields) QUOTE_TRY(budget::Fields(size_t{h.record_sum} * h.field_count));
  return budget::Steps(h.record_sum);
}

// Plain layout is head, rows, then extension area; the checks subtract from n instead of adding,
// to avoid overflow. For example, n=100, head 40 and 5 rows of 8 bytes give rowEnd 80, leaving
// room for up to 20 extension bytes. Bytes after ext_end are allowed.
Result<HxPlainBounds> hxPageUncompressedBounds(const HxFileHeader& h, Bytes data) {
  const uint64_t n = data.size();
  const uint64_t rowBytes = uint64_t{h.record_sum} * h.field_sum;
  if (h.head_size > n || rowBytes > n - h.head_size) {
    return Error::New("hx page row data length " + std::to_string(rowBytes) +
                      " exceeds data: offset=" + std::to_string(h.head_size) + " data=" + std::to_string(n));
  }
  const uint64_t rowEnd = h.head_size + rowBytes;
  if (h.extra_data_total_length > n - rowEnd) {
    return Error::New("hx page extra data length " + std::to_string(h.extra_data_total_length) +
                      " exceeds data: offset=" + std::to_string(rowEnd) + " data=" + std::to_string(n));
  }
  return HxPlainBounds{h.head_size, rowEnd, rowEnd + h.extra_data_total_length};
}

// Compressed layout is head, a 4-byte little-endian stream length, the stream, then the extension
// area. For example, head 40 and length 30 give start 44 and end 74.
Result<HxCompressedBounds> hxPageCompressedBounds(const HxFileHeader& h, Bytes data) {
  const uint64_t n = data.size();
  if (h.head_size > n || n - h.head_size < 4) {
    return Error::New("hx page compressed length prefix exceeds data: offset=" + std::to_string(h.head_size) +
                      " data=" + std::to_string(n));
  }
  const uint32_t length = LoadLE<uint32_t>(data.data() + h.head_size);
  if (length > kHxMaxPayload) {
    return limitError("hx page compressed length", length, kHxMaxPayload);
  }
  const uint64_t start = uint64_t{h.head_size} + 4;
  if (length > n - start) {
    return Error::New("hx page compressed length " + std::to_string(length) + " exceeds data: offset=" + std::to_string(start) +
                      " data=" + std::to_string(n));
  }
  const uint64_t end = start + length;
  if (h.extra_data_total_length > n - end) {
    return Error::New("hx page extra data length " + std::to_string(h.extra_data_total_length) +
                      " exceeds data: offset=" + std::to_string(end) + " data=" + std::to_string(n));
  }
  return HxCompressedBounds{length, start, end, end + h.extra_data_total_length};
}

// Decoded output longer than declared is cut to `declared`; shorter output is an error. The
// returned bytes live in `out` until it is reused.
Result<Bytes> decodeHxCompressedRows(Bytes stream, uint64_t declared, std::string& out) {
  auto decoded = codec::DecodeUnzip3AtInto(out, stream, 0);
  if (!decoded) return decoded.error();
  Bytes rows = *decoded;
  if (rows.size() < declared) {
    return Error::New("hx page decoded row data length " + std::to_string(rows.size()) + " shorter than declared " +
                      std::to_string(declared));
  }
  return rows.first(declared);
}

// Input with no byte at or above 0x80 is copied as it is, skipping the GBK decoder.
std::string decodeGBKString(Bytes b) {
  if (b.empty()) return {};
  for (uint8_t x : b) {
    if (x >= 0x80) return codec::DecodeGBKToUTF8String(b);
  }
  return std::string(AsText(b));
}

// Walks entries made of an 8-byte descriptor plus its value, charging a budget step per entry. The
// walk ends without error at an all-zero descriptor or at the end of the data. The id-5 entry
// copies min(value_length, 10) bytes into key; with a 6-byte value, key bytes 6 to 9 keep what
// they held before.
Status parseSubscriptionExtensionCode(Bytes ext, HxCodeKey& key, bool tolerateZeroTail) {
  size_t off = 0;
  while (off < ext.size()) {
    QUOTE_TRY(budget::Step());
    const size_t left = ext.size() - off;
    if (left < 8) {
      if (tolerateZeroTail && allZero(ext.subspan(off))) return {};
      return Error::New("hx subscription extension header is truncated at offset " + std::to_string(off));
    }
    if (allZero(ext.subspan(off, 8))) return {};
    HxFieldDescriptor d = HxFieldDescriptor::Parse(ext.data() + off);
    off += 8;
    if (d.value_length > ext.size() - off) {
      return Error::New("hx subscription extension value length " + std::to_string(d.value_length) +
                        " exceeds remaining data " + std::to_string(ext.size() - off));
    }
    if (d.field_id == kCodeField) {
      size_t n = std::min<size_t>(d.value_length, key.size());
      std::memcpy(key.data(), ext.data() + off, n);
      return {};
    }
    off += d.value_length;
  }
  return {};
}

void resetHxPageLayoutCacheForTesting() { layoutCache().reset(); }
size_t hxPageLayoutCacheBytes() { return layoutCache().bytes(); }

// ---- page view ----

Status BuildHxPageInto(HxPage& page, bool compressed, Bytes data, bool subscription,
                       std::string& scratch) {
  // The order matters: the header and budget checks come before any layout lookup or
  // decompression, so a rejected page costs nothing more.
  auto header = parseHxPageHeader(compressed, data);
  if (!header) return header.error();
  const HxFileHeader& h = *header;
  // The reply's counts go first: a page past them is neither decoded nor read.
  QUOTE_TRY(countHxPage(h));
  page.row_count = h.record_sum;
  page.row_width = h.field_sum;
  // The descriptors sit right after the 16-byte header, inside the head already checked.
  auto layout = layoutCache().lookup(data.subspan(16, size_t{h.field_count} * 8), h.field_count, h.field_sum);
  // Aliasing shared_ptr: it owns the whole Layout but points at its field map, so eviction cannot
  // free a layout a page still uses.
  page.fields = std::shared_ptr<const HxFieldLayout>(layout, &layout->fields);
  page.layoutId_ = layout->id;
  page.columnar = false;
  page.row_data = {};
  // Cleared so that a code key from the previous page is not carried over; CodeKey tests its first
  // byte.
  page.subscription_code_key = {};

  const uint64_t rowBytes = uint64_t{h.record_sum} * h.field_sum;
  Bytes ext;
  if (!compressed) {
    auto b = hxPageUncompressedBounds(h, data);
    if (!b) return b.error();
    page.row_data = data.subspan(b->row_start, rowBytes);
    ext = data.subspan(b->row_end, b->ext_end - b->row_end);
  } else {
    auto b = hxPageCompressedBounds(h, data);
    if (!b) return b.error();
    // Decompressed rows go into the caller's scratch and are byte-planar, hence columnar.
    auto rows = decodeHxCompressedRows(data.subspan(b->stream_start, b->length), rowBytes, scratch);
    if (!rows) return rows.error();
    page.columnar = true;
    page.row_data = *rows;
    ext = data.subspan(b->stream_end, b->ext_end - b->stream_end);
  }
  // The page view rejects a short trailing extension fragment even when it is all zeros.
  if (subscription) QUOTE_TRY(parseSubscriptionExtensionCode(ext, page.subscription_code_key, false));
  return {};
}

// Clears scratch_ but keeps its capacity; rowScratch_ is left untouched for reuse.
void HxPage::Reset() {
  row_count = 0;
  row_width = 0;
  columnar = false;
  row_data = {};
  fields.reset();
  subscription_code_key = {};
  scratch_.clear();
  layoutId_ = 0;
}

std::optional<HxFieldMeta> HxPage::Meta(uint32_t fieldId) const {
  if (!fields) return std::nullopt;
  auto it = fields->find(fieldId);
  if (it == fields->end()) return std::nullopt;
  return it->second;
}

std::optional<uint32_t> HxPage::Uint32(int64_t row, uint32_t fieldId) const {
  auto m = Meta(fieldId);
  if (!m) return std::nullopt;
  return Uint32WithMeta(row, *m);
}

std::optional<int64_t> HxPage::Int64(int64_t row, uint32_t fieldId) const {
  auto m = Meta(fieldId);
  if (!m) return std::nullopt;
  return Int64WithMeta(row, *m);
}

std::optional<double> HxPage::Float64(int64_t row, uint32_t fieldId) const {
  auto m = Meta(fieldId);
  if (!m) return std::nullopt;
  return Float64WithMeta(row, *m);
}

// The whole field must be in range, but only its first 4 bytes are decoded.
std::optional<double> HxPage::HxLongWithMeta(int64_t row, const HxFieldMeta& meta) const {
  if (meta.length < 4 || !validAccess(row, meta.offset, meta.length)) return std::nullopt;
  return DecodePackedDecimal(load<uint32_t>(row, meta.offset));
}

std::optional<double> HxPage::Int32Float64WithMeta(int64_t row, const HxFieldMeta& meta) const {
  if (meta.length < 4 || !validAccess(row, meta.offset, meta.length)) return std::nullopt;
  return static_cast<double>(load<uint32_t>(row, meta.offset));
}

// Plain rows are sliced in place. Byte-planar rows are gathered into scratch_: with row_count 3,
// offset 2 and row 1, byte 0 comes from index 2*3+1 = 7. The result is a copy either way.
std::optional<std::string> HxPage::String(int64_t row, uint32_t fieldId) {
  auto m = Meta(fieldId);
  if (!m || m->data_type != HxDataType::kString || !validAccess(row, m->offset, m->length)) return std::nullopt;
  Bytes field;
  if (!columnar) {
    field = row_data.subspan(row * row_width + m->offset, m->length);
  } else {
    scratch_.resize(m->length);
    for (int64_t k = 0; k < m->length; ++k) scratch_[k] = row_data[(m->offset + k) * row_count + row];
    field = scratch_;
  }
  // Stops at the first NUL; a field with none is taken whole.
  auto nul = std::find(field.begin(), field.end(), uint8_t{0});
  field = field.first(nul - field.begin());
  if (fieldId == kCodeField || fieldId == kNameField) return std::string(AsText(field));
  return decodeGBKString(field);
}

// An empty page fails validAccess for row 0 and yields nullopt. Only the first min(length, 10)
// bytes are copied; the rest stay zero.
std::optional<HxCodeKey> HxPage::CodeKey() const {
  if (subscription_code_key[0] != 0) return subscription_code_key;
  auto m = Meta(kCodeField);
  if (!m || !validAccess(0, m->offset, m->length)) return std::nullopt;
  HxCodeKey key{};
  const int64_t n = std::min<int64_t>(m->length, key.size());
  for (int64_t k = 0; k < n; ++k) {
    key[k] = columnar ? row_data[(m->offset + k) * row_count] : row_data[m->offset + k];
  }
  return key;
}

// Failure covers every nullopt cause of Uint32, not only a missing field.
Result<uint32_t> HxPage::RequireUint32(int64_t row, uint32_t fieldId) const {
  auto v = Uint32(row, fieldId);
  if (!v) return Error::New("field " + std::to_string(fieldId) + " missing");
  return *v;
}

}  // namespace quote::marketwire
