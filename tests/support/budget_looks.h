// Tests of a pass that must look at the call's deadline as it goes: the
// deadline falls at a chosen look (every budget::kStride steps), wherever the
// machine's speed puts it, so a pass that draws its steps up front and then
// runs on without looking finishes, and one that looks as it goes stops.
#pragma once

#include <cstddef>

#include "internal/support/budget.h"

namespace quote::testing {

// While it lives, an installed budget's deadline falls at its `at`-th look
// (1 the first) and stays fallen.
class DeadlineFallsAtLook {
 public:
  explicit DeadlineFallsAtLook(size_t at) {
    looks_ = 0;
    at_ = at;
    budget::SetLookObserverForTesting(&look);
  }
  ~DeadlineFallsAtLook() { budget::SetLookObserverForTesting(nullptr); }
  DeadlineFallsAtLook(const DeadlineFallsAtLook&) = delete;
  DeadlineFallsAtLook& operator=(const DeadlineFallsAtLook&) = delete;
  static size_t looks() { return looks_; }

 private:
  static bool look(const budget::Counts&) { return ++looks_ >= at_; }
  static inline size_t looks_ = 0;
  static inline size_t at_ = 0;
};

}  // namespace quote::testing
