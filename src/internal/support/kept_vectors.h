// Large record lists a finished result gives back, kept for the next result of
// the same kind: a repeated large call then fills storage that is already
// mapped instead of faulting in fresh pages (and the allocator does not map and
// unmap the same megabytes on every call). The lists are emptied when given
// back; only their storage is kept. Bounded per record type in count, and in
// bytes together with the kept texts, JSON value ends and arena blocks (one
// count for all of them); `_close` releases them all.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quote::keptvectors {

// Lists whose storage is below this size are simply freed. From this size a
// freed block is also what makes the allocator hand the top of its heap back
// to the system, which the next large call then faults in again.
inline constexpr size_t kMinKeptBytes = size_t{64} << 10;
// At most this many lists per record type (and texts), and this many bytes of
// storage kept by every pool of the family together: the lists of all record
// types, the texts, the JSON value ends and the arena blocks. They also count
// toward the process's total of kept memory (kept::kMaxBytes).
inline constexpr size_t kMaxKeptLists = 3;
inline constexpr size_t kMaxKeptBytes = size_t{80} << 20;

namespace detail {
// Registers a pool's release function (called once per record type).
void registerPool(void (*release)());
// The family's byte count: Keep adds `bytes` when they fit under
// kMaxKeptBytes and the process's total (false, nothing added, when not);
// Unkeep takes them off both.
bool Keep(size_t bytes);
void Unkeep(size_t bytes);
}  // namespace detail

// Bytes kept by the whole family (tests and benchmarks).
size_t KeptBytes();

template <typename T>
class Pool {
 public:
  static Pool& get() {
    static Pool* p = [] {
      auto* made = new Pool();  // never destroyed: results may be released during exit
      detail::registerPool([] { Pool::get().release(); });
      return made;
    }();
    return *p;
  }

  // An empty list with room for n records: the kept one of the smallest
  // storage that holds n, else a fresh reservation.
  std::vector<T> take(size_t n) {
    std::vector<T> v;
    if (n * sizeof(T) >= kMinKeptBytes) {
      std::lock_guard lock(mu_);
      size_t best = lists_.size();
      for (size_t i = 0; i < lists_.size(); ++i) {
        if (lists_[i].capacity() >= n && (best == lists_.size() || lists_[i].capacity() < lists_[best].capacity())) {
          best = i;
        }
      }
      if (best < lists_.size()) {
        v = std::move(lists_[best]);
        lists_.erase(lists_.begin() + static_cast<std::ptrdiff_t>(best));
        bytes_ -= v.capacity() * sizeof(T);
        detail::Unkeep(v.capacity() * sizeof(T));
      }
    }
    v.reserve(n);
    return v;
  }

  // Empties the list and keeps its storage when it is large and there is room.
  void give(std::vector<T>&& list) {
    std::vector<T> v = std::move(list);
    v.clear();
    const size_t bytes = v.capacity() * sizeof(T);
    if (bytes < kMinKeptBytes) return;
    std::lock_guard lock(mu_);
    if (lists_.size() < kMaxKeptLists && detail::Keep(bytes)) {
      bytes_ += bytes;
      lists_.push_back(std::move(v));
    }
  }

  // The kept list of the largest storage, emptied; an empty list when none is kept.
  std::vector<T> takeLargest() {
    std::vector<T> v;
    std::lock_guard lock(mu_);
    if (lists_.empty()) return v;
    size_t best = 0;
    for (size_t i = 1; i < lists_.size(); ++i) {
      if (lists_[i].capacity() > lists_[best].capacity()) best = i;
    }
    v = std::move(lists_[best]);
    lists_.erase(lists_.begin() + static_cast<std::ptrdiff_t>(best));
    bytes_ -= v.capacity() * sizeof(T);
    detail::Unkeep(v.capacity() * sizeof(T));
    return v;
  }

  size_t keptBytes() {
    std::lock_guard lock(mu_);
    return bytes_;
  }

 private:
  void release() {
    std::vector<std::vector<T>> lists;
    {
      std::lock_guard lock(mu_);
      lists.swap(lists_);
      detail::Unkeep(bytes_);
      bytes_ = 0;
    }
  }

  std::mutex mu_;
  std::vector<std::vector<T>> lists_;
  size_t bytes_ = 0;
};

// An empty list of T with room for n: kept storage when there is some.
template <typename T>
std::vector<T> Take(size_t n) {
  return Pool<T>::get().take(n);
}

// An empty list of T in the largest kept storage (for a list whose length is
// not known before it is filled).
template <typename T>
std::vector<T> TakeLargest() {
  return Pool<T>::get().takeLargest();
}

// Gives a finished list's storage back (its records are destroyed now).
template <typename T>
void Give(std::vector<T>&& list) {
  Pool<T>::get().give(std::move(list));
}

// The same for texts (reply bodies): an empty text with room for n bytes, and
// a finished text given back.
std::string TakeText(size_t n);
void GiveText(std::string&& text);

// Frees the storage kept for every record type.
void Release();

}  // namespace quote::keptvectors

namespace quote {

// What the C interface does with a result once its response is written: by
// default nothing (the result is destroyed). A result with large record lists
// declares an overload that gives them back with keptvectors::Give.
template <typename T>
void recycleResult(T&) {}

}  // namespace quote
