// unzip3 decoding of arbitrary bytes. The first byte picks the start offset;
// one destination buffer is reused across inputs, as page decoders reuse theirs.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "internal/codec/unzip3.h"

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
  return 0;
}
