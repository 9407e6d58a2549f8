// LZP1 decoding of arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "internal/codec/lzp1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string* dst = new std::string();
  quote::Bytes input(data, size);
  auto st = quote::codec::DecodeLZP1Into(*dst, input);
  if (st) {
    uint64_t cap = uint64_t{quote::LoadBE32(data)} + 8;
    if (dst->size() < 4 || dst->size() > cap) std::abort();
  }
  return 0;
}
