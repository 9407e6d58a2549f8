#include "internal/codec/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "internal/support/text.h"

namespace quote::codec {
namespace {

// Batches whose every byte is rejected are astronomically unlikely from a real
// source ((6/256)^(n+1) each); a source that keeps producing them is broken, and
// we would rather fail than spin.
constexpr int kMaxBatches = 1000;
// Instance numbers are a handful of digits; refuse absurd counts before
// allocating.
constexpr int kMaxDigits = 1 << 16;

template <typename Text>
CodeGroups groupCodes(std::span<const Text> codes) {
  CodeGroups groups;
  for (const auto& code : codes) {
    std::string_view s = TrimSpace(std::string_view(code));
    if (s.size() <= 4) continue;
    groups[std::string(s.substr(0, 4))].emplace_back(s.substr(4));
  }
  return groups;
}

}  // namespace

Status cryptoRandomFill(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::New(std::string("read random source: ") + std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

Result<std::string> randDecimalString(int count, bool non_zero_first) {
  return randDecimalString(count, non_zero_first, cryptoRandomFill);
}

Result<std::string> randDecimalString(int count, bool non_zero_first, const RandomFill& fill) {
  if (count <= 0) return std::string();
  if (count > kMaxDigits) return limitError("random decimal string: digit count", count, kMaxDigits);
  std::string out;
  out.reserve(static_cast<size_t>(count));
  std::vector<uint8_t> batch(static_cast<size_t>(count) + 1);
  for (int round = 0; round < kMaxBatches; ++round) {
    Status st = fill(batch);
    if (!st) return Error::Wrap("random decimal string", st.error());
    for (uint8_t b : batch) {
      if (out.empty() && non_zero_first) {
        if (b >= 252) continue;  // 252 = 9 * 28: keeps 1..9 equally likely
        out.push_back(static_cast<char>('1' + b % 9));
      } else {
        if (b >= 250) continue;  // 250 = 10 * 25
        out.push_back(static_cast<char>('0' + b % 10));
      }
      if (out.size() == static_cast<size_t>(count)) return out;
    }
  }
  return Error::New("random decimal string: random source yields only rejected bytes");
}

CodeGroups GroupCodesByMarket(std::span<const std::string> codes) { return groupCodes(codes); }
CodeGroups GroupCodesByMarket(std::span<const std::string_view> codes) { return groupCodes(codes); }

}  // namespace quote::codec
