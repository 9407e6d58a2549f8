// Bounded zlib inflation of arbitrary bytes: the first two bytes set the limit,
// and a prefix must survive every outcome.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "internal/codec/zlib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int64_t limit = (int64_t{data[0]} << 8 | data[1]) * 16;
  std::string dst = "prefix";
  auto st = quote::codec::zlibDecompressAppendLimit(dst, quote::Bytes(data + 2, size - 2), limit);
  if (dst.compare(0, 6, "prefix") != 0) std::abort();
  if (st && static_cast<int64_t>(dst.size()) > limit) std::abort();
  if (!st && dst.size() != 6) std::abort();
  std::string whole;
  (void)quote::codec::ZlibDecompressInto(whole, quote::Bytes(data + 2, size - 2));
  return 0;
}
