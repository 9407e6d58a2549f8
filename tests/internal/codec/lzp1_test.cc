#include "internal/codec/lzp1.h"

#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/codec_encoders.h"

namespace quote::codec {
namespace {

using namespace std::string_literals;

std::string be32(uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

TEST(LZP1, WorkedExamples) {
  struct Case {
    const char* name;
    std::string stream;
    std::string want;
  } cases[] = {
      {"nine bytes", be32(4) + "ABCD\xFF", "ABCD"},
      {"match with literal", be32(10) + "ABCD\x80X", "ABCDXA"},
      {"match of 9 overlapping", be32(16) + "ABCD\xFC\x05", "ABCDABCDABCDA"},
      {"N = 0 still allows 8", be32(0) + "ABCD\x00XY"s, "ABCDXY"},
      // 1 1 1 1 1 1: length 12, the eighth bit takes the next control byte
      // (0x00), then count 3: a 15-byte run repeated from position 0.
      {"extended count", be32(19) + "ABCD\xFF\x00\x03"s, "ABCDABCDABCDABCDABC"},
      {"count 255 chains", be32(300) + "AAAA\xFF\x00\xFF\x01"s, std::string(4 + 12 + 256, 'A')},
  };
  for (const auto& c : cases) {
    auto got = DecodeLZP1(AsBytes(c.stream));
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(LZP1, PredictionFollowsContext) {
  // A repetitive text compresses through predicted matches and decodes back.
  std::string text;
  for (int i = 0; i < 200; ++i) text += "field=" + std::to_string(i % 7) + ";";
  auto stream = testing::EncodeLZP1(AsBytes(text));
  EXPECT_LT(stream.size(), text.size() / 2);
  auto got = DecodeLZP1(AsBytes(stream));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, text);
}

TEST(LZP1, Failures) {
  struct Case {
    const char* name;
    std::string stream;
    const ErrorId& want;
  } cases[] = {
      {"empty", "", ErrLZP1EmptyInput},
      {"one byte", "x", ErrLZP1ShortInput},
      {"eight bytes", be32(4) + "ABCD", ErrLZP1ShortInput},
      {"missing extended count", be32(16) + "ABCD\xFC\xFF\x02", ErrLZP1Malformed},
      {"match then half a literal pair", be32(16) + "ABCD\xC0" "Z", ErrLZP1Malformed},
      {"literal past N + 8", be32(0) + "ABCD\x00" "abcdef"s, ErrLZP1Malformed},
      {"match past N + 8", be32(0) + "ABCD\xF8\x00"s, ErrLZP1Malformed},  // length 5 > 4 left
      {"endless 255 counts", be32(64) + "ABCD\xFF\x00"s + std::string(100, '\xFF'), ErrLZP1Malformed},
  };
  for (const auto& c : cases) {
    auto got = DecodeLZP1(AsBytes(c.stream));
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(Is(got.error(), c.want)) << c.name << ": " << got.error().message();
    EXPECT_EQ(got.error().message(), c.want.text()) << c.name;
  }
}

TEST(LZP1, SizeLimits) {
  auto huge = DecodeLZP1(AsBytes(be32(67'108'857) + "ABCD\x00"s));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(), "lzp1: decoded payload exceeds size limit");
  EXPECT_TRUE(Is(huge.error(), ErrDecodedTooLarge));
  // N + 8 exactly at the limit is accepted.
  auto ok = DecodeLZP1(AsBytes(be32(67'108'856) + "ABCD\x00"s));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "ABCD");
  std::string long_input(67'108'865, '\0');
  auto too_long = DecodeLZP1(AsBytes(long_input));
  ASSERT_FALSE(too_long);
  EXPECT_TRUE(Is(too_long.error(), ErrDecodedTooLarge));
}

TEST(LZP1, RoundTripsAndReusesWorkspaces) {
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    size_t n = 4 + rng() % (round < 100 ? 64 : 50000);
    std::string data(n, '\0');
    const char alphabet[] = "0123456789.;=ABC";
    for (auto& ch : data) ch = rng() % 7 == 0 ? static_cast<char>(rng()) : alphabet[rng() % (rng() % 2 ? 3 : 16)];
    for (bool literal_only : {false, true}) {
      auto got = DecodeLZP1(AsBytes(testing::EncodeLZP1(AsBytes(data), literal_only)));
      ASSERT_TRUE(got) << got.error().message();
      ASSERT_GE(got->size(), n);
      EXPECT_LE(got->size(), n + 1);
      EXPECT_EQ(got->substr(0, n), data) << "round " << round;
    }
  }
}

// Runs repeating a pattern of 1 to 17 bytes decode as matches that overlap
// themselves (or just fail to), with enough input after them to stay on the
// fast path. The same streams with N set so that the output just fits decode
// unchanged; one byte less and they fail.
TEST(LZP1, OverlappingMatchesAndExactCapacity) {
  std::mt19937 rng(5);
  for (size_t period : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 15, 16, 17}) {
    for (size_t run : {3, 7, 8, 9, 16, 17, 40, 300}) {
      std::string data = "start:";
      for (int i = 0; i < 20; ++i) data += static_cast<char>('a' + rng() % 26);
      std::string pattern;
      for (size_t i = 0; i < period; ++i) pattern += static_cast<char>('0' + (i * 7 + period) % 43);
      for (size_t i = 0; i < run + period; ++i) data += pattern[i % period];
      for (int i = 0; i < 48; ++i) data += static_cast<char>(rng());
      const std::string name = "period " + std::to_string(period) + ", run " + std::to_string(run);
      std::string stream = testing::EncodeLZP1(AsBytes(data));
      auto got = DecodeLZP1(AsBytes(stream));
      ASSERT_TRUE(got) << name << ": " << got.error().message();
      ASSERT_EQ(got->substr(0, data.size()), data) << name;
      const size_t n = got->size();
      auto exact = DecodeLZP1(AsBytes(be32(static_cast<uint32_t>(n - 8)) + stream.substr(4)));
      ASSERT_TRUE(exact) << name;
      EXPECT_EQ(*exact, *got) << name;
      auto short_by_one = DecodeLZP1(AsBytes(be32(static_cast<uint32_t>(n - 9)) + stream.substr(4)));
      ASSERT_FALSE(short_by_one) << name;
      EXPECT_TRUE(Is(short_by_one.error(), ErrLZP1Malformed)) << name;
    }
  }
}

// A stream predicts only from its own output: positions recorded by earlier
// streams in the reused table read as 0, also after the table is reset once
// 2^32 bytes of declared output have gone through it.
TEST(LZP1, EarlierStreamsNeverPredict) {
  // Every stream here declares N + 8 = 64 MiB. Biases start at 1, so 63 of
  // them go once round the 2^32 range, and the 63rd after a stream meets the
  // table at the same offset.
  const std::string declared = be32(67'108'864 - 8);
  // Records position 7 for the context G H X.
  const std::string earlier = declared + "ABCD\x00" "GHXQ"s;
  // A match after the same context: copies position 0 ('A'), not 7 ('H').
  const std::string later = declared + "ABCD\x20" "EFGHX"s;
  // Decodes no token and records nothing.
  const std::string filler = declared + "ABCD\xFF"s;
  std::string dst;
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(DecodeLZP1Into(dst, AsBytes(filler)));
  ASSERT_TRUE(DecodeLZP1Into(dst, AsBytes(earlier)));
  EXPECT_EQ(dst, "ABCDGHXQ");
  for (int i = 0; i < 62; ++i) ASSERT_TRUE(DecodeLZP1Into(dst, AsBytes(filler)));
  ASSERT_TRUE(DecodeLZP1Into(dst, AsBytes(later)));
  EXPECT_EQ(dst, "ABCDEFGHXA");
}

TEST(LZP1, ConcurrentDecodesMatchSequential) {
  std::vector<std::string> inputs, streams, want;
  for (int t = 0; t < 6; ++t) {
    std::string s;
    for (int i = 0; i < 3000; ++i) s += std::to_string((i * (t + 3)) % 97) + ",";
    inputs.push_back(s);
    streams.push_back(testing::EncodeLZP1(AsBytes(s)));
    want.push_back(*DecodeLZP1(AsBytes(streams.back())));
  }
  std::vector<int> bad(streams.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < streams.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        auto got = DecodeLZP1(AsBytes(streams[t]));
        if (!got || *got != want[t] || want[t] != inputs[t]) ++bad[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int b : bad) EXPECT_EQ(b, 0);
}

}  // namespace
}  // namespace quote::codec
