#include "internal/codec/zlib.h"

#include <zlib.h>

#include <algorithm>

#include "internal/support/budget.h"
#include "internal/support/text.h"

namespace quote::codec {
namespace {

Error zlibError(const z_stream& zs, int rc) {
  if (zs.msg != nullptr) return Error::New(std::string("zlib: ") + zs.msg);
  switch (rc) {
    case Z_BUF_ERROR:
      return Error::New("zlib: unexpected end of stream");
    case Z_MEM_ERROR:
      return Error::New("zlib: out of memory");
    default:
      return Error::New("zlib: inflate failed with code " + std::to_string(rc));
  }
}

// Output bytes one inflate call may produce: the call's deadline and the
// reply's decoded bytes are looked at between calls.
constexpr size_t kStepBytes = size_t{64} << 10;

class Inflater {
 public:
  Inflater() = default;
  ~Inflater() {
    if (open_) inflateEnd(&zs_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  int init() {
    int rc = inflateInit(&zs_);
    open_ = rc == Z_OK;
    return rc;
  }
  z_stream& z() { return zs_; }

 private:
  z_stream zs_{};
  bool open_ = false;
};

}  // namespace

Status zlibDecompressAppendLimit(std::string& dst, Bytes compressed, int64_t limit) {
  if (limit < 0 || dst.size() > static_cast<uint64_t>(limit) ||
      compressed.size() > static_cast<uint64_t>(kMaxDecodedSize)) {
    return Error::Wrap("zlib", ErrDecodedTooLarge);
  }
  const size_t base = dst.size();
  const size_t room = static_cast<size_t>(limit) - base;
  // We read at most room + 1 bytes: one byte more than fits proves the stream
  // is too large without inflating the rest.
  const size_t want = room + 1;

  Inflater inf;
  z_stream& zs = inf.z();
  zs.next_in = const_cast<Bytef*>(compressed.data());
  zs.avail_in = static_cast<uInt>(compressed.size());
  if (int rc = inf.init(); rc != Z_OK) return zlibError(zs, rc);

  size_t produced = 0;
  // First guess: a few times the input, grown by doubling up to want.
  size_t cap = std::min(want, std::max<size_t>(compressed.size() * 4, 4096));
  auto fail = [&](Error err) -> Status {
    dst.resize(base);
    return err;
  };
  for (;;) {
    if (produced == cap) {
      if (cap == want) return fail(Error::Wrap("zlib", ErrDecodedTooLarge));
      cap = std::min(want, cap * 2);
    }
    if (dst.size() < base + cap) {
      if (dst.capacity() < base + cap && base + cap < 2 * dst.capacity()) {
        // A string grown by less than twice its room takes twice (the last
        // growth, to the limit): this one takes exactly what the limit allows.
        std::string grown;
        grown.reserve(base + cap);
        grown.assign(dst, 0, base + produced);
        dst.swap(grown);
      }
      ResizeForOverwrite(dst, base + cap);
    }
    const size_t chunk = std::min(cap - produced, kStepBytes);
    zs.next_out = reinterpret_cast<Bytef*>(dst.data()) + base + produced;
    zs.avail_out = static_cast<uInt>(chunk);
    int rc = inflate(&zs, Z_NO_FLUSH);
    const size_t got = chunk - zs.avail_out;
    produced += got;
    // The buffer is at most twice what has been counted, so a reply over its
    // decoded bytes stops here with little reserved.
    if (Status st = budget::DecodedBytes(got); !st) return fail(st.error());
    if (Status st = budget::Steps(kStepBytes); !st) return fail(st.error());
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && zs.avail_out == 0) continue;  // chunk full: go on, grow or stop
    if (rc == Z_BUF_ERROR) return fail(Error::New("zlib: unexpected end of stream"));  // input used up early
    if (rc == Z_NEED_DICT) return fail(Error::New("zlib: preset dictionary not supported"));
    return fail(zlibError(zs, rc));
  }
  if (produced > room) return fail(Error::Wrap("zlib", ErrDecodedTooLarge));
  dst.resize(base + produced);
  return {};
}

Result<Bytes> ZlibDecompressInto(std::string& dst, Bytes compressed) {
  dst.clear();
  QUOTE_TRY(zlibDecompressAppendLimit(dst, compressed, kMaxDecodedSize));
  return AsBytes(dst);
}

}  // namespace quote::codec
