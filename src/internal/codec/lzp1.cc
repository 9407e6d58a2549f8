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

inline uint32_t hashAt(const uint8_t* out, size_t o) {
  return (uint32_t{out[o - 1]} ^ (uint32_t{out[o - 2]} << 7) ^ (uint32_t{out[o - 3]} << 11)) & 0xFFFF;
}

// Copies len bytes from src to dst (src < dst) in increasing order, so an
// overlapping copy repeats the pattern as a byte-by-byte copy would.
inline void overlapCopy(uint8_t* dst, const uint8_t* src, size_t len) {
  size_t dist = static_cast<size_t>(dst - src);
  if (dist >= len) {
    std::memcpy(dst, src, len);
    return;
  }
  if (dist >= 8) {
    while (len >= 8) {
      std::memcpy(dst, src, 8);
      dst += 8;
      src += 8;
      len -= 8;
    }
  }
  while (len-- > 0) *dst++ = *src++;
}

// Decodes the tokens into out (capacity cap). Returns the output length, or -1.
int64_t decodeTokens(const uint8_t* in, const uint8_t* end, uint8_t* out, size_t cap, lzp1Workspace& ws) {
  lzp1TableEntry* table = ws.entries;
  const uint32_t gen = ws.generation;
  std::memcpy(out, in + 4, 4);
  unsigned ctrl = in[8];
  int left = 8;
  in += 9;
  size_t o = 4;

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
  auto literal = [&]() -> bool {
    if (in == end || o >= cap) return false;
    table[hashAt(out, o)] = {static_cast<uint32_t>(o), gen};
    out[o++] = *in++;
    return true;
  };

  while (in != end) {
    // Runs of two-literal tokens steered by zero bits short of the eighth bit.
    if (ctrl == 0 || (ctrl & 0x80) == 0) {
      size_t zeros = ctrl == 0 ? static_cast<size_t>(left) : static_cast<size_t>(std::countl_zero(uint8_t(ctrl)));
      size_t k = std::min(zeros, static_cast<size_t>(left - 1));
      if (k > 0 && static_cast<size_t>(end - in) >= 2 * k && o + 2 * k <= cap) {
        for (size_t i = 0; i < 2 * k; ++i) {
          table[hashAt(out, o)] = {static_cast<uint32_t>(o), gen};
          out[o++] = *in++;
        }
        ctrl = (ctrl << k) & 0xFF;
        left -= static_cast<int>(k);
        continue;
      }
    }
    if (take() == 0) {
      if (!literal() || !literal()) return -1;
      continue;
    }
    if (take() == 0 && !literal()) return -1;
    uint32_t h = hashAt(out, o);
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
    overlapCopy(out + o, out + p, len);
    o += len;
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
  uint8_t* out = PrepareBuffer(dst, cap);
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
