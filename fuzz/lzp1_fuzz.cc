// LZP1 decoding of arbitrary bytes, checked against a plain reference decoder,
// twice: the second decode starts from the prediction table the first one left
// (and the previous inputs before it), which must not show through.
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
  auto want = quote::fuzzref::lzp1(data, size);
  if (want.has_value() != st.has_value()) std::abort();
  if (want && *dst != *want) std::abort();
  auto again = quote::codec::DecodeLZP1(input);
  if (again.has_value() != st.has_value()) std::abort();
  if (again && *again != *want) std::abort();
  return 0;
}
