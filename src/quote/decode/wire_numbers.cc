#include "quote/decode/wire_numbers.h"

#include <bit>


namespace quote {
namespace {

constexpr auto kPow5 = [] {
  std::array<uint64_t, 21> p{};
  p[0] = 1;
  for (size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 5;
  return p;
}();

// The largest m for which m * 5^k has at most 15 digits.
constexpr auto kMaxFactor = [] {
  std::array<uint64_t, kPow5.size()> max{};
  for (size_t i = 0; i < max.size(); ++i) max[i] = (uint64_t{1000000000000000} - 1) / kPow5[i];
  return max;
}();

// (-1)^neg * m * 2^e as m' * 10^-k: with the factors of two that m shares
// with 2^-e dropped, m * 2^-k = m * 5^k / 10^k.
bool writeBinary(JsonWriter& w, bool neg, uint64_t m, int e) {
  if (m == 0) return w.ScaledDecimal(neg, 0, 0);
  if (e >= 0) {
    if (e >= 53 || m >= (uint64_t{1} << (53 - e))) return false;
    return w.ScaledDecimal(neg, m << e, 0);
  }
  const int shift = std::min(std::countr_zero(m), -e);
  m >>= shift;
  e += shift;
  if (e == 0) return w.ScaledDecimal(neg, m, 0);
  const int k = -e;
  // More than 15 digits either way past these.
  if (k >= static_cast<int>(kPow5.size()) || m > kMaxFactor[static_cast<size_t>(k)]) {
    return false;
  }
  return w.ScaledDecimal(neg, m * kPow5[static_cast<size_t>(k)], -k);
}

}  // namespace

bool writeBinaryWireNumber(JsonWriter& w, WireKind kind, uint64_t word) {
  switch (kind) {
    case WireKind::kFloat32: {
      const auto bits = static_cast<uint32_t>(word);
      const uint32_t exp = (bits >> 23) & 0xFF;
      const uint32_t frac = bits & 0x7FFFFF;
      if (exp == 0xFF) return false;  // NaN and infinities
      const bool neg = (bits >> 31) != 0;
      if (exp == 0) return writeBinary(w, neg, frac, -149);
      return writeBinary(w, neg, frac | (uint32_t{1} << 23), static_cast<int>(exp) - 150);
    }
    case WireKind::kFloat64: {
      const uint64_t exp = (word >> 52) & 0x7FF;
      const uint64_t frac = word & ((uint64_t{1} << 52) - 1);
      if (exp == 0x7FF) return false;
      const bool neg = (word >> 63) != 0;
      if (exp == 0) return writeBinary(w, neg, frac, -1074);
      return writeBinary(w, neg, frac | (uint64_t{1} << 52), static_cast<int>(exp) - 1075);
    }
    default:
      break;
  }
  return false;
}

}  // namespace quote
