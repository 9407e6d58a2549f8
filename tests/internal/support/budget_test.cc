// The call's budget: text made counts per reply at and past its limit, a merged
// call keeps its replies' counts together, a pass over long texts reaches the
// deadline in proportion to the bytes it touches, and draws in chunks or
// windows count what draws one by one would.
#include "internal/support/budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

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

// Draws of 1, 1, 2, 1, 1, 2, ... fields, through a credit or one by one,
// until one is refused, after the reply has taken all but `left` of them.
struct Refusal {
  size_t passed = 0;
  std::string message;
  size_t counted = 0;  // the reply's fields once the draws are done
};
Refusal drawUntilRefused(size_t left, bool credit) {
  Scope scope(background);
  ReplyScope reply;
  EXPECT_TRUE(Fields(kMaxFields - left));
  Refusal r;
  {
    FieldCredit fields;
    for (;; ++r.passed) {
      const size_t n = r.passed % 3 == 2 ? 2 : 1;
      Status s = credit ? fields.Take(n) : Fields(n);
      if (!s) {
        r.message = std::string(s.error().message());
        break;
      }
    }
  }
  r.counted = Current().fields;
  return r;
}

// A credit draws chunks ahead, yet fails at the same field with the same
// error as draws one by one, wherever the reply's count starts; what it
// leaves counted is what was taken.
TEST(Budget, FieldCreditTripsAtTheSameField) {
  for (const size_t left : {size_t{0}, size_t{1}, size_t{2}, FieldCredit::kChunk - 1, FieldCredit::kChunk,
                            FieldCredit::kChunk + 1, 3 * FieldCredit::kChunk + 7}) {
    const Refusal chunked = drawUntilRefused(left, true);
    const Refusal single = drawUntilRefused(left, false);
    EXPECT_EQ(chunked.passed, single.passed) << left;
    EXPECT_EQ(chunked.message, single.message) << left;
    EXPECT_EQ(chunked.counted, single.counted) << left;
    EXPECT_TRUE(chunked.message.starts_with("reply field count ")) << chunked.message;
  }
}

// Without a call's budget a credit never runs out and counts nothing.
TEST(Budget, FieldCreditWithoutAScopeCountsNothing) {
  FieldCredit credit;
  for (size_t i = 0; i < 3 * FieldCredit::kChunk; ++i) ASSERT_TRUE(credit.Take(kMaxFields));
}

// Steps taken through a window count as the same steps drawn one by one:
// the deadline is found at the same step, and what is pending when the
// window goes counts too.
TEST(Budget, StepWindowCountsEveryStep) {
  Scope scope(Context::Background().WithTimeout(std::chrono::milliseconds(-1)));
  {
    StepWindow window;
    size_t steps = 0;
    while (window.Take(1) && steps < 2 * kStride) ++steps;
    EXPECT_EQ(steps, kStride - 1);
  }
  constexpr size_t kTaken = kStride / 2 + 10;  // not a whole number of windows
  {
    StepWindow window;
    for (size_t i = 0; i < kTaken; ++i) ASSERT_TRUE(window.Take(1));
  }
  size_t steps = 0;
  while (Step() && steps < 2 * kStride) ++steps;
  EXPECT_EQ(steps, kStride - kTaken - 1);
}

// A budget of the deadline alone (the answer's writing) ends at it and counts
// as a call's budget does.
TEST(Budget, DeadlineOnlyScope) {
  {
    Scope scope(Context::Clock::now() - std::chrono::milliseconds(1));
    Status ended = Check();
    ASSERT_FALSE(ended);
    EXPECT_TRUE(Is(ended.error(), ErrDeadlineExceeded));
    EXPECT_FALSE(Text(kMaxTextBytes + 1));
  }
  Scope scope(Context::Clock::now() + std::chrono::hours(1));
  EXPECT_TRUE(Check());
  EXPECT_TRUE(Text(kMaxTextBytes));
  EXPECT_FALSE(Text(1));
}

}  // namespace
}  // namespace quote::budget
