#include "internal/codec/gbk.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "internal/support/text.h"

namespace quote::codec {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

bool isLead(uint8_t b) { return b >= 0x81 && b <= 0xFE; }
bool isTrail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE); }

// Length of the leading run of bytes below 0x80.
size_t asciiPrefix(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i + 8 <= n) {
    uint64_t w = LoadLE<uint64_t>(p + i);
    if (w & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

std::string hexCode(uint32_t cp) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  int shift = 12;
  while (shift < 28 && (cp >> (shift + 4)) != 0) shift += 4;
  for (; shift >= 0; shift -= 4) s.push_back(kDigits[(cp >> shift) & 0xF]);
  return s;
}

// A process-wide pool of iconv converters of one direction. Never destroyed, so
// a conversion on a late thread never meets a torn-down pool.
class ConverterPool {
 public:
  ConverterPool(const char* to, const char* from) : to_(to), from_(from) {}

  // Returns (iconv_t)-1 with errno set when no converter can be opened.
  iconv_t take() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        iconv_t cd = free_.back();
        free_.pop_back();
        return cd;
      }
    }
    return iconv_open(to_, from_);
  }

  void give(iconv_t cd) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset shift state
    std::lock_guard lock(mu_);
    free_.push_back(cd);
  }

 private:
  const char* to_;
  const char* from_;
  std::mutex mu_;
  std::vector<iconv_t> free_;
};

ConverterPool& encoders() {
  static auto* pool = new ConverterPool("GBK", "UTF-8");
  return *pool;
}

ConverterPool& decoders() {
  static auto* pool = new ConverterPool("UTF-8", "GBK");
  return *pool;
}

class Lease {
 public:
  explicit Lease(ConverterPool& pool) : pool_(pool), cd_(pool.take()) {}
  ~Lease() {
    if (ok()) pool_.give(cd_);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  ConverterPool& pool_;
  iconv_t cd_;
};

Error converterUnavailable(int err) {
  return Error::New(std::string("gbk: converter unavailable: ") + std::strerror(err));
}

// Decodes in[0, n) into out (which has room for 3 bytes per input byte; no
// single GBK byte or pair needs more). ASCII runs are copied without the
// converter. Returns the bytes written.
size_t decodeInto(iconv_t cd, const uint8_t* in, size_t n, char* out, bool keep_nul) {
  char* w = out;
  size_t i = 0;
  while (i < n) {
    size_t run = asciiPrefix(in + i, n - i);
    if (run > 0) {
      if (keep_nul || std::memchr(in + i, 0, run) == nullptr) {
        std::memcpy(w, in + i, run);
        w += run;
      } else {
        for (size_t k = 0; k < run; ++k) {
          if (in[i + k] != 0) *w++ = static_cast<char>(in[i + k]);
        }
      }
      i += run;
      if (i == n) break;
    }
    // A non-ASCII segment ends on a character boundary: a lead byte takes the
    // next byte with it when that byte is a trail, even an ASCII-range one.
    size_t j = i;
    while (j < n && in[j] >= 0x80) j += (isLead(in[j]) && j + 1 < n && isTrail(in[j + 1])) ? 2 : 1;
    char* src = reinterpret_cast<char*>(const_cast<uint8_t*>(in + i));
    size_t src_left = j - i;
    size_t dst_left = static_cast<size_t>(3) * src_left;
    while (src_left > 0) {
      if (iconv(cd, &src, &src_left, &w, &dst_left) != static_cast<size_t>(-1)) break;
      if (errno == E2BIG) break;  // cannot happen with the room reserved; never overrun
      // Invalid or unmapped: one U+FFFD for the pair when the structure is a
      // pair, else for the single byte, then carry on after it.
      const auto* p = reinterpret_cast<const uint8_t*>(src);
      size_t skip = (src_left >= 2 && isLead(p[0]) && isTrail(p[1])) ? 2 : 1;
      std::memcpy(w, kReplacement, 3);
      w += 3;
      dst_left -= 3;  // room stays >= 3 per unread byte: U+FFFD takes 3 for 1 or 2 bytes read
      src += skip;
      src_left -= skip;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    i = j;
  }
  return static_cast<size_t>(w - out);
}

Result<std::string> decode(iconv_t cd, Bytes gbk, bool keep_nul) {
  std::string out;
  out.resize_and_overwrite(gbk.size() * 3, [&](char* buf, size_t) {
    return decodeInto(cd, gbk.data(), gbk.size(), buf, keep_nul);
  });
  return out;
}

}  // namespace

Result<std::string> EncodeUTF8ToGBK(std::string_view utf8) {
  const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
  if (asciiPrefix(p, utf8.size()) == utf8.size()) return std::string(utf8);
  Lease cd(encoders());
  if (!cd.ok()) return converterUnavailable(errno);
  // GBK never takes more bytes than the UTF-8 form of the same character.
  std::string out(utf8.size(), '\0');
  char* src = const_cast<char*>(utf8.data());
  size_t src_left = utf8.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  if (iconv(cd.get(), &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) {
    int err = errno;
    size_t at = utf8.size() - src_left;
    size_t len = 0;
    char32_t cp = DecodeRune(utf8, at, &len);
    if (err == EILSEQ && !(cp == 0xFFFD && len == 1)) {
      return Error::New("gbk: character U+" + hexCode(cp) + " has no GBK encoding");
    }
    if (err == EILSEQ || err == EINVAL) return Error::New("gbk: invalid UTF-8 at byte " + std::to_string(at));
    return Error::New(std::string("gbk: encoding failed: ") + std::strerror(err));
  }
  out.resize(out.size() - dst_left);
  return out;
}

std::string DecodeGBKToUTF8String(Bytes gbk) {
  if (gbk.empty()) return {};
  size_t run = asciiPrefix(gbk.data(), gbk.size());
  if (run == gbk.size()) {
    std::string out;
    out.resize_and_overwrite(gbk.size(), [&](char* buf, size_t) {
      size_t w = 0;
      for (uint8_t b : gbk) {
        buf[w] = static_cast<char>(b);
        w += b != 0;
      }
      return w;
    });
    return out;
  }
  Lease cd(decoders());
  if (!cd.ok()) return {};
  auto out = decode(cd.get(), gbk, false);
  return out ? std::move(*out) : std::string();
}

Result<std::string> DecodeGBKToUTF8Transform(Bytes gbk) {
  if (gbk.empty()) return std::string();
  Lease cd(decoders());
  if (!cd.ok()) return converterUnavailable(errno);
  return decode(cd.get(), gbk, true);
}

}  // namespace quote::codec
