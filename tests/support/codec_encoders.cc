#include "support/codec_encoders.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace quote::testing {
namespace {

// Writes control bits the way the decoders take them: most significant bit
// first, and a new control byte is placed in the stream the moment the eighth
// bit of the current one is used, ahead of the bytes of that bit's token.
class BitWriter {
 public:
  explicit BitWriter(std::string& out) : out_(out) { startControl(); }
  void bit(unsigned b) {
    if (b) out_[slot_] = static_cast<char>(static_cast<uint8_t>(out_[slot_]) | (0x80 >> used_));
    if (++used_ == 8) startControl();
  }
  void byte(uint8_t b) { out_.push_back(static_cast<char>(b)); }
  int used() const { return used_; }

  // The shared length code: 1..12, where 12 is followed by extended counts.
  void length(uint64_t len) {
    if (len == 1) {
      bit(0);
    } else if (len <= 3) {
      bit(1), bit(0), bit(static_cast<unsigned>(len - 2));
    } else if (len == 4) {
      bit(1), bit(1), bit(0);
    } else if (len <= 8) {
      bit(1), bit(1), bit(1), bit(0), bit(static_cast<unsigned>((len - 5) >> 1)), bit((len - 5) & 1);
    } else {
      uint64_t m = std::min<uint64_t>(len, 12) - 9;
      bit(1), bit(1), bit(1), bit(1), bit(static_cast<unsigned>(m >> 1)), bit(m & 1);
    }
  }

 private:
  void startControl() {
    slot_ = out_.size();
    out_.push_back(0);
    used_ = 0;
  }
  std::string& out_;
  size_t slot_ = 0;
  int used_ = 0;
};

void putBE32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

uint32_t lzpHash(const std::vector<uint8_t>& out, size_t o) {
  return (uint32_t{out[o - 1]} ^ (uint32_t{out[o - 2]} << 7) ^ (uint32_t{out[o - 3]} << 11)) & 0xFFFF;
}

}  // namespace

std::string EncodeUnzip3(Bytes data, bool literal_only) {
  const size_t n = data.size();
  std::string out;
  putBE32(out, static_cast<uint32_t>(n));
  BitWriter w(out);
  auto at = [&](size_t i) -> uint8_t { return i < n ? data[i] : 0; };
  uint8_t run = at(0);
  w.byte(run);
  size_t pos = 1;
  auto runLength = [&](size_t from, uint8_t b) {
    size_t k = 0;
    while (from + k < n && data[from + k] == b) ++k;
    return k;
  };
  auto emitRun = [&](size_t len) {
    w.length(len);
    if (len < 12) return;
    size_t rest = len - 12;
    for (;;) {
      size_t c = std::min<size_t>(rest, 32767);
      if (c <= 0x7F) {
        w.byte(static_cast<uint8_t>(c));
      } else {
        w.byte(static_cast<uint8_t>(0x80 + (c >> 8)));
        w.byte(static_cast<uint8_t>(c & 0xFF));
      }
      rest -= c;
      if (c != 32767) break;
    }
  };
  while (pos < n) {
    if (!literal_only) {
      if (size_t same = runLength(pos, run); same > 0) {
        w.bit(1), w.bit(1);
        emitRun(same);
        pos += same;
        continue;
      }
      if (size_t same = runLength(pos + 1, data[pos]); pos + 1 < n && same > 0) {
        w.bit(1), w.bit(0);
        run = data[pos];
        w.byte(run);
        emitRun(same);
        pos += 1 + same;
        continue;
      }
    }
    w.bit(0);
    w.byte(at(pos));
    w.byte(at(pos + 1));
    run = at(pos + 1);
    pos += 2;
  }
  return out;
}

std::string EncodeLZP1(Bytes input, bool literal_only) {
  std::vector<uint8_t> data(input.begin(), input.end());
  if (data.size() < 4) data.resize(4, 0);
  const size_t n = data.size();
  std::string out;
  putBE32(out, static_cast<uint32_t>(n));
  out.append(reinterpret_cast<const char*>(data.data()), 4);
  BitWriter w(out);
  std::vector<uint32_t> table(65536, 0);
  // The decoder's output equals data as far as it goes; the extra byte of an
  // odd tail is appended here so hashes stay in step.
  auto literal = [&](size_t& o) {
    table[lzpHash(data, o)] = static_cast<uint32_t>(o);
    w.byte(data[o]);
    ++o;
  };
  auto emitMatch = [&](size_t len) {
    w.length(len);
    if (len < 12) return;
    size_t rest = len - 12;
    while (rest >= 255) {
      w.byte(255);
      rest -= 255;
    }
    w.byte(static_cast<uint8_t>(rest));
  };
  // The decoder starts a token only while input is left, so the last token
  // must read a byte: a literal, a count byte, or a control byte (its eighth
  // bit). Matches are trimmed to leave a final two-literal token otherwise.
  auto matchReadsByte = [&](size_t len) {
    int bits = 2 + (len == 1 ? 1 : len <= 4 ? 3 : 6);
    return len >= 12 || w.used() + bits >= 8;
  };
  size_t o = 4;
  while (o < n) {
    const size_t r = n - o;
    uint32_t h = lzpHash(data, o);
    size_t p = table[h];
    if (!literal_only) {
      size_t len = 0;
      while (o + len < n && data[p + len] == data[o + len]) ++len;
      if (len > 0 && r - len == 1) --len;
      if (len == r && !matchReadsByte(len)) len = r >= 2 ? r - 2 : 0;
      if (len > 0) {
        w.bit(1), w.bit(1);
        table[h] = static_cast<uint32_t>(o);
        emitMatch(len);
        o += len;
        continue;
      }
    }
    if (r >= 2) {
      w.bit(0);
      literal(o);
      literal(o);
      continue;
    }
    // One byte left.
    if (data[p] == data[o] && matchReadsByte(1)) {
      w.bit(1), w.bit(1);
      table[h] = static_cast<uint32_t>(o);
      w.length(1);
      ++o;
      continue;
    }
    w.bit(1), w.bit(0);
    literal(o);
    w.length(1);
  }
  return out;
}

std::string ZlibCompress(Bytes data, int level) {
  uLongf len = compressBound(static_cast<uLong>(data.size()));
  std::string out(len, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &len, data.data(), static_cast<uLong>(data.size()), level) !=
      Z_OK) {
    throw std::runtime_error("zlib compress failed");
  }
  out.resize(len);
  return out;
}

}  // namespace quote::testing
