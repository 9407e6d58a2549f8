// unzip3 decoding of arbitrary bytes, checked against a plain reference
// decoder. The first byte picks the start offset; one destination buffer is
// reused across inputs, as page decoders reuse theirs.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "internal/codec/unzip3.h"
#include "reference_decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string* dst = new std::string();
  if (size == 0) return 0;
  int64_t start = static_cast<int64_t>(data[0] % 8) - 1;  // -1 .. 6
  quote::Bytes input(data + 1, size - 1);
  auto got = quote::codec::DecodeUnzip3AtInto(*dst, input, start);
  if (got) {
    size_t from = static_cast<size_t>(start);
    uint32_t n = quote::LoadBE32(input.data() + from);
    if (got->size() != size_t{n} + 1) std::abort();
  }
  // The reference zero-fills its buffer: compare only for modest sizes.
  if (start == 0 && input.size() >= 4 && quote::LoadBE32(input.data()) <= (1u << 16)) {
    auto want = quote::fuzzref::unzip3(input.data(), input.size());
    if (want.has_value() != got.has_value()) std::abort();
    if (want && quote::AsText(*got) != *want) std::abort();
  }
  return 0;
}
