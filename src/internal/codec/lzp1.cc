#include "internal/codec/lzp1.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/codec/buffer.h"

namespace quote::codec {
namespace {

constexpr size_t kTableSize = 65536;

struct lzp1TableEntry {
  uint32_t offset;  // positions stay below 64 MiB
  uint32_t generation;
};

// The prediction table. Entries of an older generation read as offset 0, so a
// stream starts from a clean table without clearing 512 KiB each time.
struct lzp1Workspace {
  lzp1TableEntry entries[kTableSize] = {};
  uint32_t generation = 0;

  void begin() {
    if (++generation == 0) {
      std::memset(entries, 0, sizeof entries);
      generation = 1;
    }
  }
};

class WorkspacePool {
 public:
  std::unique_ptr<lzp1Workspace> take() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        auto ws = std::move(free_.back());
        free_.pop_back();
        return ws;
      }
    }
    return std::make_unique<lzp1Workspace>();
  }
  void give(std::unique_ptr<lzp1Workspace> ws) {
    std::lock_guard lock(mu_);
    free_.push_back(std::move(ws));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<lzp1Workspace>> free_;
};

WorkspacePool& workspaces() {
  static auto* pool = new WorkspacePool();  // never destroyed: decodes may run during exit
  return *pool;
}

class WorkspaceLease {
 public:
  WorkspaceLease() : ws_(workspaces().take()) { ws_->begin(); }
  ~WorkspaceLease() { workspaces().give(std::move(ws_)); }
  WorkspaceLease(const WorkspaceLease&) = delete;
  WorkspaceLease& operator=(const WorkspaceLease&) = delete;
  lzp1Workspace& operator*() { return *ws_; }

 private:
  std::unique_ptr<lzp1Workspace> ws_;
};

// Slack past the logical end of the output buffer: short match copies move 8
// bytes at a time and may write (never keep) up to 7 bytes past the match.
constexpr size_t kSlack = 16;

inline uint32_t hashOf(uint32_t c1, uint32_t c2, uint32_t c3) { return (c1 ^ (c2 << 7) ^ (c3 << 11)) & 0xFFFF; }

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

// Decodes the tokens into out (logical capacity cap, kSlack bytes more
// allocated). Returns the output length, or -1 for a malformed stream.
int64_t decodeTokens(const uint8_t* in, const uint8_t* end, uint8_t* out, size_t cap, lzp1Workspace& ws) {
  lzp1TableEntry* table = ws.entries;
  const uint32_t gen = ws.generation;
  std::memcpy(out, in + 4, 4);
  unsigned ctrl = in[8];
  int left = 8;
  in += 9;
  size_t o = 4;
  // The last three output bytes, kept in registers: stores to the table could
  // otherwise alias the output and force reloads.
  uint32_t c1 = out[3], c2 = out[2], c3 = out[1];

  // The eighth bit reads the next control byte at once; when the input is used
  // up no byte is read and the token's further bits read as 0.
  auto take = [&]() -> unsigned {
    unsigned bit = (ctrl >> 7) & 1;
    ctrl = (ctrl << 1) & 0xFF;
    if (--left == 0) {
      left = 8;
      if (in != end) ctrl = *in++;
    }
    return bit;
  };
  auto put = [&](uint8_t b) {
    table[hashOf(c1, c2, c3)] = {static_cast<uint32_t>(o), gen};
    out[o++] = b;
    c3 = c2;
    c2 = c1;
    c1 = b;
  };

  while (in != end) {
    // Two-literal tokens steered by zero bits, short of the eighth bit.
    if ((ctrl & 0x80) == 0) {
      size_t zeros = ctrl == 0 ? static_cast<size_t>(left) : static_cast<size_t>(std::countl_zero(uint8_t(ctrl)));
      size_t k = std::min(zeros, static_cast<size_t>(left - 1));
      if (k > 0 && static_cast<size_t>(end - in) >= 2 * k && cap - o >= 2 * k) {
        for (size_t i = 0; i < 2 * k; ++i) put(in[i]);
        in += 2 * k;
        ctrl = (ctrl << k) & 0xFF;
        left -= static_cast<int>(k);
        continue;
      }
    }
    if (take() == 0) {
      for (int i = 0; i < 2; ++i) {
        if (in == end || o >= cap) return -1;
        put(*in++);
      }
      continue;
    }
    if (take() == 0) {
      if (in == end || o >= cap) return -1;
      put(*in++);
    }
    uint32_t h = hashOf(c1, c2, c3);
    size_t p = table[h].generation == gen ? table[h].offset : 0;
    table[h] = {static_cast<uint32_t>(o), gen};
    uint64_t len;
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
      if (len == 12) {
        // Each count byte is checked against the room left as it arrives, so
        // a long chain of 255s fails early instead of summing without bound.
        for (;;) {
          if (in == end) return -1;
          uint8_t c = *in++;
          len += c;
          if (len > cap - o) return -1;
          if (c != 255) break;
        }
      }
    }
    if (len > cap - o) return -1;
    matchCopy(out, p, o, static_cast<size_t>(len));
    o += static_cast<size_t>(len);
    c1 = out[o - 1];
    c2 = out[o - 2];
    c3 = out[o - 3];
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
  uint8_t* out = PrepareBuffer(dst, cap + kSlack);
  int64_t n;
  {
    WorkspaceLease ws;
    n = decodeTokens(input.data(), input.data() + input.size(), out, cap, *ws);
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
