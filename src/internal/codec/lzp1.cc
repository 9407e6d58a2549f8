#include "internal/codec/lzp1.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/codec/buffer.h"
#include "internal/support/budget.h"

namespace quote::codec {
namespace {

constexpr size_t kTableSize = 65536;

// The prediction table. An entry holds position + bias, where each stream gets
// a bias above every value the previous streams stored: an entry below the
// current bias is from an older stream and reads as position 0. So a stream
// starts from a clean table without clearing 256 KiB each time; only when the
// biases would pass 2^32 is the table cleared and they start again.
struct Lzp1Workspace {
  uint32_t entries[kTableSize] = {};
  uint32_t bias = 0;
  uint64_t next_bias = 1;

  // cap: the stream's largest output length (at most 64 MiB + 8).
  void begin(uint64_t cap) {
    if (next_bias + cap > (uint64_t{1} << 32)) {
      std::memset(entries, 0, sizeof entries);
      next_bias = 1;
    }
    bias = static_cast<uint32_t>(next_bias);
    next_bias += cap;
  }
};

constexpr size_t kMaxKeptWorkspaces = 8;

class WorkspacePool {
 public:
  std::unique_ptr<Lzp1Workspace> take() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        auto ws = std::move(free_.back());
        free_.pop_back();
        return ws;
      }
    }
    return std::make_unique<Lzp1Workspace>();
  }
  // Past kMaxKeptWorkspaces (as many as decodes ran at once) the workspace is
  // freed: the pool keeps at most 8 x 256 KiB.
  void give(std::unique_ptr<Lzp1Workspace> ws) {
    std::lock_guard lock(mu_);
    if (free_.size() < kMaxKeptWorkspaces) free_.push_back(std::move(ws));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<Lzp1Workspace>> free_;
};

WorkspacePool& workspaces() {
  static auto* pool = new WorkspacePool();  // never destroyed: decodes may run during exit
  return *pool;
}

class WorkspaceLease {
 public:
  explicit WorkspaceLease(uint64_t cap) : ws_(workspaces().take()) { ws_->begin(cap); }
  ~WorkspaceLease() { workspaces().give(std::move(ws_)); }
  WorkspaceLease(const WorkspaceLease&) = delete;
  WorkspaceLease& operator=(const WorkspaceLease&) = delete;
  Lzp1Workspace& operator*() { return *ws_; }

 private:
  std::unique_ptr<Lzp1Workspace> ws_;
};

// Slack past the logical end of the output buffer: match copies move 8 or 16
// bytes at a time and may write (never keep) up to 15 bytes past the match.
constexpr size_t kSlack = 16;

// Output bytes one input byte can yield at most (with room to spare).
constexpr uint64_t kMaxExpansion = 512;

// The fast loop runs while every token's fixed-size reads and writes are known
// to fit: a token reads at most 16 input bytes (a run of literal pairs; one
// token alone reads at most 3) and writes at most 18 bytes from the current
// position, keeping at most 14. Only count bytes of long matches are checked
// one by one there.
constexpr size_t kFastInput = 16;
constexpr size_t kFastOutput = 32;

// ctx holds the last four output bytes, the latest in the top byte; the hash
// is c1 ^ c2 << 7 ^ c3 << 11 over the latest three, in 16 bits.
inline uint32_t hashOf(uint32_t ctx) { return (ctx >> 24) ^ ((ctx >> 9) & 0x7F80) ^ ((ctx << 3) & 0xF800); }

inline uint32_t pushByte(uint32_t ctx, uint32_t b) { return (ctx >> 8) | (b << 24); }

// Copies len bytes from out[p] to out[o] (p < o) as a byte-by-byte copy in
// increasing order would, so an overlapping match repeats its pattern. Works
// in 8-byte words and may write up to 7 bytes past the match (into the slack or
// bytes the stream writes later).
inline void matchCopy(uint8_t* out, size_t p, size_t o, size_t len) {
  uint8_t* dst = out + o;
  const uint8_t* src = out + p;
  // A pattern closer than 8 bytes: each word stores one more period's worth of
  // correct bytes, doubling the distance until words no longer overlap.
  while (static_cast<size_t>(dst - src) < 8) {
    uint64_t v;
    std::memcpy(&v, src, 8);
    std::memcpy(dst, &v, 8);
    size_t step = static_cast<size_t>(dst - src);
    if (len <= step) return;
    len -= step;
    dst += step;
  }
  for (size_t i = 0; i < len; i += 8) std::memcpy(dst + i, src + i, 8);
}

// A match that overlaps itself from fewer than 8 bytes back (dist < len): the
// output repeats its first dist bytes. The pattern is built in a register and
// stored in 8-byte words, each a whole number of periods further on, so no
// store is read back. May write up to 7 bytes past the match. Returns the new
// context (the last four bytes, with older context bytes when len < 4).
inline uint32_t repeatCopy(uint8_t* dst, const uint8_t* src, size_t dist, size_t len, uint32_t ctx) {
  uint64_t x = LoadLE<uint64_t>(src) & ((uint64_t{1} << (8 * dist)) - 1);
  x |= x << (8 * dist);
  if (dist < 4) x |= x << (16 * dist);
  if (dist < 2) x |= x << (32 * dist);
  const size_t step = 8 - 8 % dist;
  for (size_t i = 0; i < len; i += step) StoreLE<uint64_t>(dst + i, x);
  if (len < 4) return static_cast<uint32_t>((uint64_t{ctx} >> (8 * len)) | (x << (32 - 8 * len)));
  const size_t r = (len - 4) % dist;
  const uint64_t from8 = x >> (8 * (8 - step));  // the pattern from offset 8 on
  return static_cast<uint32_t>(r == 0 ? x : (x >> (8 * r)) | (from8 << (64 - 8 * r)));
}

inline void copy16(uint8_t* dst, const uint8_t* src) {
  uint8_t v[16];
  std::memcpy(v, src, 16);
  std::memcpy(dst, v, 16);
}

// Output bytes between two looks at the call's deadline.
constexpr size_t kStepBytes = size_t{64} << 10;
constexpr int64_t kMalformed = -1;
constexpr int64_t kStopped = -2;  // the call's budget ended the pass (error in `stopped`)

// One window's steps drawn from the call's budget. Out of line, so the token
// loop carries none of a Status's code.
[[gnu::noinline]] bool drawWindow(Status& stopped) {
  stopped = budget::Steps(kStepBytes);
  return static_cast<bool>(stopped);
}

// Decodes the tokens into out (logical capacity cap, kSlack bytes more
// allocated). Returns the output length, kMalformed or kStopped.
int64_t decodeTokens(const uint8_t* in, const uint8_t* end, uint8_t* out, size_t cap, Lzp1Workspace& ws,
                     Status& stopped) {
  uint32_t* const table = ws.entries;
  const uint32_t bias = ws.bias;
  std::memcpy(out, in + 4, 4);
  // The control bits left in the current control byte, top-aligned with zeros
  // below, and their count (1 to 8).
  uint32_t cb = uint32_t{in[8]} << 24;
  unsigned left = 8;
  in += 9;
  size_t o = 4;
  uint32_t ctx = LoadLE<uint32_t>(out);
  auto record = [&](uint32_t slot, size_t pos) { table[slot] = static_cast<uint32_t>(pos) + bias; };
  // The eighth bit reads the next control byte at once; when the input is used
  // up no byte is read and the token's further bits read as 0.
  auto take = [&]() -> unsigned {
    unsigned bit = cb >> 31;
    cb <<= 1;
    if (--left == 0) {
      left = 8;
      if (in != end) cb = uint32_t{*in++} << 24;
    }
    return bit;
  };
  // Each count byte is checked against the room left as it arrives, so a long
  // chain of 255s fails early instead of summing without bound.
  auto countBytes = [&](size_t& len, size_t room) -> bool {
    for (;;) {
      if (in == end) return false;
      uint8_t c = *in++;
      len += c;
      if (len > room) return false;
      if (c != 255) return true;
    }
  };
  auto lengthCode = [&](size_t room, size_t& len) -> bool {
    if (take() == 0) {
      len = 1;
    } else if (take() == 0) {
      len = 2 + take();
    } else if (take() == 0) {
      len = 4;
    } else if (take() == 0) {
      len = 5 + 2 * take();
      len += take();
    } else {
      len = 9 + 2 * take();
      len += take();
      if (len == 12) return countBytes(len, room);
    }
    return true;
  };

  // A long stream ends at the call's deadline, looked at once per chunk of output.
  size_t nextStep = kStepBytes;
  auto step = [&]() -> bool {
    if (o < nextStep) [[likely]] return true;
    nextStep = o + kStepBytes;
    return drawWindow(stopped);
  };

  // The fast tokens run in windows of output, the deadline looked at between
  // windows: a look inside the token loop would spill the control bits.
  while (static_cast<size_t>(end - in) >= kFastInput && cap - o >= kFastOutput) {
    if (!step()) return kStopped;
    const size_t stop = std::min(cap - kFastOutput + 1, nextStep);
    while (static_cast<size_t>(end - in) >= kFastInput && o < stop) {
      // Literal pairs short of the eighth control bit: their bytes are
      // contiguous in the input.
      if ((cb >> 31) == 0) {
        const unsigned k = std::min(static_cast<unsigned>(std::countl_zero(cb)), left - 1);
        if (k != 0) {
          std::memcpy(out + o, in, 16);
          // The context as three byte registers: fewer operations per byte.
          uint32_t c1 = ctx >> 24, c2 = (ctx >> 16) & 0xFF, c3 = (ctx >> 8) & 0xFF;
          for (unsigned i = 0; i < 2 * k; ++i) {
            record((c1 ^ (c2 << 7) ^ (c3 << 11)) & 0xFFFF, o + i);
            c3 = c2;
            c2 = c1;
            c1 = in[i];
          }
          ctx = (c1 << 24) | (c2 << 16) | (c3 << 8);
          in += 2 * k;
          o += 2 * k;
          cb <<= k;
          left -= k;
          continue;
        }
      }
      if (take() == 0) {
        std::memcpy(out + o, in, 2);
        record(hashOf(ctx), o);
        ctx = pushByte(ctx, in[0]);
        record(hashOf(ctx), o + 1);
        ctx = pushByte(ctx, in[1]);
        in += 2;
        o += 2;
        continue;
      }
      size_t pos = o;
      uint32_t slot = hashOf(ctx);
      if (take() == 0) {
        out[o] = *in;
        record(slot, o);
        ctx = pushByte(ctx, *in++);
        slot = hashOf(ctx);
        pos = o + 1;
      }
      // An entry of an older stream reads as position 0. That is rare once the
      // table is warm, so a branch (not a select) keeps the check off the path
      // from one match to the next.
      size_t p = table[slot] - bias;
      record(slot, pos);
      if (__builtin_expect_with_probability(p >= pos, 0, 0.999)) p = 0;
      size_t len;
      if (!lengthCode(cap - pos, len)) return kMalformed;
      uint8_t* dst = out + pos;
      const uint8_t* src = out + p;
      if (pos - p >= len && len <= 16) {
        // Source wholly before the destination: one 16-byte move, and the new
        // context comes from the source rather than from the bytes just stored.
        copy16(dst, src);
        const size_t m = std::min<size_t>(len, 4);
        const uint32_t tail = LoadLE<uint32_t>(src + len - m);
        ctx = static_cast<uint32_t>((uint64_t{ctx} >> (8 * m)) | (uint64_t{tail} << (32 - 8 * m)));
      } else if (pos - p < 8) {
        ctx = repeatCopy(dst, src, pos - p, len, ctx);
      } else {
        matchCopy(out, p, pos, len);
        ctx = LoadLE<uint32_t>(dst + len - 4);
      }
      o = pos + len;
    }
  }

  // The tail, with every read and write checked.
  auto put = [&](uint8_t b) {
    record(hashOf(ctx), o);
    out[o++] = b;
    ctx = pushByte(ctx, b);
  };
  while (in != end) {
    if (!step()) return kStopped;
    if (take() == 0) {
      for (int i = 0; i < 2; ++i) {
        if (in == end || o >= cap) return kMalformed;
        put(*in++);
      }
      continue;
    }
    if (take() == 0) {
      if (in == end || o >= cap) return kMalformed;
      put(*in++);
    }
    const uint32_t slot = hashOf(ctx);
    const uint32_t d = table[slot] - bias;
    const size_t p = d < o ? d : 0;
    record(slot, o);
    size_t len;
    if (!lengthCode(cap - o, len) || len > cap - o) return kMalformed;
    matchCopy(out, p, o, len);
    o += len;
    ctx = LoadLE<uint32_t>(out + o - 4);
  }
  return static_cast<int64_t>(o);
}

}  // namespace

Status DecodeLZP1Into(std::string& dst, Bytes input) {
  if (input.size() > static_cast<uint64_t>(kMaxDecodedSize)) return Error::Wrap("lzp1", ErrDecodedTooLarge);
  if (input.empty()) return ErrLZP1EmptyInput;
  if (input.size() < 9) return ErrLZP1ShortInput;
  uint64_t cap = uint64_t{LoadBE32(input.data())} + 8;
  if (cap > static_cast<uint64_t>(kMaxDecodedSize)) return Error::Wrap("lzp1", ErrDecodedTooLarge);
  // No stream yields more than the 4 bytes after the length plus 255 per count
  // byte and 12 per match token (a token takes at least 3 control bits) of the
  // rest, so a small input declaring a huge length gets a buffer its size.
  cap = std::min<uint64_t>(cap, 8 + kMaxExpansion * input.size());
  // The buffer counts toward the reply's decoded bytes before it is reserved.
  QUOTE_TRY(budget::DecodedBytes(cap));
  uint8_t* out = PrepareBuffer(dst, cap + kSlack);
  int64_t n;
  Status stopped;
  {
    WorkspaceLease ws(cap);
    n = decodeTokens(input.data(), input.data() + input.size(), out, cap, *ws, stopped);
  }
  if (n == kStopped) {
    dst.clear();
    return stopped.error();
  }
  if (n < 0) {
    dst.clear();
    return ErrLZP1Malformed;
  }
  dst.resize(static_cast<size_t>(n));
  return {};
}

Result<std::string> DecodeLZP1(Bytes input) {
  std::string out;
  QUOTE_TRY(DecodeLZP1Into(out, input));
  return out;
}

}  // namespace quote::codec
