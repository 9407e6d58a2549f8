// Plain bit-by-bit, byte-by-byte decoders written straight from the formats,
// without fast paths: the fuzz targets compare the real decoders against them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quote::fuzzref {

// Reads four bytes as a big-endian value, so 00 00 01 02 gives 258; both callers check the length
// first, so at least four bytes are there.
inline uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// unzip3 from offset 0; nullopt on any failure.
inline std::optional<std::string> unzip3(const uint8_t* in, size_t n) {
  // Six bytes cover the size, the first control byte and the first output byte, all of which are
  // read before any other check.
  if (n < 6) return std::nullopt;
  uint64_t N = be32(in);
  if (N + 1 > 67'108'864) return std::nullopt;
  // One byte beyond N is allocated, so a two-byte literal that starts at N-1 still fits.
  std::string out(N + 1, '\0');
  size_t ip = 4, pos = 0;
  unsigned ctrl = in[ip++];
  int left = 8;
  uint8_t run = in[ip++];
  out[pos++] = static_cast<char>(run);
  bool bad = false;
  // Gives control bits from the high end down and loads the next control byte as soon as the
  // eighth bit is taken, so input that ends right there sets bad even if no further bit was
  // needed.
  auto bit = [&]() -> unsigned {
    unsigned b = (ctrl >> 7) & 1;
    ctrl = (ctrl << 1) & 0xFF;
    if (--left == 0) {
      if (ip >= n) {
        bad = true;
        return 0;
      }
      ctrl = in[ip++];
      left = 8;
    }
    return b;
  };
  // Repeats the current run byte k times and sets bad rather than writing past the buffer.
  auto put = [&](uint64_t k) {
    for (uint64_t i = 0; i < k && !bad; ++i) {
      if (pos >= out.size()) {
        bad = true;
        return;
      }
      out[pos++] = static_cast<char>(run);
    }
  };
  // A 0 bit gives two literal bytes, and the second becomes the run byte; a 1 bit starts a run
  // whose length is built up from further bits.
  while (pos < N && !bad) {
    if (bit() == 0) {
      if (bad || n - ip < 2) return std::nullopt;
      out[pos++] = static_cast<char>(in[ip++]);
      run = in[ip++];
      out[pos++] = static_cast<char>(run);
      continue;
    }
    unsigned flag = bit();
    if (bad) break;
    if (flag == 0) {
      if (ip >= n) return std::nullopt;
      run = in[ip++];
      out[pos++] = static_cast<char>(run);
    }
    put(1);
    if (bad || bit() == 0) continue;
    put(1);
    if (bad) break;
    if (bit() == 0) {
      if (bit() == 1) put(1);
      continue;
    }
    put(2);
    if (bad || bit() == 0) continue;
    put(1);
    if (bad) break;
    unsigned d = bit();
    if (bad) break;
    if (d == 1) put(4);
    // f is read only if reading e did not fail.
    unsigned e = bit(), f = bad ? 0 : bit();
    put(2 * e + f);
    if (bad || d == 0 || e == 0 || f == 0) continue;
    // A byte above 0x7F joins the next byte into a 15-bit count, so 0x81 0x02 gives 258; a count
    // of 32767 is followed by another count.
    for (;;) {
      if (ip >= n) return std::nullopt;
      uint64_t c = in[ip++];
      if (c > 0x7F) {
        if (ip >= n) return std::nullopt;
        c = (c - 0x80) * 256 + in[ip++];
      }
      put(c);
      if (bad || c != 32767) break;
    }
  }
  // Every input byte must be used up.
  if (bad || ip != n) return std::nullopt;
  return out;
}

// LZP1; nullopt on any failure. The output grows as written, so a large
// declared size costs nothing up front.
inline std::optional<std::string> lzp1(const uint8_t* in, size_t n) {
  if (n < 9 || n > 67'108'864) return std::nullopt;
  uint64_t cap = uint64_t{be32(in)} + 8;
  if (cap > 67'108'864) return std::nullopt;
  // The four bytes after the size are copied as they are, so h() always has three earlier bytes to
  // read.
  std::string out(reinterpret_cast<const char*>(in + 4), 4);
  std::unordered_map<uint32_t, size_t> table;  // absent entries read as 0
  unsigned ctrl = in[8];
  int left = 8;
  size_t ip = 9;
  // Past the end of the input no control byte is loaded, so the shifted-out zeros come back as 0
  // bits.
  auto bit = [&]() -> unsigned {
    unsigned b = (ctrl >> 7) & 1;
    ctrl = (ctrl << 1) & 0xFF;
    if (--left == 0) {
      left = 8;
      if (ip < n) ctrl = in[ip++];
    }
    return b;
  };
  // Mixes the last three output bytes into 16 bits; with 1, 2, 3 as the last three it gives 3 ^
  // 256 ^ 2048 = 2307.
  auto h = [&]() {
    size_t o = out.size();
    auto at = [&](size_t i) { return uint32_t{static_cast<uint8_t>(out[i])}; };
    return (at(o - 1) ^ (at(o - 2) << 7) ^ (at(o - 3) << 11)) & 0xFFFF;
  };
  auto literal = [&]() -> bool {
    if (ip >= n || out.size() >= cap) return false;
    table[h()] = out.size();
    out.push_back(static_cast<char>(in[ip++]));
    return true;
  };
  while (ip < n) {
    if (bit() == 0) {
      if (!literal() || !literal()) return std::nullopt;
      continue;
    }
    if (bit() == 0 && !literal()) return std::nullopt;
    // h() is the same on both lines because the output does not change between them.
    size_t p = table[h()];  // inserts 0 when absent
    table[h()] = out.size();
    uint64_t len;
    // Codes: 0 is 1; 10x is 2 or 3; 110 is 4; 1110xy is 5 to 8; 1111xy is 9 to 12, and 12 goes on
    // adding bytes up to and including the first one below 255.
    if (bit() == 0) {
      len = 1;
    } else if (bit() == 0) {
      len = 2 + bit();
    } else if (bit() == 0) {
      len = 4;
    } else if (bit() == 0) {
      len = 5 + 2 * bit();
      len += bit();
    } else {
      len = 9 + 2 * bit();
      len += bit();
      if (len == 12) {
        for (;;) {
          if (ip >= n) return std::nullopt;
          uint8_t c = in[ip++];
          len += c;
          if (len > cap) return std::nullopt;  // more than can fit: stop summing
          if (c != 255) break;
        }
      }
    }
    // p is a length the output had earlier, so each out[p + i] is a byte already written, even
    // when the match overlaps its own output.
    for (uint64_t i = 0; i < len; ++i) {
      if (out.size() >= cap) return std::nullopt;
      char c = out[p + i];
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace quote::fuzzref
