#include "internal/support/json_reader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <memory_resource>
#include <new>
#include <set>
#include <type_traits>
#include <utility>

#include "internal/support/text.h"

namespace quote::json {

// The slot storage of the last large document, kept for the next one: a
// repeated large reply then records its ends in pages that are already mapped
// (and freeing it does not make the allocator trim its heap every time).
namespace {

struct KeptSlots {
  std::mutex mu;
  uint32_t* p = nullptr;
  size_t cap = 0;
};

void releaseKeptSlots();

KeptSlots& keptSlots() {
  static KeptSlots* k = [] {
    keptvectors::detail::registerPool(&releaseKeptSlots);  // `_close` frees it
    return new KeptSlots();  // never destroyed: documents may be read during exit
  }();
  return *k;
}

void releaseKeptSlots() {
  KeptSlots& k = keptSlots();
  std::lock_guard lock(k.mu);
  std::free(k.p);
  keptvectors::detail::Unkeep(k.cap * sizeof(uint32_t));
  k.p = nullptr;
  k.cap = 0;
}

// The kept storage when it holds at least `need` slots (its capacity in *cap).
uint32_t* takeKeptSlots(size_t need, size_t* cap) {
  KeptSlots& k = keptSlots();
  std::lock_guard lock(k.mu);
  if (k.p == nullptr || k.cap < need) return nullptr;
  *cap = std::exchange(k.cap, 0);
  keptvectors::detail::Unkeep(*cap * sizeof(uint32_t));
  return std::exchange(k.p, nullptr);
}

// Keeps storage of `cap` slots when it is large, larger than what is kept and
// within the kept lists' byte count (which it shares).
void keepSlots(uint32_t* p, size_t cap) {
  if (cap * sizeof(uint32_t) >= keptvectors::kMinKeptBytes) {
    KeptSlots& k = keptSlots();
    std::lock_guard lock(k.mu);
    // The larger storage replaces the kept one (freed below): only the
    // difference is added to the count.
    if ((k.p == nullptr || k.cap < cap) && keptvectors::detail::Keep((cap - k.cap) * sizeof(uint32_t))) {
      std::swap(k.p, p);
      std::swap(k.cap, cap);
    }
  }
  std::free(p);
}

}  // namespace

// Value ends of one document, one slot per value in document order: a text,
// number or literal has one slot, the offset just past it (a text that holds an
// escape also has kEscaped set); an array or object has two, its end offset
// and the slot that follows its last descendant, its children's slots coming
// right after; each member name has one slot, before its value's.
struct ValueEnds {
  // A growing array of slots; small documents need no allocation of their own.
  class Slots {
   public:
    Slots() = default;
    Slots(const Slots&) = delete;
    Slots& operator=(const Slots&) = delete;
    ~Slots() {
      if (p_ != inline_) keepSlots(p_, cap_);
    }
    size_t size() const { return n_; }
    uint32_t operator[](size_t i) const { return p_[i]; }
    uint32_t& operator[](size_t i) { return p_[i]; }
    void push_back(uint32_t v) {
      if (n_ == cap_) grow(cap_ * 2);
      p_[n_++] = v;
    }
    void reserve(size_t n) {
      if (n > cap_) grow(n);
    }

   private:
    void grow(size_t cap) {
      if (p_ == inline_) {
        size_t kept = 0;
        if (uint32_t* k = takeKeptSlots(cap, &kept)) {
          std::memcpy(k, inline_, n_ * sizeof(uint32_t));
          p_ = k;
          cap_ = kept;
          return;
        }
      }
      void* p = p_ == inline_ ? std::malloc(cap * sizeof(uint32_t)) : std::realloc(p_, cap * sizeof(uint32_t));
      if (p == nullptr) throw std::bad_alloc();
      if (p_ == inline_) std::memcpy(p, inline_, n_ * sizeof(uint32_t));
      p_ = static_cast<uint32_t*>(p);
      cap_ = cap;
    }
    uint32_t inline_[30];
    uint32_t* p_ = inline_;
    size_t n_ = 0;
    size_t cap_ = std::size(inline_);
  };

  const char* base = nullptr;  // the document's first byte
  size_t size = 0;
  Slots slots;
};

namespace {

constexpr uint32_t kEscaped = uint32_t{1} << 31;
constexpr uint32_t kOffset = kEscaped - 1;
// Larger documents are checked the same way but without recorded ends (their
// offsets would not fit a slot); their children are found by scanning.
constexpr size_t kMaxRecordedSize = kOffset;

using Byte = unsigned char;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Inlined into the reader's loop, which calls it between any two tokens.
[[gnu::always_inline]] inline size_t SkipBlanks(const Byte* b, size_t n, size_t p) {
  if (p < n && b[p] > ' ') [[likely]] return p;  // the usual case: no blank at all
  while (p < n && IsBlank(static_cast<char>(b[p]))) ++p;
  return p;
}

int HexValue(Byte c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the four hex digits at b[p], or -1.
int32_t Hex4(const Byte* b, size_t n, size_t p) {
  if (p + 4 > n) return -1;
  int32_t unit = 0;
  for (size_t k = p; k < p + 4; ++k) {
    int h = HexValue(b[k]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

// Length of the well-formed UTF-8 sequence at b[p] (a byte >= 0x80), or 0.
[[gnu::always_inline]] inline size_t SequenceLength(const Byte* b, size_t n, size_t p) {
  Byte c = b[p];
  auto cont = [&](size_t k) { return p + k < n && (b[p + k] & 0xC0) == 0x80; };
  if (c < 0xC2) return 0;
  if (c < 0xE0) return cont(1) ? 2 : 0;
  if (c < 0xF0) {
    if (!cont(1) || !cont(2)) return 0;
    Byte c1 = b[p + 1];
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F)) return 0;
    return 3;
  }
  if (c < 0xF5) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    Byte c1 = b[p + 1];
    if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F)) return 0;
    return 4;
  }
  return 0;
}

// True when any of the 8 bytes ends a plain ASCII run inside a text: a
// quote, a backslash, a control character or a byte >= 0x80.
bool EndsPlainRun(uint64_t w) {
  constexpr uint64_t k01 = 0x0101010101010101ULL;
  constexpr uint64_t k80 = 0x8080808080808080ULL;
  auto hasZero = [](uint64_t x) { return (x - k01) & ~x & k80; };
  uint64_t below20 = (w - k01 * 0x20) & ~w & k80;
  return ((w & k80) | hasZero(w ^ (k01 * '"')) | hasZero(w ^ (k01 * '\\')) | below20) != 0;
}

// Text readers write what they decode to a sink: runs of bytes as written and
// the code points of escapes.
struct NoText {
  void Run(const Byte*, size_t) {}
  void Escape(char32_t) {}
};

struct TextOut {
  std::string& out;
  void Run(const Byte* p, size_t n) { out.append(reinterpret_cast<const char*>(p), n); }
  void Escape(char32_t cp) { AppendRune(out, cp); }
};

// Bytes of one text read between two draws of their steps: a long text
// looks at the deadline as it is read (about once a MiB), and a text
// shorter than this never draws.
constexpr size_t kTextChunk = size_t{64} << 10;

// Draws the steps of a long text's bytes; false stops the read.
struct TextDraw {
  Status stopped;
  bool operator()(size_t bytes) {
    stopped = budget::StepBytes(bytes);
    return stopped.has_value();
  }
};
// For a second read of a text whose steps are already drawn.
struct NoDraw {
  bool operator()(size_t) { return true; }
};

// Reads a text from just past its opening quote to just past its closing
// one, checking escapes and UTF-8 as it goes. An escaped surrogate without
// its partner reads as U+FFFD, so every decoded text is valid UTF-8. Each
// kTextChunk bytes read are drawn (draw(bytes)) before the next are; when
// the draw says no, the read fails.
template <typename Sink, typename Draw>
bool ReadText(const Byte* b, size_t n, size_t& pos, Sink& sink, bool& escaped, Draw& draw) {
  size_t p = pos;
  size_t run = p;  // start of the bytes not yet given to the sink
  // The end of the bytes read before the next draw: the document's end for
  // a short text, so its loops test no more than they would without draws.
  size_t stop = n - p > kTextChunk ? p + kTextChunk : n;
  for (;;) {
    while (p + 8 <= stop) {
      uint64_t w;
      std::memcpy(&w, b + p, 8);
      if (EndsPlainRun(w)) break;
      p += 8;
    }
    if (p >= stop) [[unlikely]] {
      if (p >= n) return false;
      if (!draw(p - (stop - kTextChunk))) return false;
      stop = n - p > kTextChunk ? p + kTextChunk : n;
      continue;
    }
    Byte c = b[p];
    if (c >= 0x80) {
      do {
        size_t len = SequenceLength(b, n, p);
        if (len == 0) return false;
        p += len;
      } while (p < stop && b[p] >= 0x80);
      continue;
    }
    if (c == '"') {
      sink.Run(b + run, p - run);
      pos = p + 1;
      return true;
    }
    if (c == '\\') {
      sink.Run(b + run, p - run);
      escaped = true;
      if (p + 1 >= n) return false;
      char32_t cp;
      size_t len = 2;
      switch (b[p + 1]) {
        case '"': cp = '"'; break;
        case '\\': cp = '\\'; break;
        case '/': cp = '/'; break;
        case 'b': cp = '\b'; break;
        case 'f': cp = '\f'; break;
        case 'n': cp = '\n'; break;
        case 'r': cp = '\r'; break;
        case 't': cp = '\t'; break;
        case 'u': {
          int32_t unit = Hex4(b, n, p + 2);
          if (unit < 0) return false;
          len = 6;
          cp = static_cast<char32_t>(unit);
          if (unit >= 0xD800 && unit <= 0xDFFF) {
            cp = 0xFFFD;
            int32_t low = unit <= 0xDBFF && p + 8 <= n && b[p + 6] == '\\' && b[p + 7] == 'u' ? Hex4(b, n, p + 8) : -1;
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
              len = 12;
            }
          }
          break;
        }
        default: return false;
      }
      sink.Escape(cp);
      p += len;
      run = p;
      continue;
    }
    if (c < 0x20) return false;
    ++p;
  }
}

// The number of ASCII digits the 8 bytes (in memory order) start with.
size_t LeadingDigits(uint64_t w) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  // Non-zero exactly in the bytes that are not digits: a high nibble other
  // than 3, or a low nibble above 9 (no carry crosses a byte).
  const uint64_t other = ((w ^ 0x3030303030303030ULL) & 0xF0F0F0F0F0F0F0F0ULL) |
                         (((w & 0x0F0F0F0F0F0F0F0FULL) + 0x0606060606060606ULL) & 0x1010101010101010ULL);
  const uint64_t marks = (((other & kLow7) + kLow7) | other) & 0x8080808080808080ULL;
  if (marks == 0) return 8;
  if constexpr (std::endian::native == std::endian::little) return static_cast<size_t>(std::countr_zero(marks)) / 8;
  return static_cast<size_t>(std::countl_zero(marks)) / 8;
}

size_t SkipDigits(const Byte* b, size_t n, size_t p) {
  while (p + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, b + p, 8);
    const size_t k = LeadingDigits(w);
    p += k;
    if (k < 8) return p;
  }
  while (p < n && b[p] >= '0' && b[p] <= '9') ++p;
  return p;
}

// Reads a number starting at b[pos] and leaves pos just past it.
bool ReadNumber(const Byte* b, size_t n, size_t& pos) {
  size_t p = pos;
  auto digit = [&]() { return p < n && b[p] >= '0' && b[p] <= '9'; };
  if (b[p] == '-') ++p;
  if (p < n && b[p] == '0') {
    ++p;
  } else if (digit()) {
    p = SkipDigits(b, n, p + 1);
  } else {
    return false;
  }
  if (p < n && b[p] == '.') {
    ++p;
    if (!digit()) return false;
    p = SkipDigits(b, n, p + 1);
  }
  if (p < n && (b[p] == 'e' || b[p] == 'E')) {
    ++p;
    if (p < n && (b[p] == '+' || b[p] == '-')) ++p;
    if (!digit()) return false;
    p = SkipDigits(b, n, p);
  }
  pos = p;
  return true;
}

bool ValidName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// A quick hash of a member name, worked out once when the name is first
// compared: the repeat scan compares it before any text, and the name tables
// place by it. Names made to collide only cost probes, which the tables bound.
inline uint64_t NameHash(const char* p, size_t n) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15u;
  auto load8 = [](const char* q) {
    uint64_t v;
    std::memcpy(&v, q, 8);
    return v;
  };
  auto load4 = [](const char* q) {
    uint32_t v;
    std::memcpy(&v, q, 4);
    return uint64_t{v};
  };
  uint64_t h = n * kMul;
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) h = (h ^ load8(p + i)) * kMul;
    h = (h ^ load8(p + n - 8)) * kMul;
  } else if (n >= 4) {
    h = (h ^ (load4(p) | (load4(p + n - 4) << 32))) * kMul;
  } else if (n > 0) {
    const auto b = [&](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
    h = (h ^ (b(0) | (b(n / 2) << 8) | (b(n - 1) << 16))) * kMul;
  }
  return h ^ (h >> 32);
}

// One of 128 bits for a member name, from its length and three of its bytes:
// an object's filter of these finds most new names new without a hash.
inline unsigned FilterBit(std::string_view t) {
  const size_t n = t.size();
  if (n == 0) return 0;
  const auto b = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(t[i])); };
  return (b(0) + 3 * b(n - 1) + 5 * b(n / 2) + 7 * static_cast<unsigned>(n)) & 127;
}

// A stack that lives on the C++ stack until it outgrows N entries.
template <typename T, size_t N>
class SmallStack {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  SmallStack() = default;
  SmallStack(const SmallStack&) = delete;
  SmallStack& operator=(const SmallStack&) = delete;
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  T& back() { return p_[n_ - 1]; }
  T& operator[](size_t i) { return p_[i]; }
  const T& operator[](size_t i) const { return p_[i]; }
  T* data() { return p_; }
  void push_back(const T& v) {
    if (n_ == cap_) grow();
    p_[n_++] = v;
  }
  void pop_back() { --n_; }
  void shrink(size_t n) { n_ = n; }

 private:
  void grow() {
    std::vector<T> bigger(cap_ * 2);
    std::memcpy(bigger.data(), p_, n_ * sizeof(T));
    heap_ = std::move(bigger);
    p_ = heap_.data();
    cap_ = heap_.size();
  }
  T inline_[N];
  std::vector<T> heap_;
  T* p_ = inline_;
  size_t n_ = 0;
  size_t cap_ = N;
};

struct Rules {
  int max_depth;
  bool strict_names;
  bool refuse_repeats = true;
  // The document is a reply: its values count toward the reply's fields.
  bool count_fields = false;
  // Nesting beyond max_depth containers and a repeated name fail with their
  // own messages (generic values), not as invalid JSON.
  bool named_errors = false;
};
constexpr Rules kRequestRules{kMaxDepth, true};
constexpr Rules kReplyRules{kMaxReplyDepth, false, true, true};
constexpr Rules kGenericRules{kMaxGenericDepth, false, true, true, true};
constexpr Rules kGenericRepeatsRules{kMaxGenericDepth, false, false, true, true};

// Values read between two looks at the budget: the deadline is looked at once
// per chunk, and the chunk's values are then counted as the reply's fields.
constexpr size_t kValueChunk = budget::kStride;

// Bounds the probes of one object's name table; past it, names made to
// collide would make the table slow, and the object's names go to an ordered
// set instead.
constexpr size_t kProbesPerName = 4;
constexpr size_t kExtraProbes = 64;
// Objects of at most this many names are checked by their filter of name
// bits, and by a scan of their names when a name's bit is already set.
constexpr size_t kScannedNames = 32;

// One pass over a whole document: syntax, UTF-8, the depth limit, member
// names and their repetition, and (when `slots` is given) every value's end.
// It draws from the call's budget: it ends at the deadline, and a reply's
// values count toward its fields.
class Reader {
 public:
  Reader(std::string_view doc, Rules rules, ValueEnds::Slots* slots)
      : b_(reinterpret_cast<const Byte*>(doc.data())), n_(doc.size()), rules_(rules), slots_(slots) {}

  // True when the document is accepted; *read is then where reading stopped
  // (the end of the document). When it is refused, Failure() says why.
  bool Run(size_t* read) {
    size_t p = SkipBlanks(b_, n_, 0);
    // A value is expected at p.
  value:
    if (++values_ == kValueChunk) [[unlikely]] {
      if (!Draw()) return false;
    }
    if (p >= n_ || open_.size() > static_cast<size_t>(rules_.max_depth)) return false;
    switch (b_[p]) {
      case '{':
      case '[': {
        const bool object = b_[p] == '{';
        if (rules_.named_errors && open_.size() >= static_cast<size_t>(rules_.max_depth)) {
          failure_ = Error::New("JSON nesting exceeds " + std::to_string(rules_.max_depth) + " levels");
          return false;
        }
        open_.push_back(Open{slots_ ? static_cast<uint32_t>(slots_->size()) : 0, -1, names_.size(), decoded_.size(),
                             {0, 0}, object});
        if (slots_) {
          slots_->push_back(0);
          slots_->push_back(0);
        }
        p = SkipBlanks(b_, n_, p + 1);
        if (p < n_ && b_[p] == (object ? '}' : ']')) {
          Close(++p);
          goto after;
        }
        if (object) goto name;
        goto value;
      }
      case '"': {
        ++p;
        bool escaped = false;
        NoText sink;
        if (!ReadText(b_, n_, p, sink, escaped, text_draw_)) return TextFailed();
        Record(p, escaped);
        goto after;
      }
      case 't':
        if (!ReadWord(p, "true")) return false;
        goto after;
      case 'f':
        if (!ReadWord(p, "false")) return false;
        goto after;
      case 'n':
        if (!ReadWord(p, "null")) return false;
        goto after;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        if (!ReadNumber(b_, n_, p)) return false;
        Record(p, false);
        goto after;
      default: return false;
    }

    // A member name is expected at p.
  name : {
    if (p >= n_ || b_[p] != '"') return false;
    const size_t start = ++p;
    bool escaped = false;
    NoText sink;
    if (!ReadText(b_, n_, p, sink, escaped, text_draw_)) return TextFailed();
    Record(p, escaped);
    if ((rules_.strict_names || rules_.refuse_repeats) && !AddName(start, p - 1, escaped)) return false;
    p = SkipBlanks(b_, n_, p);
    if (p >= n_ || b_[p] != ':') return false;
    p = SkipBlanks(b_, n_, p + 1);
    goto value;
  }

    // A value has just ended at p.
  after:
    p = SkipBlanks(b_, n_, p);
    if (open_.empty()) {
      if (p < n_) return false;  // a NUL too: the document is exactly one value
      if (!Draw()) return false;
      *read = p;
      return true;
    }
    if (p >= n_) return false;
    if (b_[p] == ',') {
      p = SkipBlanks(b_, n_, p + 1);
      if (open_.back().object) goto name;
      goto value;
    }
    if (b_[p] != (open_.back().object ? '}' : ']')) return false;
    Close(++p);
    goto after;
  }

  // Why Run refused the document: the budget's error, the depth's, or
  // invalid JSON.
  Error Failure() const { return failure_ ? *failure_ : Error(ErrInvalidJSON); }

 private:
  struct Open {
    uint32_t slot;    // the container's first slot
    int32_t table;    // its name table on tables_, or -1 while its names are scanned
    size_t names;     // its first name on names_
    size_t decoded;   // where its decoded names start on decoded_
    uint64_t filter[2];  // while scanned: each name's FilterBit
    bool object;
  };

  // A member name: its bytes in the document, or (kDecoded set) in decoded_
  // when it is written with an escape; and its hash (0 until needed).
  struct Name {
    size_t at;
    size_t size;
    uint64_t hash;
  };
  static constexpr size_t kDecoded = size_t{1} << (sizeof(size_t) * 8 - 1);

  struct ByText {
    const Reader* r;
    bool operator()(const Name& a, const Name& b) const { return r->Text(a) < r->Text(b); }
  };

  // An object's names in order, once they collide: a set whose nodes come
  // from one growing arena. Its names own nothing, so it goes by the arena
  // freeing its few blocks, not by a walk that frees each node (an object of
  // two million names would end far past the call's deadline).
  class OrderedNames {
   public:
    explicit OrderedNames(ByText by) : set_(new (storage_) Set(by, &arena_)) {}
    ~OrderedNames() {}  // the set is left undestroyed; arena_ takes its nodes
    OrderedNames(const OrderedNames&) = delete;
    OrderedNames& operator=(const OrderedNames&) = delete;
    // False when the name is there already.
    bool Insert(const Name& name) { return set_->insert(name).second; }

   private:
    using Set = std::pmr::set<Name, ByText>;
    static_assert(std::is_trivially_destructible_v<Name> && std::is_trivially_destructible_v<ByText>);
    std::pmr::monotonic_buffer_resource arena_{size_t{64} << 10};
    alignas(Set) unsigned char storage_[sizeof(Set)];
    Set* set_;
  };

  // The names of one large open object: a hash table of their places, or an
  // ordered set once names collide too often.
  struct NameTable {
    std::vector<uint32_t> slots;  // 1 + a name's place in its object; 0 is free
    size_t used = 0;
    size_t probes = 0;  // since the table was last filled
    std::unique_ptr<OrderedNames> ordered;
  };

  // Counts the values read since the last draw: one look at the deadline,
  // and a reply's values as its fields.
  bool Draw() {
    const size_t n = std::exchange(values_, 0);
    Status s = budget::Steps(n);
    if (s && rules_.count_fields) s = budget::Fields(n);
    if (!s) {
      failure_ = s.error();
      return false;
    }
    return true;
  }

  // A text was refused: invalid, or its draw stopped the read.
  bool TextFailed() {
    if (!text_draw_.stopped) failure_ = text_draw_.stopped.error();
    return false;
  }

  std::string_view Text(const Name& name) const {
    if ((name.at & kDecoded) != 0) return std::string_view(decoded_.data() + (name.at & ~kDecoded), name.size);
    return std::string_view(reinterpret_cast<const char*>(b_) + name.at, name.size);
  }

  // The name whose text runs from `start` to `end` (its closing quote) joins
  // the innermost object; false when the rules refuse it. A repeated name is
  // found here, as it is read.
  bool AddName(size_t start, size_t end, bool escaped) {
    Name name{start, end - start, 0};
    const size_t mark = decoded_.size();
    if (escaped) {  // rare: decoded in a second look at the name alone
      TextOut out{decoded_};
      size_t q = start;
      bool again = false;
      NoDraw drawn;
      (void)ReadText(b_, n_, q, out, again, drawn);  // already checked and drawn
      name = Name{mark | kDecoded, decoded_.size() - mark, 0};
    }
    const std::string_view text = Text(name);
    if (rules_.strict_names && !ValidName(text)) return false;
    if (!rules_.refuse_repeats) {
      decoded_.resize(mark);
      return true;
    }
    if (Repeated(open_.back(), name, text)) {
      if (rules_.named_errors) failure_ = Error::WithId(ErrInvalidJSON, "JSON object repeats a member name");
      return false;
    }
    names_.push_back(name);
    return true;
  }

  // The name's hash, worked out the first time it is needed (0: not yet).
  uint64_t HashOf(Name& name) const {
    if (name.hash == 0) name.hash = NameHash(Text(name).data(), name.size);
    return name.hash;
  }

  // True when the object already has a member of that name; otherwise the
  // name is entered as its next one.
  bool Repeated(Open& o, Name& name, std::string_view text) {
    const size_t count = names_.size() - o.names;
    if (o.table < 0) {
      if (count < kScannedNames) {
        // A name whose filter bit is not set yet is new; only on a hit (a
        // repeat, or another name with the same bit) are names compared, the
        // ones of its length by their hashes and then their texts.
        const unsigned bit = FilterBit(text);
        uint64_t& word = o.filter[bit >> 6];
        const uint64_t mask = uint64_t{1} << (bit & 63);
        const bool seen = (word & mask) != 0;
        word |= mask;
        if (!seen) [[likely]] return false;
        const uint64_t hash = HashOf(name);
        for (size_t i = o.names; i < names_.size(); ++i) {
          Name& other = names_[i];
          if (other.size == name.size && HashOf(other) == hash && Text(other) == text) return true;
        }
        return false;
      }
      // Too many names to scan each time: the object gets a table.
      HashOf(name);
      if (tables_open_ == tables_.size()) tables_.emplace_back();
      o.table = static_cast<int32_t>(tables_open_++);
      if (!Rehash(o, tables_[tables_open_ - 1], 4 * kScannedNames)) {
        return Ordered(o, tables_[tables_open_ - 1], name);
      }
    }
    HashOf(name);
    NameTable& t = tables_[static_cast<size_t>(o.table)];
    if (t.ordered) return !t.ordered->Insert(name);
    if ((t.used + 1) * 2 > t.slots.size() && !Rehash(o, t, t.slots.size() * 2)) return Ordered(o, t, name);
    switch (Place(o, t, name, text, count)) {
      case Placed::kNew: return false;
      case Placed::kRepeated: return true;
      case Placed::kCollides: break;
    }
    return Ordered(o, t, name);
  }

  enum class Placed { kNew, kRepeated, kCollides };

  // True when `a` is the name `b`, whose text is `text`: the hashes and
  // lengths are compared first, the text only when they agree.
  bool Same(const Name& a, const Name& b, std::string_view text) const {
    return a.hash == b.hash && a.size == b.size && Text(a) == text;
  }

  // Enters the object's name number `index` (of that text) in its table,
  // unless an equal name is there already.
  Placed Place(const Open& o, NameTable& t, const Name& name, std::string_view text, size_t index) {
    const size_t mask = t.slots.size() - 1;
    const size_t limit = kProbesPerName * (index + 1) + kExtraProbes;
    size_t h = name.hash & mask;
    while (t.slots[h] != 0) {
      if (Same(names_[o.names + t.slots[h] - 1], name, text)) return Placed::kRepeated;
      if (++t.probes > limit) return Placed::kCollides;
      h = (h + 1) & mask;
    }
    t.slots[h] = static_cast<uint32_t>(index + 1);
    ++t.used;
    return Placed::kNew;
  }

  // Enters the object's names so far (all different) in a table of `size` slots.
  bool Rehash(const Open& o, NameTable& t, size_t size) {
    t.slots.assign(size, 0);
    t.used = 0;
    t.probes = 0;
    for (size_t i = o.names; i < names_.size(); ++i) {
      HashOf(names_[i]);
      const Name name = names_[i];
      if (Place(o, t, name, Text(name), i - o.names) != Placed::kNew) return false;
    }
    return true;
  }

  // The object's names move to an ordered set, where no choice of names
  // makes a look-up slow; then the new name is looked up there.
  bool Ordered(const Open& o, NameTable& t, const Name& name) {
    t.ordered = std::make_unique<OrderedNames>(ByText{this});
    for (size_t i = o.names; i < names_.size(); ++i) t.ordered->Insert(names_[i]);
    std::vector<uint32_t>().swap(t.slots);
    t.used = 0;
    return !t.ordered->Insert(name);
  }

  bool ReadWord(size_t& p, std::string_view word) {
    if (n_ - p < word.size() || std::memcmp(b_ + p, word.data(), word.size()) != 0) return false;
    p += word.size();
    Record(p, false);
    return true;
  }

  void Record(size_t end, bool escaped) {
    if (slots_) slots_->push_back(static_cast<uint32_t>(end) | (escaped ? kEscaped : 0));
  }

  // Ends the innermost container, whose closing bracket is just before `end`:
  // its names are let go (they were checked as they were read).
  void Close(size_t end) {
    const Open o = open_.back();
    open_.pop_back();
    if (o.object) {
      names_.shrink(o.names);
      decoded_.resize(o.decoded);
      if (o.table >= 0) {
        --tables_open_;
        tables_[tables_open_].ordered.reset();
      }
    }
    if (slots_) {
      (*slots_)[o.slot] = static_cast<uint32_t>(end);
      (*slots_)[o.slot + 1] = static_cast<uint32_t>(slots_->size());
    }
  }

  const Byte* b_;
  size_t n_;
  Rules rules_;
  ValueEnds::Slots* slots_;
  size_t values_ = 0;  // read since the last draw from the budget
  std::optional<Error> failure_;
  TextDraw text_draw_;  // the steps of long texts
  SmallStack<Open, 16> open_;
  SmallStack<Name, 32> names_;  // of the open objects, innermost last
  std::string decoded_;         // the open objects' names written with escapes
  std::vector<NameTable> tables_;  // of the open objects that have one, innermost last
  size_t tables_open_ = 0;
};

Kind KindOfFirst(std::string_view text) {
  switch (text.empty() ? '\0' : text.front()) {
    case 'n': return Kind::kNull;
    case 't':
    case 'f': return Kind::kBool;
    case '"': return Kind::kString;
    case '[': return Kind::kArray;
    case '{': return Kind::kObject;
    default: return Kind::kNumber;
  }
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

Status Check(std::string_view doc, Rules rules) {
  size_t read = 0;
  Reader r(doc, rules, nullptr);
  if (!r.Run(&read)) return r.Failure();
  return {};
}

Result<RawValue> Read(std::string_view doc, Rules rules, size_t* read) {
  std::shared_ptr<ValueEnds> ends;
  ValueEnds::Slots* slots = nullptr;
  if (doc.size() <= kMaxRecordedSize) {
    ends = std::make_shared<ValueEnds>();
    ends->base = doc.data();
    ends->size = doc.size();
    ends->slots.reserve(std::min<size_t>(doc.size() / 8, size_t{1} << 16));
    slots = &ends->slots;
  }
  size_t stop = 0;
  Reader r(doc, rules, slots);
  if (!r.Run(&stop)) return r.Failure();
  if (read != nullptr) *read = stop;
  std::string_view text = TrimBlanks(doc);
  return RawValue{KindOfFirst(text), text, std::move(ends), 0};
}

// The end of the value that starts at text[i] (the text is already validated,
// so a bracket count that skips strings finds it). For values made by hand.
size_t ValueEnd(std::string_view text, size_t i) {
  int depth = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      ++i;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      ++i;
      if (depth == 0) return i;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return i;  // end of the enclosing container
      if (--depth == 0) return i + 1;
    } else if (depth == 0 && (c == ',' || IsBlank(c))) {
      return i;
    }
    ++i;
  }
  return i;
}

size_t SkipBlanks(std::string_view text, size_t i) {
  while (i < text.size() && IsBlank(text[i])) ++i;
  return i;
}

// Direct children of a container made by hand: (name text or empty, value text).
template <typename F>
bool ScanChildren(std::string_view text, bool object, F&& f) {
  size_t i = SkipBlanks(text, 1);
  if (i < text.size() && (text[i] == '}' || text[i] == ']')) return true;
  while (i < text.size()) {
    std::string_view name;
    if (object) {
      size_t end = ValueEnd(text, i);
      name = text.substr(i, end - i);
      i = SkipBlanks(text, end);
      if (i >= text.size() || text[i] != ':') return false;
      i = SkipBlanks(text, i + 1);
    }
    size_t end = ValueEnd(text, i);
    if (end <= i || end > text.size()) return false;
    if (!f(name, RawValue{KindOfFirst(text.substr(i, end - i)), text.substr(i, end - i)})) return false;
    i = SkipBlanks(text, end);
    if (i >= text.size()) return false;
    if (text[i] == ',') {
      i = SkipBlanks(text, i + 1);
      continue;
    }
    return text[i] == '}' || text[i] == ']';
  }
  return false;
}

// True when v's recorded ends describe it: a container of the document they
// were recorded for.
bool HasEnds(const RawValue& v) {
  if (!v.ends) return false;
  const ValueEnds& e = *v.ends;
  const auto at = reinterpret_cast<uintptr_t>(v.text.data());
  const auto base = reinterpret_cast<uintptr_t>(e.base);
  if (at < base || at - base >= e.size || size_t{v.node} + 1 >= e.slots.size()) return false;
  const size_t start = at - base;
  const size_t end = e.slots[v.node] & kOffset;
  const char open = v.kind == Kind::kObject ? '{' : '[';
  return e.base[start] == open && end > start && end <= e.size && e.slots[v.node + 1] <= e.slots.size();
}

// Direct children of a container through its recorded ends: f(name text or
// empty, whether the name holds an escape, child), until f returns false.
template <typename F>
void RecordedChildren(const RawValue& v, bool object, F&& f) {
  const ValueEnds& e = *v.ends;
  const Byte* b = reinterpret_cast<const Byte*>(e.base);
  const size_t limit = e.slots[v.node] & kOffset;
  size_t pos = static_cast<size_t>(v.text.data() - e.base) + 1;
  uint32_t slot = v.node + 2;
  const uint32_t last = e.slots[v.node + 1];
  while (slot < last) {
    pos = SkipBlanks(b, limit, pos);
    std::string_view name;
    bool escaped = false;
    if (object) {
      const uint32_t s = e.slots[slot++];
      const size_t end = s & kOffset;
      name = std::string_view(e.base + pos, end - pos);
      escaped = (s & kEscaped) != 0;
      pos = SkipBlanks(b, limit, end) + 1;  // past ':'
      pos = SkipBlanks(b, limit, pos);
    }
    const std::string_view first(e.base + pos, 1);
    const Kind kind = KindOfFirst(first);
    const bool container = kind == Kind::kArray || kind == Kind::kObject;
    const size_t end = e.slots[slot] & kOffset;
    if (!f(name, escaped, RawValue{kind, std::string_view(e.base + pos, end - pos), v.ends, slot})) return;
    slot = container ? e.slots[slot + 1] : slot + 1;
    pos = SkipBlanks(b, limit, end) + 1;  // past ',' or the closing bracket
  }
}

bool IntegerLiteral(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    if (c == '.' || c == 'e' || c == 'E') return false;
  }
  return true;
}

}  // namespace

Status Validate(std::string_view doc) { return Check(doc, kRequestRules); }

Result<RawValue> Parse(std::string_view doc) { return Read(doc, kRequestRules, nullptr); }

Result<RawValue> Parse(std::string_view doc, size_t* read) {
  // A request text ends at its first NUL: what follows is never read.
  return Read(doc.substr(0, doc.find('\0')), kRequestRules, read);
}

Status ValidateReply(std::string_view doc) { return Check(doc, kReplyRules); }

Result<RawValue> ParseReply(std::string_view doc) { return Read(doc, kReplyRules, nullptr); }

Status ValidateGeneric(std::string_view doc) { return Check(doc, kGenericRules); }

Result<RawValue> ParseGeneric(std::string_view doc, Repeats repeats) {
  return Read(doc, repeats == Repeats::kRefuse ? kGenericRules : kGenericRepeatsRules, nullptr);
}

Status VisitMembers(const RawValue& object, MemberVisitor visit, void* ctx) {
  if (object.kind != Kind::kObject) return ErrInvalidJSON;
  Status status;
  budget::Local draw;
  if (HasEnds(object)) {
    std::string unescaped;
    RecordedChildren(object, true, [&](std::string_view name, bool escaped, RawValue&& value) {
      if (Status s = draw.Step(); !s) [[unlikely]] {
        status = std::move(s);
        return false;
      }
      if (!escaped) {
        status = visit(ctx, name.substr(1, name.size() - 2), value);
        return status.has_value();
      }
      auto key = GetString(RawValue{Kind::kString, name});
      if (!key) {
        status = key.error();
        return false;
      }
      unescaped = std::move(*key);
      status = visit(ctx, unescaped, value);
      return status.has_value();
    });
    return status;
  }
  bool ok = ScanChildren(object.text, true, [&](std::string_view name, RawValue&& value) {
    if (Status s = draw.Step(); !s) [[unlikely]] {
      status = std::move(s);
      return false;
    }
    auto key = GetString(RawValue{Kind::kString, name});
    if (!key) return false;
    status = visit(ctx, *key, value);
    return status.has_value();
  });
  if (!status) return status;
  if (!ok) return ErrInvalidJSON;
  return {};
}

Result<std::vector<Member>> Members(const RawValue& object) {
  QUOTE_ASSIGN_OR_RETURN(size_t n, MemberCount(object));
  std::vector<Member> out;
  out.reserve(n);
  QUOTE_TRY(VisitMembers(
      object,
      [](void* ctx, std::string_view name, const RawValue& value) -> Status {
        static_cast<std::vector<Member>*>(ctx)->push_back(Member{std::string(name), value});
        return {};
      },
      &out));
  return out;
}

Status VisitElements(const RawValue& array, ElementVisitor visit, void* ctx) {
  if (array.kind != Kind::kArray) return ErrInvalidJSON;
  Status status;
  budget::Local draw;
  if (HasEnds(array)) {
    RecordedChildren(array, false, [&](std::string_view, bool, RawValue&& value) {
      if (Status s = draw.Step(); !s) [[unlikely]] {
        status = std::move(s);
        return false;
      }
      status = visit(ctx, value);
      return status.has_value();
    });
    return status;
  }
  bool ok = ScanChildren(array.text, false, [&](std::string_view, RawValue&& value) {
    if (Status s = draw.Step(); !s) [[unlikely]] {
      status = std::move(s);
      return false;
    }
    status = visit(ctx, value);
    return status.has_value();
  });
  if (!status) return status;
  if (!ok) return ErrInvalidJSON;
  return {};
}

namespace {

// The number of direct children of a container.
Result<size_t> ChildCount(const RawValue& v, bool object) {
  size_t n = 0;
  if (HasEnds(v)) {
    // Only the slots are read: a child that ends with a closing bracket is a
    // container, whose second slot is where the next child begins.
    const ValueEnds& e = *v.ends;
    const uint32_t last = e.slots[v.node + 1];
    uint32_t slot = v.node + 2;
    while (slot < last) {
      if (object) ++slot;  // the member name
      const char end = e.base[(e.slots[slot] & kOffset) - 1];
      slot = end == ']' || end == '}' ? e.slots[slot + 1] : slot + 1;
      ++n;
    }
    return n;
  }
  if (!ScanChildren(v.text, object, [&](std::string_view, RawValue&&) {
        ++n;
        return true;
      })) {
    return ErrInvalidJSON;
  }
  return n;
}

}  // namespace

Result<size_t> ElementCount(const RawValue& array) {
  if (array.kind != Kind::kArray) return ErrInvalidJSON;
  return ChildCount(array, false);
}

Result<size_t> ListLength(const RawValue& array) {
  QUOTE_ASSIGN_OR_RETURN(size_t n, ElementCount(array));
  if (n > kMaxListElements) return limitError("JSON list length", static_cast<int64_t>(n), kMaxListElements);
  return n;
}

Result<size_t> MemberCount(const RawValue& object) {
  if (object.kind != Kind::kObject) return ErrInvalidJSON;
  return ChildCount(object, true);
}

Result<std::vector<RawValue>> Elements(const RawValue& array) {
  QUOTE_ASSIGN_OR_RETURN(size_t n, ListLength(array));
  QUOTE_TRY(budget::Records(n));
  std::vector<RawValue> out = keptvectors::TakeLargest<RawValue>();
  if (HasEnds(array)) {
    RecordedChildren(array, false, [&](std::string_view, bool, RawValue&& value) {
      out.push_back(std::move(value));
      return true;
    });
    return out;
  }
  bool ok = ScanChildren(array.text, false, [&](std::string_view, RawValue&& value) {
    out.push_back(std::move(value));
    return true;
  });
  if (!ok) return ErrInvalidJSON;
  return out;
}

Result<std::string> GetString(const RawValue& v) {
  if (v.kind != Kind::kString) return ErrInvalidJSON;
  const Byte* b = reinterpret_cast<const Byte*>(v.text.data());
  const size_t n = v.text.size();
  size_t p = SkipBlanks(b, n, 0);
  if (p < n && (b[p] == '-' || (b[p] >= '0' && b[p] <= '9'))) {
    // A value made by hand as a text that holds a number gives the number's
    // text, as it always has.
    const size_t start = p;
    if (!ReadNumber(b, n, p)) return ErrInvalidJSON;
    const size_t end = p;
    p = SkipBlanks(b, n, p);
    if (p < n && b[p] != '\0') return ErrInvalidJSON;
    return std::string(v.text.substr(start, end - start));
  }
  if (p >= n || b[p] != '"') return ErrInvalidJSON;
  ++p;
  std::string out;
  out.reserve(n);
  TextOut sink{out};
  bool escaped = false;
  TextDraw draw;
  if (!ReadText(b, n, p, sink, escaped, draw)) {
    if (!draw.stopped) return draw.stopped.error();
    return ErrInvalidJSON;
  }
  // As a document of its own: blanks may follow, and a NUL ends it.
  p = SkipBlanks(b, n, p);
  if (p < n && b[p] != '\0') return ErrInvalidJSON;
  return out;
}

Result<bool> GetBool(const RawValue& v) {
  if (v.kind != Kind::kBool) return ErrInvalidJSON;
  return v.text == "true";
}

Result<int64_t> GetInt64(const RawValue& v) {
  if (v.kind != Kind::kNumber || !IntegerLiteral(v.text)) return ErrInvalidJSON;
  int64_t out = 0;
  auto r = std::from_chars(v.text.data(), v.text.data() + v.text.size(), out);
  if (r.ec != std::errc() || r.ptr != v.text.data() + v.text.size()) return ErrInvalidJSON;
  return out;
}

Result<uint64_t> GetUint64(const RawValue& v) {
  if (v.kind != Kind::kNumber || !IntegerLiteral(v.text)) return ErrInvalidJSON;
  std::string_view t = v.text;
  if (t == "-0") return uint64_t{0};
  uint64_t out = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), out);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return ErrInvalidJSON;
  return out;
}

Result<double> GetDouble(const RawValue& v) {
  if (v.kind != Kind::kNumber) return ErrInvalidJSON;
  double out = 0;
  auto r = std::from_chars(v.text.data(), v.text.data() + v.text.size(), out);
  if (r.ptr != v.text.data() + v.text.size()) return ErrInvalidJSON;
  if (r.ec == std::errc::result_out_of_range) {
    // Too small a magnitude reads as zero, as float parsers do; too large a
    // one fails the field that reads it.
    if (AboveFloatRange(v.text)) return ErrInvalidJSON;
    return v.text.front() == '-' ? -0.0 : 0.0;
  }
  if (r.ec != std::errc()) return ErrInvalidJSON;
  return out;
}

bool AboveFloatRange(std::string_view number) {
  // The value is d.ddd * 10^(magnitude - 1 + exponent) for its first non-zero digit d.
  const auto digit = [&](size_t i) { return i < number.size() && number[i] >= '0' && number[i] <= '9'; };
  size_t i = !number.empty() && number[0] == '-' ? 1 : 0;
  int64_t magnitude = 0;
  bool nonZero = false;
  for (; digit(i); ++i) {
    nonZero = nonZero || number[i] != '0';
    if (nonZero) ++magnitude;
  }
  if (i < number.size() && number[i] == '.') {
    for (++i; digit(i); ++i) {
      if (nonZero) continue;
      if (number[i] != '0') {
        nonZero = true;
      } else {
        --magnitude;
      }
    }
  }
  if (!nonZero) return false;
  int64_t exponent = 0;
  bool negative = false;
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
    // Saturated far beyond any magnitude a document can write.
    for (; digit(i); ++i) exponent = std::min<int64_t>(exponent * 10 + (number[i] - '0'), int64_t{1} << 40);
  }
  return magnitude + (negative ? -exponent : exponent) > 0;
}

namespace {
bool Digits(std::string_view s, size_t pos, size_t n, int* out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}
}  // namespace

Result<Time> ParseRFC3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  if (s.size() < 20 || !Digits(s, 0, 4, &y) || s[4] != '-' || !Digits(s, 5, 2, &mo) || s[7] != '-' ||
      !Digits(s, 8, 2, &d) || (s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2, &h) || s[13] != ':' ||
      !Digits(s, 14, 2, &mi) || s[16] != ':' || !Digits(s, 17, 2, &se)) {
    return ErrInvalidJSON;
  }
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap) || h > 23 || mi > 59 ||
      se > 59) {
    return ErrInvalidJSON;
  }
  size_t p = 19;
  int32_t nsec = 0;
  if (p < s.size() && s[p] == '.') {
    ++p;
    size_t start = p;
    int digits = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      if (digits < 9) {
        nsec = nsec * 10 + (s[p] - '0');
        ++digits;
      }
      ++p;
    }
    if (p == start) return ErrInvalidJSON;
    for (; digits < 9; ++digits) nsec *= 10;
  }
  int32_t offset = 0;
  if (p < s.size() && (s[p] == 'Z' || s[p] == 'z')) {
    ++p;
  } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    int oh, om;
    if (!Digits(s, p + 1, 2, &oh) || p + 3 >= s.size() || s[p + 3] != ':' || !Digits(s, p + 4, 2, &om) || oh > 23 ||
        om > 59) {
      return ErrInvalidJSON;
    }
    offset = (oh * 3600 + om * 60) * (s[p] == '-' ? -1 : 1);
    p += 6;
  } else {
    return ErrInvalidJSON;
  }
  if (p != s.size()) return ErrInvalidJSON;
  int64_t days = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  int64_t unix = days * 86400 + h * 3600 + mi * 60 + se - offset;
  return Time::FromUnix(unix, nsec, offset);
}

Status DecodeValue(const RawValue& v, std::string& out) {
  if (v.IsNull()) return {};
  auto s = GetString(v);
  if (!s) return s.error();
  out = std::move(*s);
  return {};
}

Status DecodeValue(const RawValue& v, bool& out) {
  if (v.IsNull()) return {};
  auto b = GetBool(v);
  if (!b) return b.error();
  out = *b;
  return {};
}

Status DecodeValue(const RawValue& v, int64_t& out) {
  if (v.IsNull()) return {};
  auto i = GetInt64(v);
  if (!i) return i.error();
  out = *i;
  return {};
}

Status DecodeValue(const RawValue& v, int32_t& out) {
  if (v.IsNull()) return {};
  auto i = GetInt64(v);
  if (!i || *i < std::numeric_limits<int32_t>::min() || *i > std::numeric_limits<int32_t>::max()) {
    return ErrInvalidJSON;
  }
  out = static_cast<int32_t>(*i);
  return {};
}

Status DecodeValue(const RawValue& v, uint64_t& out) {
  if (v.IsNull()) return {};
  auto i = GetUint64(v);
  if (!i) return i.error();
  out = *i;
  return {};
}

Status DecodeValue(const RawValue& v, uint32_t& out) {
  if (v.IsNull()) return {};
  auto i = GetUint64(v);
  if (!i || *i > std::numeric_limits<uint32_t>::max()) return ErrInvalidJSON;
  out = static_cast<uint32_t>(*i);
  return {};
}

Status DecodeValue(const RawValue& v, double& out) {
  if (v.IsNull()) return {};
  auto d = GetDouble(v);
  if (!d) return d.error();
  out = *d;
  return {};
}

Status DecodeValue(const RawValue& v, Time& out) {
  if (v.IsNull()) return {};
  auto s = GetString(v);
  if (!s) return s.error();
  auto t = ParseRFC3339(*s);
  if (!t) return t.error();
  out = *t;
  return {};
}

Status DecodeValue(const RawValue& v, RawValue& out) {
  out = v;
  return {};
}

Result<Value> ScalarValue(const RawValue& v) {
  switch (v.kind) {
    case Kind::kNull: return Value();
    case Kind::kBool: return Value(v.text == "true");
    case Kind::kNumber: {
      QUOTE_ASSIGN_OR_RETURN(double d, GetDouble(v));
      return Value(d);
    }
    case Kind::kString: {
      QUOTE_ASSIGN_OR_RETURN(std::string s, GetString(v));
      return Value(std::move(s));
    }
    case Kind::kArray: return Value(ValueList{});
    case Kind::kObject: return Value(ValueMap{});
  }
  return Value();
}

// ---- describing record tables ----

namespace {

thread_local Describer* tActiveDescriber = nullptr;

// A date-time text, which a plain text member accepts too.
constexpr std::string_view kSampleTime = "\"2024-01-02T09:30:00+08:00\"";
constexpr int kMaxDescribeDepth = 8;

}  // namespace

Describer* detail::activeDescriber() { return tActiveDescriber; }

Describer::Describer(std::string prefix) : prefix_(std::move(prefix)), previous_(tActiveDescriber) {
  tActiveDescriber = this;
}

Describer::~Describer() { tActiveDescriber = previous_; }

void Describer::Member(std::string_view name, MemberDecode decode, void* ctx) {
  std::string path = prefix_.empty() ? std::string(name) : prefix_ + "." + std::string(name);
  const size_t at = members_.size();
  members_.push_back({path, ""});
  if (depth_ >= kMaxDescribeDepth) {
    members_[at].type = "object";
    return;
  }
  // Offers one sample with `sub_prefix` as the prefix of any record it
  // reaches; what a refused sample reported is dropped again.
  auto accepts = [&](const std::string& sub_prefix, Kind kind, std::string_view text) {
    const size_t before = members_.size();
    std::string saved = std::exchange(prefix_, sub_prefix);
    ++depth_;
    bool ok = static_cast<bool>(decode(ctx, RawValue(kind, text)));
    --depth_;
    prefix_ = std::move(saved);
    if (!ok) members_.resize(before);
    return ok;
  };
  // The kinds a value accepts, each sample wrapped by `wrap` (a list element).
  auto kindsOf = [&](const std::string& sub_prefix, std::string_view open, std::string_view close) {
    auto sample = [&](std::string_view text) { return std::string(open) + std::string(text) + std::string(close); };
    Kind outer_string = open.empty() ? Kind::kString : Kind::kArray;
    Kind outer_number = open.empty() ? Kind::kNumber : Kind::kArray;
    Kind outer_bool = open.empty() ? Kind::kBool : Kind::kArray;
    Kind outer_object = open.empty() ? Kind::kObject : Kind::kArray;
    std::vector<std::string> kinds;
    if (accepts(sub_prefix, outer_string, sample("\"\""))) {
      kinds.push_back("string");
    } else if (accepts(sub_prefix, outer_string, sample(kSampleTime))) {
      kinds.push_back("string (RFC 3339 date-time)");
    }
    if (accepts(sub_prefix, outer_number, sample("0.5"))) {
      kinds.push_back("number");
    } else if (accepts(sub_prefix, outer_number, sample("0"))) {
      kinds.push_back(accepts(sub_prefix, outer_number, sample("-1")) ? "integer" : "integer (0 or more)");
    }
    if (accepts(sub_prefix, outer_bool, sample("true"))) kinds.push_back("boolean");
    if (accepts(sub_prefix, outer_object, sample("{}"))) kinds.push_back("object");
    return kinds;
  };
  std::vector<std::string> kinds = kindsOf(path, "", "");
  if (accepts(path, Kind::kArray, "[]")) {
    std::vector<std::string> elements = kindsOf(path + "[]", "[", "]");
    std::string list = "array";
    for (size_t i = 0; i < elements.size(); ++i) list += (i == 0 ? " of " : " or ") + elements[i];
    kinds.push_back(std::move(list));
  }
  std::string type;
  if (kinds.size() >= 5) {
    type = "any JSON value";
    members_.resize(at + 1);
  } else {
    for (size_t i = 0; i < kinds.size(); ++i) type += (i == 0 ? "" : " or ") + kinds[i];
  }
  members_[at].type = type.empty() ? "?" : type;
}

}  // namespace quote::json
