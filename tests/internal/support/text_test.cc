#include "internal/support/text.h"

#include "internal/support/budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace quote {
namespace {

TEST(ReplaceAllTest, Cases) {
  const struct {
    const char* s;
    const char* from;
    const char* to;
    const char* want;
  } cases[] = {
      {"a|b|c", "|", "\r\n", "a\r\nb\r\nc"},
      {"||", "|", "\r\n", "\r\n\r\n"},
      {"a\r\nb\r\n", "\r\n", "\n", "a\nb\n"},
      {"abc", "x", "yy", "abc"},
      {"", "|", "x", ""},
      {"aaa", "aa", "b", "ba"},  // left to right, never overlapping
      {"xIIIy", "III", "", "xy"},
      {"abab", "ab", "ab", "abab"},
      {"abc", "", "x", "abc"},  // an empty pattern changes nothing
  };
  for (const auto& c : cases) {
    std::string s = c.s;
    ASSERT_TRUE(ReplaceAll(s, c.from, c.to));
    EXPECT_EQ(s, c.want) << c.s << " / " << c.from;
  }
}

// Built once from the count of hits: a text of a million separators is one
// pass, where replacing in place moved the tail on every hit.
TEST(ReplaceAllTest, ManyHitsAreOnePass) {
  std::string s(1 << 20, '|');
  ASSERT_TRUE(ReplaceAll(s, "|", "\r\n"));
  ASSERT_EQ(s.size(), size_t{2} << 20);
  EXPECT_EQ(s.find_first_not_of("\r\n"), std::string::npos);
  EXPECT_EQ(s.substr(0, 4), "\r\n\r\n");
}

// The size asked for, whatever capacity the string grows to: from the short
// form's 15 bytes to 16-29 bytes is where GCC 12's library would hand on twice
// the old capacity.
TEST(ResizeForOverwriteTest, TakesTheSizeAskedFor) {
  for (size_t n : {0, 1, 15, 16, 24, 29, 30, 31, 1000}) {
    std::string s;
    ResizeForOverwrite(s, n);
    EXPECT_EQ(s.size(), n);
    std::string grown(40, 'x');
    ResizeForOverwrite(grown, 41 + n);
    EXPECT_EQ(grown.size(), 41 + n);
    EXPECT_EQ(grown.substr(0, 40), std::string(40, 'x'));
  }
}

// Past the call's deadline a long text is refused, not replaced, so a loop
// that replaces in each of a reply's items ends there.
TEST(ReplaceAllTest, EndsAtTheDeadline) {
  budget::Scope scope(Context::Background().WithTimeout(std::chrono::milliseconds(-1)));
  const std::string before(budget::kStride * budget::kBytesPerStep, '|');
  std::string s = before;
  EXPECT_FALSE(ReplaceAll(s, "|", "\r\n"));
  EXPECT_EQ(s, before);
}

}  // namespace
}  // namespace quote
