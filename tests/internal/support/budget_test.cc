// The call's budget: text made counts per reply at and past its limit, a merged
// call keeps its replies' counts together, and a pass over long texts reaches
// the deadline in proportion to the bytes it touches.
#include "internal/support/budget.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quote::budget {
namespace {

const Context background = Context::Background();

TEST(Budget, TextCountsUpToItsLimit) {
  Scope scope(background);
  ReplyScope reply;
  ASSERT_TRUE(Text(kMaxTextBytes - 1));
  ASSERT_TRUE(Text(1));
  Status past = Text(1);
  ASSERT_FALSE(past);
  EXPECT_TRUE(Is(past.error(), ErrReplyTooLarge));
  EXPECT_EQ(past.error().message(), "reply text size 67108865 exceeds limit 67108864");
  EXPECT_EQ(Current().text, kMaxTextBytes);
}

TEST(Budget, WithoutAScopeNothingCounts) {
  EXPECT_TRUE(Text(kMaxTextBytes + 1));
  EXPECT_TRUE(Records(kMaxRecords + 1));
}

TEST(Budget, MergedRepliesCountTogether) {
  Scope scope(background);
  {
    ReplyScope first;
    ASSERT_TRUE(Records(10));
    ASSERT_TRUE(Text(100));
  }
  {
    ReplyScope second;  // a reply of its own starts afresh
    EXPECT_EQ(Current().records, 0u);
  }
  MergedScope merged;
  for (int group = 0; group < 3; ++group) {
    ReplyScope reply;
    ASSERT_TRUE(DecodedBytes(kMaxDecodedBytes));  // one buffer's limit holds per reply
    ASSERT_TRUE(Records(kMaxRecords / 4));
    ASSERT_TRUE(Text(kMaxTextBytes / 4));
  }
  ReplyScope last;
  EXPECT_TRUE(Records(kMaxRecords / 4));
  EXPECT_FALSE(Records(1));
  EXPECT_TRUE(Text(kMaxTextBytes / 4));
  EXPECT_FALSE(Text(1));
}

TEST(Budget, UncountedPutsTextBack) {
  Scope scope(background);
  ReplyScope reply;
  ASSERT_TRUE(Text(5));
  {
    Uncounted look;
    ASSERT_TRUE(Text(1000));
  }
  EXPECT_EQ(Current().text, 5u);
}

TEST(Budget, StepBytesReachesTheDeadlineInProportionToTheBytes) {
  Scope scope(Context::Background().WithTimeout(std::chrono::milliseconds(-1)));
  // One long text is a stride's worth of steps at once.
  EXPECT_FALSE(StepBytes(kStride * kBytesPerStep));
  // Short texts take one step each.
  size_t steps = 0;
  while (StepBytes(1) && steps < 2 * kStride) ++steps;
  EXPECT_EQ(steps, kStride - 1);
}

}  // namespace
}  // namespace quote::budget
