#include "internal/codec/gbk.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/support/budget.h"
#include "support/budget_looks.h"

namespace quote::codec {
namespace {

using namespace std::string_literals;

constexpr std::string_view kZhongWen = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
constexpr std::string_view kZhongWenGBK = "\xD6\xD0\xCE\xC4";
constexpr std::string_view kFFFD = "\xEF\xBF\xBD";

TEST(GBKEncode, Cases) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"id=1\nmarket=USHA\ncodelist=600000", "id=1\nmarket=USHA\ncodelist=600000"},
      {std::string(kZhongWen), std::string(kZhongWenGBK)},
      {std::string("a").append(kZhongWen).append("b"), std::string("a").append(kZhongWenGBK).append("b")},
      {"\xE2\x82\xAC", "\x80"},  // the euro sign is a single byte in code page 936
  };
  for (const auto& c : cases) {
    auto got = EncodeUTF8ToGBK(c.in);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(GBKEncode, UnrepresentableOrInvalidFails) {
  auto emoji = EncodeUTF8ToGBK("ab\xF0\x9F\x98\x80");
  ASSERT_FALSE(emoji);
  EXPECT_EQ(emoji.error().message(), "gbk: character U+1F600 has no GBK encoding");
  auto invalid = EncodeUTF8ToGBK(std::string(kZhongWen) + "\xC3");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "gbk: invalid UTF-8 at byte 6");
  EXPECT_FALSE(EncodeUTF8ToGBK("\xE4\xB8\xAD\xFF\xE6\x96\x87"));
}

TEST(GBKDecode, StringCases) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"ABC\0\0\0"s, "ABC"},
      {"AB\0CD"s, "ABCD"},
      {"\0\0"s, ""},
      {std::string(kZhongWenGBK), std::string(kZhongWen)},
      {"\xD6\xD0\0\0\xCE\xC4\0"s, std::string(kZhongWen)},
      // A lone lead byte at the end.
      {"\xD6\xD0\xCE", "\xE4\xB8\xAD"s + std::string(kFFFD)},
      // 0xFF is never GBK; a lead byte followed by a non-trail is one bad byte
      // and the next byte decodes on its own.
      {"a\xFF" "b", "a"s + std::string(kFFFD) + "b"},
      {"\x81\x30", std::string(kFFFD) + "0"},
      {"\x81\n", std::string(kFFFD) + "\n"},
      {"\x81\0x"s, std::string(kFFFD) + "x"},
      // A well-formed pair with no character: one U+FFFD for both bytes, even
      // when the trail lies in the ASCII range.
      {"\xA1\x40z", std::string(kFFFD) + "z"},
      // A trail in the ASCII range belongs to its lead.
      {"\x81\x40", "\xE4\xB8\x82"},
      {"x\x80y", "x\xE2\x82\xACy"},
      // Pairs whose ASCII-range trail ends a run of high bytes, then more text.
      {"\xD6\xD0\x81\x40\xCE\xC4", "\xE4\xB8\xAD\xE4\xB8\x82\xE6\x96\x87"},
      {"\xD6\xD0\x81\x40z\x81", "\xE4\xB8\xAD\xE4\xB8\x82z"s + std::string(kFFFD)},
      {"\x81\x40\x81\x40", "\xE4\xB8\x82\xE4\xB8\x82"},
      {"\xFF\xFF", std::string(kFFFD) + std::string(kFFFD)},
      {"\x81\xFF", std::string(kFFFD) + std::string(kFFFD)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeGBKToUTF8String(c.in), c.want) << ::testing::PrintToString(c.in);
  }
}

// Replacements take 3 bytes for 1; the output grows past its first guess.
TEST(GBKDecode, ManyReplacementsThenASCII) {
  std::string in = std::string(200, '\xFF') + std::string(300, 'a') + std::string(50, '\x80') + "b";
  std::string want;
  for (int i = 0; i < 200; ++i) want += kFFFD;
  want += std::string(300, 'a');
  for (int i = 0; i < 50; ++i) want += "\xE2\x82\xAC";
  want += "b";
  EXPECT_EQ(DecodeGBKToUTF8String(in), want);
  auto stream = DecodeGBKToUTF8Transform(AsBytes(in));
  ASSERT_TRUE(stream);
  EXPECT_EQ(*stream, want);
}

// A reply's decode draws a step for every converter call: bytes that do not
// decode take one call each, and an ended call stops them; the string decode
// of a field's short text does not look at the budget (its caller does).
TEST(GBKDecode, TransformOfUndecodableBytesStopsAtAnEndedCall) {
  const std::string in(2 * budget::kStride, '\xFF');
  Context ended = Context::Background().WithCancel();
  ended.Cancel();
  budget::Scope scope(ended);
  auto got = DecodeGBKToUTF8Transform(AsBytes(in));
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrCanceled)) << got.error().message();
  auto text = DecodeGBKToUTF8Text(AsBytes(in));
  ASSERT_FALSE(text);
  EXPECT_TRUE(Is(text.error(), ErrCanceled)) << text.error().message();
  EXPECT_EQ(DecodeGBKToUTF8String(AsBytes(in)).size(), in.size() * kFFFD.size());
}

// A run of characters longer than a converter's part (16 KiB), with a pair
// across each part's end, decodes as a short one does.
TEST(GBKDecode, ARunLongerThanAPart) {
  std::string in = "a\xFF";
  std::string want = "a" + std::string(kFFFD);
  for (int i = 0; i < 20'000; ++i) {
    in += kZhongWenGBK;
    want += kZhongWen;
  }
  in += "\x81";  // a lead at the end
  EXPECT_EQ(DecodeGBKToUTF8String(in), want + std::string(kFFFD));
  auto text = DecodeGBKToUTF8Text(in);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, want + std::string(kFFFD));
  auto stream = DecodeGBKToUTF8Transform(AsBytes(in));
  ASSERT_TRUE(stream);
  EXPECT_EQ(*stream, want + std::string(kFFFD));
}

// A reply's long text looks at the deadline as it is converted, whatever it
// holds: a run of bytes that do not decode, a run of two-byte characters (one
// run for the converter), each after ASCII. The deadline falls at the second
// look, past the first window of steps.
TEST(GBKDecode, ALongTextLooksAtTheDeadlineAsItIsConverted) {
  std::string pairs;
  for (size_t i = 0; i < (size_t{1} << 20); ++i) pairs += kZhongWenGBK;
  const std::string texts[] = {"ascii " + std::string(size_t{1} << 20, '\xFF'), "ascii " + pairs};
  const std::function<Result<std::string>(Bytes)> decoders[] = {DecodeGBKToUTF8Transform,
                                                                 [](Bytes b) { return DecodeGBKToUTF8Text(b); }};
  for (const auto& decode : decoders) {
    for (const std::string& in : texts) {
      {
        budget::Scope scope(Context::Background());
        ASSERT_TRUE(decode(AsBytes(in)));  // the whole text, its deadline far off
      }
      budget::Scope scope(Context::Background());
      testing::DeadlineFallsAtLook falls(2);
      auto got = decode(AsBytes(in));
      ASSERT_FALSE(got) << in.size();
      EXPECT_TRUE(Is(got.error(), ErrDeadlineExceeded)) << got.error().message();
    }
  }
}

// A field's decode cannot fail: its steps count toward the call, and the
// caller's next step looks at the deadline.
TEST(GBKDecode, AFieldsStepsCountTowardTheCall) {
  const std::string in(4 * budget::kStride, '\xFF');
  budget::Scope scope(Context::Background());
  testing::DeadlineFallsAtLook falls(1);
  EXPECT_EQ(DecodeGBKToUTF8String(AsBytes(in)).size(), in.size() * kFFFD.size());
  EXPECT_EQ(testing::DeadlineFallsAtLook::looks(), 0u);
  Status next = budget::Step();
  ASSERT_FALSE(next);
  EXPECT_TRUE(Is(next.error(), ErrDeadlineExceeded)) << next.error().message();
}

TEST(GBKDecode, TransformKeepsNul) {
  auto got = DecodeGBKToUTF8Transform(AsBytes("A\0\xD6\xD0\0B\xFF"s));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "A\0\xE4\xB8\xAD\0B"s + std::string(kFFFD));
  auto empty = DecodeGBKToUTF8Transform({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
}

// Every mapped pair decodes to one character that encodes back to the same pair.
TEST(GBKRoundTrip, EveryPair) {
  int mapped = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
      std::string text = DecodeGBKToUTF8String(pair);
      if (text == kFFFD) continue;
      ++mapped;
      auto back = EncodeUTF8ToGBK(text);
      ASSERT_TRUE(back) << lead << " " << trail;
      EXPECT_EQ(*back, pair) << lead << " " << trail;
    }
  }
  EXPECT_GT(mapped, 21000);  // GBK has 21,886 characters
}

TEST(GBKDecode, ConcurrentCallsAreIndependent) {
  std::vector<std::thread> threads;
  std::vector<int> failures(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      std::string gbk = std::string("t").append(std::to_string(t)).append(":");
      std::string utf8 = gbk;
      for (int i = 0; i < 50 + t; ++i) {
        gbk += kZhongWenGBK;
        utf8 += kZhongWen;
      }
      for (int i = 0; i < 300; ++i) {
        if (DecodeGBKToUTF8String(gbk) != utf8) ++failures[t];
        auto enc = EncodeUTF8ToGBK(utf8);
        if (!enc || *enc != gbk) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace quote::codec
