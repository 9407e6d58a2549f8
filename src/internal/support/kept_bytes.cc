/*
 * Keeps one atomic count of kept bytes for the whole process, capped at kMaxBytes.
 */
#include "internal/support/kept_bytes.h"

#include <atomic>

namespace quote::kept {
namespace {

std::atomic<size_t> counted{0};  // constant-initialised: usable during start-up and exit

}  // namespace

bool Reserve(size_t n) {
  size_t now = counted.load(std::memory_order_relaxed);
  do {
    // Written as a subtraction so the sum cannot overflow; a failed exchange reloads now and
    // checks again.
    if (n > kMaxBytes - now) return false;
  } while (!counted.compare_exchange_weak(now, now + n, std::memory_order_relaxed));
  return true;
}

void Unreserve(size_t n) { counted.fetch_sub(n, std::memory_order_relaxed); }

size_t Bytes() { return counted.load(std::memory_order_relaxed); }

}  // namespace quote::kept
