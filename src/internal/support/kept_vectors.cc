#include "internal/support/kept_vectors.h"

namespace quote::keptvectors {
namespace {

struct Registry {
  std::mutex mu;
  std::vector<void (*)()> releases;
};

Registry& registry() {
  static auto* r = new Registry();  // never destroyed, like the pools
  return *r;
}

}  // namespace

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
    releases = r.releases;
  }
  for (auto release : releases) release();
}

}  // namespace quote::keptvectors
