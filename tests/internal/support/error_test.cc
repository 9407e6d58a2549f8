/*
 * Checks three types: a wrapped or joined error keeps its text and every identity it was built
 * from, a result holds either a value or an error, and a context's end reaches its children and
 * its registered callbacks.
 */
#include "internal/support/error.h"
#include "internal/support/context.h"
#include "internal/support/result.h"

#include <chrono>
#include <future>

#include <gtest/gtest.h>

namespace quote {
namespace {

// An error made from this id matches it by identity; Error::New with the same text does not match
// it.
constexpr ErrorId kTestSentinel{"test sentinel"};
constexpr ErrorId kOther{"other"};

TEST(Error, WrapKeepsTextAndIdentity) {
  Error base = kTestSentinel;
  Error wrapped = Error::Wrap("decode hx page 2 protocol payload", base);
  EXPECT_EQ(wrapped.message(), "decode hx page 2 protocol payload: test sentinel");
  EXPECT_TRUE(Is(wrapped, kTestSentinel));
  EXPECT_FALSE(Is(wrapped, kOther));
  Error both = Error::Join("request failed: a; reconnect failed: b", {Error(kOther), wrapped});
  EXPECT_TRUE(Is(both, kTestSentinel));
  EXPECT_TRUE(Is(both, kOther));
  EXPECT_FALSE(Is(Error::New("test sentinel"), kTestSentinel));  // same text, other identity
}

TEST(Result, ValueAndError) {
  Result<int> ok = 5;
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 5);
  Result<int> bad = kOther;
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "other");
  Status s;
  EXPECT_TRUE(s);
  Status f = Error::New("x");
  EXPECT_FALSE(f);
}

TEST(Context, DeadlineFiresCallbackAndChildren) {
  Context root = Context::Background();
  Context ctx = root.WithTimeout(std::chrono::milliseconds(20));
  Context child = ctx.WithCancel();
  std::promise<void> fired;
  auto reg = child.OnDone([&] { fired.set_value(); });
  EXPECT_FALSE(child.SleepFor(std::chrono::seconds(60)));
  ASSERT_TRUE(child.Err());
  EXPECT_TRUE(Is(*child.Err(), ErrDeadlineExceeded));
  // The promise holds the wait until the callback has run, with a wide limit so a slow machine
  // still passes; the end passes down to the child and never up to the root.
  EXPECT_EQ(fired.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(root.Done());
}

TEST(Context, CancelAndReleasedRegistration) {
  Context ctx = Context::Background().WithCancel();
  int calls = 0;
  {
    auto reg = ctx.OnDone([&] { ++calls; });
  }  // released before the end: never runs
  auto reg2 = ctx.OnDone([&] { calls += 10; });
  // The second Cancel adds nothing, so calls stays 10 from the one live registration; a
  // registration made after the end runs at once, giving 110.
  ctx.Cancel();
  ctx.Cancel();
  EXPECT_EQ(calls, 10);
  EXPECT_TRUE(Is(*ctx.Err(), ErrCanceled));
  auto late = ctx.OnDone([&] { calls += 100; });  // already ended: runs at once
  EXPECT_EQ(calls, 110);
}

}  // namespace
}  // namespace quote
