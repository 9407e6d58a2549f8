// Deadline bookkeeping of contexts: a context that ends or goes away leaves
// nothing in the shared timer's queue.
#include "internal/support/context.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

namespace quote {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, EndedContextsLeaveNoTimerEntry) {
  const size_t before = Context::DeadlineQueueSizeForTesting();
  for (int i = 0; i < 10000; ++i) {
    Context ctx = Context::Background().WithTimeout(10min);
    if (i % 2 == 0) ctx.Cancel();  // the other half just goes away
  }
  EXPECT_LE(Context::DeadlineQueueSizeForTesting(), before);

  // A pending deadline stays queued while its context lives, and still fires
  // (its limit leaves a wide margin for the count before it).
  Context live = Context::Background().WithTimeout(1s);
  EXPECT_EQ(Context::DeadlineQueueSizeForTesting(), before + 1);
  Context::Registration reg = live.OnDone([] {});
  EXPECT_FALSE(live.SleepFor(10s));
  ASSERT_TRUE(live.Err());
  EXPECT_TRUE(Is(*live.Err(), ErrDeadlineExceeded));
}

TEST(ContextTest, ChildOfEndedParentEndsWithoutTimer) {
  Context parent = Context::Background().WithCancel();
  parent.Cancel();
  const size_t before = Context::DeadlineQueueSizeForTesting();
  Context child = parent.WithTimeout(10min);
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(Context::DeadlineQueueSizeForTesting(), before);
}

}  // namespace
}  // namespace quote
