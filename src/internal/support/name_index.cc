#include "internal/support/name_index.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <new>
#include <type_traits>

namespace quote::name_index {
namespace {

std::atomic<bool> collide_all{false};

// Taken once, on the first index made: the kernel's random bytes, or, should
// the kernel have none to give, the clock and addresses of this process.
HashKey drawKey() {
  uint64_t k[2] = {0, 0};
  size_t done = 0;
  while (done < sizeof k) {
    const ssize_t n = getrandom(reinterpret_cast<char*>(k) + done, sizeof k - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done < sizeof k) {
    const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    k[0] ^= Fold(now ^ 0x9E3779B97F4A7C15u, reinterpret_cast<uintptr_t>(&done) | 1);
    k[1] ^= Fold(k[0] ^ 0xD6E8FEB86659FD93u, reinterpret_cast<uintptr_t>(&collide_all) | 1);
  }
  return HashKey{k[0], k[1], ~uint64_t{0}};
}

}  // namespace

const HashKey& ProcessKey() {
  // Local statics: made on first use, once, whichever thread comes first (no
  // initializer runs when the library loads).
  static const HashKey key = drawKey();
  if (collide_all.load(std::memory_order_relaxed)) [[unlikely]] {
    static const HashKey same{0, 0, 0};
    return same;
  }
  return key;
}

void CollideAllForTesting(bool on) { collide_all.store(on, std::memory_order_relaxed); }

static_assert(std::is_trivially_destructible_v<std::string_view> && std::is_trivially_destructible_v<size_t>);

OrderedNames::OrderedNames() : arena_(size_t{64} << 10), map_(new (storage_) Map(&arena_)) {}

// The map is left undestroyed: its entries need no destructor, and arena_
// takes its nodes.
OrderedNames::~OrderedNames() = default;

size_t OrderedNames::Find(std::string_view name) const {
  const auto it = map_->find(name);
  return it == map_->end() ? npos : it->second;
}

void OrderedNames::Insert(std::string_view name, size_t place) { map_->emplace(name, place); }

}  // namespace quote::name_index
