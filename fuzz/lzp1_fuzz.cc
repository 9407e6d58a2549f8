// LZP1 decoding of arbitrary bytes, checked against a plain reference decoder.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "internal/codec/lzp1.h"
#include "reference_decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string* dst = new std::string();
  quote::Bytes input(data, size);
  auto st = quote::codec::DecodeLZP1Into(*dst, input);
  if (st) {
    uint64_t cap = uint64_t{quote::LoadBE32(data)} + 8;
    if (dst->size() < 4 || dst->size() > cap) std::abort();
  }
  // The reference zero-fills its buffer: compare only for modest sizes.
  if (size >= 9 && quote::LoadBE32(data) <= (1u << 16)) {
    auto want = quote::fuzzref::lzp1(data, size);
    if (want.has_value() != st.has_value()) std::abort();
    if (want && *dst != *want) std::abort();
  }
  return 0;
}
