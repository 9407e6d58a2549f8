#include <cstdint>

#include "internal/support/json_writer.h"
#include "sweep/sweep.h"

namespace quote::testing::sweep {

std::string LongText(size_t n, int seed) {
  // Letters and digits only: nothing a JSON writer escapes, nothing a trim or
  // a case fold shortens, and a different run for each seed.
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out(n, 'a');
  uint32_t x = 2654435761u * static_cast<uint32_t>(seed + 1);
  for (char& c : out) {
    x = x * 1664525u + 1013904223u;
    c = kAlphabet[(x >> 16) % kAlphabet.size()];
  }
  return out;
}

std::string Quoted(std::string_view s) {
  std::string out;
  JsonWriter::AppendQuoted(out, s);
  return out;
}

}  // namespace quote::testing::sweep
