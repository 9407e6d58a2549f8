#include "internal/codec/gbk.h"

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "internal/support/budget.h"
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

constexpr size_t kMaxKeptConverters = 8;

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

  // Past kMaxKeptConverters (as many as conversions ran at once) the converter
  // is closed: each holds some tens of KiB of conversion buffers.
  void give(iconv_t cd) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset shift state
    {
      std::lock_guard lock(mu_);
      if (free_.size() < kMaxKeptConverters) {
        free_.push_back(cd);
        return;
      }
    }
    iconv_close(cd);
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

// Length of the leading run of bytes of 0x80 and above.
size_t nonASCIIPrefix(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i + 8 <= n) {
    uint64_t ascii = ~LoadLE<uint64_t>(p + i) & 0x8080808080808080ULL;
    if (ascii != 0) return i + static_cast<size_t>(std::countr_zero(ascii)) / 8;
    i += 8;
  }
  while (i < n && p[i] >= 0x80) ++i;
  return i;
}

// Appends ASCII bytes, dropping NUL unless asked to keep it.
void appendASCII(std::string& out, size_t& w, const uint8_t* p, size_t n, bool keep_nul) {
  const char* s = reinterpret_cast<const char*>(p);
  if (keep_nul) {
    std::memcpy(out.data() + w, s, n);
    w += n;
    return;
  }
  while (n > 0) {
    const void* nul = std::memchr(s, 0, n);
    size_t k = nul == nullptr ? n : static_cast<size_t>(static_cast<const char*>(nul) - s);
    std::memcpy(out.data() + w, s, k);
    w += k;
    if (nul == nullptr) break;
    s += k + 1;
    n -= k + 1;
  }
}

// Decodes GBK to UTF-8. ASCII runs are copied directly; each run of bytes at
// or above 0x80 goes to the converter in parts of at most kConvertBytes (a
// round each), extended across the next byte when a pair straddles a part's
// end. Every invalid sequence becomes one U+FFFD: a lead with its trail when
// both are in range (an unmapped pair), else the single byte.
// Every round takes steps of the call's budget: a step for each run and each
// converter call, one for every kBytesPerStep bytes of an ASCII run and one for
// every kConvertBytesPerStep bytes the converter takes (a text of bytes that do
// not decode takes one converter call a byte; a long run of characters a call
// per part). The steps are drawn a window at a time, once
// kWindowSteps of them are taken and at the end: as many as a draw per call
// would make, without one per call. How they are drawn is the caller's: see
// WindowSteps.
constexpr size_t kWindowSteps = 64;
// Bytes one converter call takes at most: a long run of characters looks at
// the deadline as it goes.
constexpr size_t kConvertBytes = 16 * 1024;
// A byte of characters takes the converter some fifty times as long as a
// copy takes over a byte: a step for every 16 (a look at the deadline every
// 64 KiB, a millisecond or two).
constexpr size_t kConvertBytesPerStep = 16;

// How a decode draws its steps: kStops ends the decode at the call's deadline
// (its error in *stopped); kDefers adds them to the call's count without
// looking, so the caller's next draw looks at the deadline (a field's short
// text, whose decode cannot fail).
enum class Drawing { kStops, kDefers };

class WindowSteps {
 public:
  WindowSteps(Drawing drawing, Status* stopped) : drawing_(drawing), stopped_(stopped) {}
  ~WindowSteps() {
    if (drawing_ == Drawing::kDefers) budget::detail::state().steps += pending_;
  }
  WindowSteps(const WindowSteps&) = delete;
  WindowSteps& operator=(const WindowSteps&) = delete;
  // n steps more, drawn with the window.
  void Add(size_t n) { pending_ += n; }
  // The window drawn once it is full: false once the call has ended (its
  // error is then in *stopped).
  bool Check() { return pending_ < kWindowSteps || Draw(); }
  bool Draw() {
    if (drawing_ == Drawing::kDefers) return true;
    Status s = local_.Steps(std::exchange(pending_, 0));
    if (s) [[likely]] return true;
    *stopped_ = std::move(s);
    return false;
  }

 private:
  Drawing drawing_;
  Status* stopped_;
  budget::Local local_;
  size_t pending_ = 0;
};

std::string decode(iconv_t cd, Bytes gbk, bool keep_nul, WindowSteps& steps) {
  const uint8_t* in = gbk.data();
  const size_t n = gbk.size();
  std::string out;
  size_t w = 0;
  // CJK text takes 3 UTF-8 bytes per 2 GBK bytes; grow on demand past that.
  auto reserve = [&](size_t need) {
    if (out.size() - w >= need) return;
    size_t next = std::max(out.size() + out.size() / 2, w + need);
    ResizeForOverwrite(out, next);
  };
  reserve(n + n / 2 + 16);
  bool stopped = false;
  size_t i = 0;
  while (i < n && !stopped) {
    // A round: a run of ASCII bytes and the run of others after it.
    size_t run = asciiPrefix(in + i, n - i);
    steps.Add(1 + run / budget::kBytesPerStep);
    if (run > 0) {
      reserve(run);
      appendASCII(out, w, in + i, run, keep_nul);
      i += run;
      if (i == n) break;
    }
    if (!steps.Check()) {
      stopped = true;
      break;
    }
    size_t j = i + nonASCIIPrefix(in + i, std::min(n - i, kConvertBytes));
    char* src = reinterpret_cast<char*>(const_cast<uint8_t*>(in + i));
    size_t src_left = j - i;
    while (src_left > 0) {
      reserve(4);
      const size_t part = std::min(src_left, kConvertBytes);
      size_t part_left = part;
      char* dst = out.data() + w;
      size_t room = out.size() - w;
      size_t rc = iconv(cd, &src, &part_left, &dst, &room);
      w = static_cast<size_t>(dst - out.data());
      src_left -= part - part_left;
      const int err = errno;
      steps.Add(1 + (part - part_left) / kConvertBytesPerStep);
      if (!steps.Check()) {
        stopped = true;
        break;
      }
      if (rc != static_cast<size_t>(-1)) continue;  // the part is converted
      if (err == E2BIG) {
        reserve(src_left * 2 + 16);
        continue;
      }
      if (err == EINVAL && part_left < src_left) {
        // The part ends inside a character: the next part starts with it.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        continue;
      }
      const auto* p = reinterpret_cast<const uint8_t*>(src);
      if (src_left == 1 && isLead(p[0]) && j < n && isTrail(in[j])) {
        // The lead's trail is the byte after the part (an ASCII-range byte
        // after the run, or the run going on): carry on with the pair and the
        // part's worth of non-ASCII bytes after it.
        j += 1 + nonASCIIPrefix(in + j + 1, std::min(n - j - 1, kConvertBytes));
        src_left = static_cast<size_t>(in + j - p);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        continue;
      }
      size_t skip = (src_left >= 2 && isLead(p[0]) && isTrail(p[1])) ? 2 : 1;
      reserve(3);
      std::memcpy(out.data() + w, kReplacement, 3);
      w += 3;
      src += skip;
      src_left -= skip;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    i = j;
  }
  // The steps of the last window, unless the call ended in one.
  if (!stopped) steps.Draw();
  out.resize(w);
  return out;
}

// The ASCII text as it is, NUL bytes dropped; its steps drawn at once.
std::string asciiText(Bytes b, WindowSteps& steps) {
  steps.Add(1 + b.size() / budget::kBytesPerStep);
  std::string out;
  size_t w = 0;
  ResizeForOverwrite(out, b.size());
  appendASCII(out, w, b.data(), b.size(), false);
  out.resize(w);
  return out;
}

}  // namespace

Result<std::string> EncodeUTF8ToGBK(std::string_view utf8) {
  const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
  const size_t ascii = asciiPrefix(p, utf8.size());
  if (ascii == utf8.size()) return std::string(utf8);
  Lease cd(encoders());
  if (!cd.ok()) return converterUnavailable(errno);
  // GBK never takes more bytes than the UTF-8 form of a character; growth on
  // E2BIG is only a safety net.
  std::string out;
  ResizeForOverwrite(out, utf8.size());
  std::memcpy(out.data(), utf8.data(), ascii);
  size_t w = ascii;
  char* src = const_cast<char*>(utf8.data()) + ascii;
  size_t src_left = utf8.size() - ascii;
  for (;;) {
    char* dst = out.data() + w;
    size_t dst_left = out.size() - w;
    size_t rc = iconv(cd.get(), &src, &src_left, &dst, &dst_left);
    w = static_cast<size_t>(dst - out.data());
    if (rc != static_cast<size_t>(-1)) break;
    int err = errno;
    if (err == E2BIG) {
      ResizeForOverwrite(out, out.size() * 2 + 16);
      continue;
    }
    size_t at = utf8.size() - src_left;
    size_t len = 0;
    char32_t cp = DecodeRune(utf8, at, &len);
    if (err == EILSEQ && !(cp == 0xFFFD && len == 1)) {
      return Error::New("gbk: character U+" + hexCode(cp) + " has no GBK encoding");
    }
    if (err == EILSEQ || err == EINVAL) return Error::New("gbk: invalid UTF-8 at byte " + std::to_string(at));
    return Error::New(std::string("gbk: encoding failed: ") + std::strerror(err));
  }
  out.resize(w);
  return out;
}

std::string DecodeGBKToUTF8String(Bytes gbk) {
  if (gbk.empty()) return {};
  WindowSteps steps(Drawing::kDefers, nullptr);
  if (asciiPrefix(gbk.data(), gbk.size()) == gbk.size()) return asciiText(gbk, steps);
  Lease cd(decoders());
  if (!cd.ok()) return {};
  return decode(cd.get(), gbk, false, steps);
}

Result<std::string> DecodeGBKToUTF8Text(Bytes gbk) {
  if (gbk.empty()) return std::string();
  Status stopped;
  std::string out;
  {
    WindowSteps steps(Drawing::kStops, &stopped);
    if (asciiPrefix(gbk.data(), gbk.size()) == gbk.size()) {
      out = asciiText(gbk, steps);
      steps.Draw();
    } else {
      Lease cd(decoders());
      if (!cd.ok()) return converterUnavailable(errno);
      out = decode(cd.get(), gbk, false, steps);
    }
  }
  if (!stopped) return stopped.error();
  return out;
}

Result<std::string> DecodeGBKToUTF8Transform(Bytes gbk) {
  if (gbk.empty()) return std::string();
  Lease cd(decoders());
  if (!cd.ok()) return converterUnavailable(errno);
  Status stopped;
  std::string out;
  {
    WindowSteps steps(Drawing::kStops, &stopped);
    out = decode(cd.get(), gbk, true, steps);
  }
  if (!stopped) return stopped.error();
  return out;
}

}  // namespace quote::codec
