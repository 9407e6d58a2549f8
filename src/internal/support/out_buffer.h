// A growable byte buffer in malloc'd memory that can hand its storage over:
// a response is written once, straight into the memory the C interface gives
// to the host (which frees it with free), with no second copy. Growth goes
// through realloc, which moves large blocks by remapping pages, not copying.
// Not zero-filled.
//
// A writer may watch the buffer as it fills: every `every` bytes written, the
// watch runs before the buffer takes more (a look at a deadline, say, which
// may throw to stop the writing). The appends' one compare covers it: the
// fast path ends at the next watch point as it ends at the capacity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace quote {

// memcpy for the short runs a writer appends most (member names, numbers):
// fixed-size moves the compiler inlines, overlapping for in-between lengths,
// instead of a library call per run. Reads and writes exactly n bytes.
inline void copyShort(char* d, const char* s, size_t n) {
  if (n >= 8) {
    if (n > 16) {
      std::memcpy(d, s, n);
      return;
    }
    uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else if (n > 0) {
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  }
}

class OutBuf {
 public:
  OutBuf() = default;
  // A copy of s, with room for the NUL a hand-over adds.
  explicit OutBuf(std::string_view s) {
    grow(s.size() + 1);
    room_ = cap_;
    std::memcpy(data_, s.data(), s.size());
    size_ = s.size();
  }
  ~OutBuf() { std::free(data_); }
  OutBuf(OutBuf&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        cap_(std::exchange(o.cap_, 0)),
        room_(std::exchange(o.room_, 0)),
        watch_(std::exchange(o.watch_, nullptr)),
        watchEvery_(std::exchange(o.watchEvery_, 0)),
        watchAt_(std::exchange(o.watchAt_, 0)) {}
  OutBuf& operator=(OutBuf&& o) noexcept {
    if (this != &o) {
      std::free(data_);
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
      cap_ = std::exchange(o.cap_, 0);
      room_ = std::exchange(o.room_, 0);
      watch_ = std::exchange(o.watch_, nullptr);
      watchEvery_ = std::exchange(o.watchEvery_, 0);
      watchAt_ = std::exchange(o.watchAt_, 0);
    }
    return *this;
  }
  OutBuf(const OutBuf&) = delete;
  OutBuf& operator=(const OutBuf&) = delete;

  // Takes over a malloc'd block of cap bytes (contents unspecified).
  static OutBuf Adopt(char* block, size_t cap) {
    OutBuf b;
    b.data_ = block;
    b.cap_ = block != nullptr ? cap : 0;
    b.room_ = b.cap_;
    return b;
  }

  // Runs watch() each time another `every` bytes (> 0) have been written,
  // counted from the current size, before the buffer takes more; null stops
  // watching. The watch may throw: what was written stays.
  void SetWatch(void (*watch)(), size_t every) {
    watch_ = watch;
    watchEvery_ = every;
    watchAt_ = size_ + every;
    updateRoom();
  }

  size_t size() const { return size_; }
  size_t capacity() const { return cap_; }
  bool empty() const { return size_ == 0; }
  const char* data() const { return data_; }
  std::string_view view() const { return {data_, size_}; }
  void clear() { size_ = 0; }
  // Drops everything after the first n bytes (n <= size()).
  void truncate(size_t n) {
    if (n < size_) size_ = n;
  }

  void reserve(size_t n) {
    if (n > room_) makeRoom(n);
  }
  [[gnu::always_inline]] void push_back(char c) {
    if (size_ >= room_) [[unlikely]] makeRoom(size_ + 1);
    data_[size_++] = c;
  }
  [[gnu::always_inline]] void append(const char* p, size_t n) {
    if (n == 0) return;
    if (room_ - size_ < n) [[unlikely]] makeRoom(size_ + n);
    copyShort(data_ + size_, p, n);
    size_ += n;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }

  // As std::string::resize_and_overwrite: room for n bytes, op(buf, n)
  // writes them and returns the size kept.
  template <typename Op>
  void resize_and_overwrite(size_t n, Op op) {
    reserve(n);
    size_ = static_cast<size_t>(op(data_, n));
  }

  // The storage as it is (not terminated), for the caller to free with std::free.
  char* detach() {
    char* p = std::exchange(data_, nullptr);
    size_ = cap_ = room_ = 0;
    watch_ = nullptr;
    return p;
  }

  // As release, with the storage shrunk to the text first: realloc gives the
  // pages past it back in place (a large block is remapped, never copied).
  char* releaseShrunk() {
    push_back('\0');
    if (void* p = std::realloc(data_, size_)) data_ = static_cast<char*>(p);
    return release_();
  }

  // The storage, NUL-terminated, for the caller to free with std::free.
  char* release() {
    push_back('\0');
    return release_();
  }

 private:
  char* release_() {
    char* p = std::exchange(data_, nullptr);
    size_ = cap_ = room_ = 0;
    watch_ = nullptr;
    return p;
  }

  // The slow path of every append: the watch when its point is passed, then
  // growth when the capacity is.
  [[gnu::noinline]] void makeRoom(size_t need) {
    if (watch_ != nullptr && need > watchAt_) {
      watchAt_ = need + watchEvery_;
      watch_();
    }
    if (need > cap_) grow(need);
    updateRoom();
  }
  void updateRoom() { room_ = watch_ != nullptr && watchAt_ < cap_ ? watchAt_ : cap_; }
  void grow(size_t need) {
    size_t cap = cap_ < 64 ? 64 : cap_;
    while (cap < need) cap = cap * 2;
    // The first block is a plain malloc: realloc of nothing only passes it on.
    void* p = data_ == nullptr ? std::malloc(cap) : std::realloc(data_, cap);
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(p);
    cap_ = cap;
  }

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
  size_t room_ = 0;  // where the appends' fast path ends: the capacity or the watch point
  void (*watch_)() = nullptr;
  size_t watchEvery_ = 0;
  size_t watchAt_ = 0;
};

}  // namespace quote
