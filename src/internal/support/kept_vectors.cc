/*
 * Keeps the family's shared byte count, the registry of pool release functions, and the pool of
 * kept texts. Keep charges the family count first and the process total second, and takes the
 * first charge back when the second is refused, so the two counts agree. Release copies the
 * registered functions and calls each one. Texts are taken best-fit and given back emptied, with
 * the same rules as the list pools.
 */
#include "internal/support/kept_vectors.h"

#include <atomic>

#include "internal/support/kept_bytes.h"

namespace quote::keptvectors {
namespace {

std::atomic<size_t> familyBytes{0};

struct Registry {
  std::mutex mu;
  std::vector<void (*)()> releases;
};

Registry& registry() {
  static auto* r = new Registry();  // never destroyed, like the pools
  return *r;
}

struct Texts {
  std::mutex mu;
  std::vector<std::string> texts;
  size_t bytes = 0;
};

void releaseTexts();

Texts& texts() {
  static Texts* t = [] {
    detail::registerPool(&releaseTexts);
    return new Texts();
  }();
  return *t;
}

void releaseTexts() {
  // dropped outlives the lock guard, so the strings are freed after the mutex is released.
  std::vector<std::string> dropped;
  Texts& k = texts();
  std::lock_guard lock(k.mu);
  dropped.swap(k.texts);
  detail::Unkeep(k.bytes);
  k.bytes = 0;
}

}  // namespace

std::string TakeText(size_t n) {
  std::string s;
  // Below kMinKeptBytes the keep is not searched and the text is a fresh reservation.
  if (n >= kMinKeptBytes) {
    Texts& k = texts();
    std::lock_guard lock(k.mu);
    size_t best = k.texts.size();
    for (size_t i = 0; i < k.texts.size(); ++i) {
      // Best fit, the smallest kept capacity that holds n: with 100 KiB and 300 KiB kept, a
      // request for 90 KiB takes the 100 KiB text.
      if (k.texts[i].capacity() >= n && (best == k.texts.size() || k.texts[i].capacity() < k.texts[best].capacity())) {
        best = i;
      }
    }
    if (best < k.texts.size()) {
      s = std::move(k.texts[best]);
      k.texts.erase(k.texts.begin() + static_cast<std::ptrdiff_t>(best));
      k.bytes -= s.capacity();
      detail::Unkeep(s.capacity());
    }
  }
  s.reserve(n);
  return s;
}

void GiveText(std::string&& text) {
  std::string s = std::move(text);
  s.clear();
  // clear keeps the capacity, and that capacity is what is kept and counted.
  if (s.capacity() < kMinKeptBytes) return;
  Texts& k = texts();
  std::lock_guard lock(k.mu);
  // Storage that is refused is freed when s goes out of scope.
  if (k.texts.size() < kMaxKeptLists && detail::Keep(s.capacity())) {
    k.bytes += s.capacity();
    k.texts.push_back(std::move(s));
  }
}

bool detail::Keep(size_t bytes) {
  size_t now = familyBytes.load(std::memory_order_relaxed);
  do {
    if (bytes > kMaxKeptBytes - now) return false;
  } while (!familyBytes.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
  // The family count has already been charged here, so a refusal from the process total must take
  // it back.
  if (kept::Reserve(bytes)) return true;
  familyBytes.fetch_sub(bytes, std::memory_order_relaxed);
  return false;
}

void detail::Unkeep(size_t bytes) {
  familyBytes.fetch_sub(bytes, std::memory_order_relaxed);
  kept::Unreserve(bytes);
}

size_t KeptBytes() { return familyBytes.load(std::memory_order_relaxed); }

void detail::registerPool(void (*release)()) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.releases.push_back(release);
}

void Release() {
  std::vector<void (*)()> releases;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    // The functions are called after the registry lock is released, so the registry mutex is not
    // held while each pool takes its own.
    releases = r.releases;
  }
  for (auto release : releases) release();
}

}  // namespace quote::keptvectors
