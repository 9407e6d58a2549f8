#include "internal/codec/unzip3.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "internal/codec/buffer.h"
#include "internal/support/budget.h"

namespace quote::codec {
namespace {

// Output bytes between two looks at the call's deadline.
constexpr size_t kStepBytes = size_t{64} << 10;

// Returned by decodeTokens when the call's budget ended the pass; the error is
// in `stopped`.
constexpr ErrorId kStopped{"unzip3: stopped"};

// Decodes the tokens after the header. Returns the failure, or nullptr.
const ErrorId* decodeTokens(const uint8_t* in, const uint8_t* end, uint8_t* out, size_t n, Status& stopped) {
  if (in == end) return &ErrUnzip3MissingControl;
  unsigned ctrl = *in++;
  int left = 8;
  if (in == end) return &ErrUnzip3MissingFirstByte;
  uint8_t run = *in++;
  out[0] = run;
  size_t pos = 1;
  const size_t cap = n + 1;

  // Takes the next control bit. Taking the eighth bit reads the next control
  // byte at once, before any byte of the bit's own token.
  auto take = [&](unsigned& bit) -> bool {
    bit = (ctrl >> 7) & 1;
    ctrl = (ctrl << 1) & 0xFF;
    if (--left == 0) {
      if (in == end) return false;
      ctrl = *in++;
      left = 8;
    }
    return true;
  };
  // Writes k copies of the run byte if they fit.
  auto put = [&](size_t k) -> bool {
    if (k > cap - pos) return false;
    std::memset(out + pos, run, k);
    pos += k;
    return true;
  };

#define UNZIP3_TAKE(b) \
  if (!take(b)) return &ErrUnzip3MissingNextControl
#define UNZIP3_PUT(k) \
  if (!put(k)) return &ErrUnzip3Overflow

  // A long stream ends at the call's deadline, looked at once per chunk of
  // output: between tokens, and within a run of extended counts (one token
  // can fill the whole output). False once the call has ended.
  size_t nextStep = kStepBytes;
  auto look = [&]() -> bool {
    if (pos < nextStep) [[likely]] return true;
    stopped = budget::Steps(kStepBytes);
    nextStep = pos + kStepBytes;
    return static_cast<bool>(stopped);
  };
  while (pos < n) {
    if (!look()) return &kStopped;
    // Literal pairs steered by the zero bits of the current control byte, short
    // of its eighth bit (which reads the next control byte between the pairs).
    size_t zeros = ctrl == 0 ? static_cast<size_t>(left) : static_cast<size_t>(std::countl_zero(uint8_t(ctrl)));
    size_t k = std::min({zeros, static_cast<size_t>(left - 1), (n - pos + 1) / 2,
                         static_cast<size_t>(end - in) / 2});
    if (k > 0) {
      std::memcpy(out + pos, in, 2 * k);
      in += 2 * k;
      pos += 2 * k;
      run = out[pos - 1];
      ctrl = (ctrl << k) & 0xFF;
      left -= static_cast<int>(k);
      continue;
    }

    unsigned bit, a, b, c, d, e, f;
    UNZIP3_TAKE(bit);
    if (bit == 0) {
      if (end - in < 2) return &ErrUnzip3MissingLiteral;
      out[pos] = in[0];
      out[pos + 1] = in[1];
      run = in[1];
      in += 2;
      pos += 2;
      continue;
    }
    UNZIP3_TAKE(bit);
    if (bit == 0) {
      if (in == end) return &ErrUnzip3MissingLiteral;
      run = *in++;
      out[pos++] = run;  // fits: a token starts below N and the buffer has N + 1
    }
    UNZIP3_PUT(1);
    UNZIP3_TAKE(a);
    if (a == 0) continue;
    UNZIP3_PUT(1);
    UNZIP3_TAKE(b);
    if (b == 0) {
      UNZIP3_TAKE(c);
      if (c != 0) UNZIP3_PUT(1);
      continue;
    }
    UNZIP3_PUT(2);
    UNZIP3_TAKE(c);
    if (c == 0) continue;
    UNZIP3_PUT(1);
    UNZIP3_TAKE(d);
    if (d == 0) {
      UNZIP3_TAKE(e);
      UNZIP3_TAKE(f);
      UNZIP3_PUT(e * 2 + f);
      continue;
    }
    UNZIP3_PUT(4);
    UNZIP3_TAKE(e);
    UNZIP3_TAKE(f);
    UNZIP3_PUT(e * 2 + f);
    if (e == 0 || f == 0) continue;
    // Length 12: extended counts, each written (and bounds-checked) as read.
    for (;;) {
      if (in == end) return &ErrUnzip3MissingLiteral;
      size_t count = *in++;
      if (count > 0x7F) {
        if (in == end) return &ErrUnzip3MissingCountByte;
        count = (count - 0x80) * 256 + *in++;
      }
      UNZIP3_PUT(count);
      if (count != 32767) break;
      if (!look()) return &kStopped;
    }
  }
#undef UNZIP3_TAKE
#undef UNZIP3_PUT
  if (in != end) return &ErrUnzip3LengthMismatch;
  return nullptr;
}

}  // namespace

Result<Bytes> DecodeUnzip3AtInto(std::string& dst, Bytes input, int64_t start) {
  if (input.size() > static_cast<uint64_t>(kMaxDecodedSize)) return Error::Wrap("unzip3", ErrDecodedTooLarge);
  if (start < 0 || static_cast<uint64_t>(start) > input.size()) return ErrUnzip3InvalidStart;
  Bytes s = input.subspan(static_cast<size_t>(start));
  if (s.size() < 4) return ErrUnzip3ShortHeader;
  uint64_t n = LoadBE32(s.data());
  if (n + 1 > static_cast<uint64_t>(kMaxDecodedSize)) return Error::Wrap("unzip3", ErrDecodedTooLarge);
  // What the stream declares counts toward the reply before it is reserved.
  QUOTE_TRY(budget::DecodedBytes(n + 1));
  uint8_t* out = PrepareBuffer(dst, n + 1);
  out[n] = 0;
  Status stopped;
  if (const ErrorId* err = decodeTokens(s.data() + 4, s.data() + s.size(), out, n, stopped)) {
    if (err == &kStopped) return stopped.error();
    return *err;
  }
  return Bytes(out, n + 1);
}

}  // namespace quote::codec
