/*
 * Tests the unzip3 decoder against hand-built streams, error cases, size limits and encoder round
 * trips. At the start offset a stream holds a 4-byte big-endian N, a control byte whose bits
 * choose tokens from the top bit down, and a first literal byte. The decoder fills N + 1 bytes, so
 * a byte that no token reaches stays 0. Runs repeat the previous byte, and the longest run code is
 * followed by extended count bytes.
 */
#include "internal/codec/unzip3.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "support/codec_encoders.h"

namespace quote::codec {
namespace {

using namespace std::string_literals;

std::string be32(uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

// The result is copied out because DecodeUnzip3AtInto returns a view into dst, and dst ends with
// this helper.
Result<std::string> decode(const std::string& stream, int64_t start = 0) {
  std::string dst;
  auto got = DecodeUnzip3AtInto(dst, AsBytes(stream), start);
  if (!got) return got.error();
  return std::string(AsText(*got));
}

// Output length is N + 1. With N = 5, two literal pairs fill bytes 0 to 4 and leave byte 5 zero,
// while a pair starting at N - 1 writes byte N itself.
TEST(Unzip3, WorkedExamples) {
  struct Case {
    const char* name;
    std::string stream;
    std::string want;
  } cases[] = {
      {"two literal pairs", be32(5) + "\x00" "ABCDE"s, "ABCDE\0"s},
      {"header only", be32(0) + "\x00" "A"s, "A"},
      {"pair at N-1 fills byte N", be32(2) + "\x00" "ABC"s, "ABC"},
      {"run of 2 fills byte N", be32(2) + "\xE0" "A", "AAA"},
      // Run of 9 ending on the eighth bit: the next control byte is read but unused.
      {"eighth bit then spare control", be32(10) + "\xFC" "A\x00"s, "AAAAAAAAAA\0"s},
      // 1 1 then 1 1 1 1 1 1: run of 12; the eighth bit reads a control byte
      // before the count byte.
      {"run 12 count 0", be32(13) + "\xFF" "A\x00\x00"s, std::string(13, 'A') + "\0"s},
      {"run 12 count 0x80 0x05", be32(18) + "\xFF" "A\x00\x80\x05"s, std::string(18, 'A') + "\0"s},
      {"count 32767 then 0", be32(13 + 32767) + "\xFF" "A\x00\xFF\xFF\x00"s, std::string(13 + 32767, 'A') + "\0"s},
      {"count 32767 then 3", be32(16 + 32767) + "\xFF" "A\x00\xFF\xFF\x03"s, std::string(16 + 32767, 'A') + "\0"s},
      // 1 0 (run with a literal) then 0 (length 1): B written, then one copy.
      {"literal run", be32(3) + "\x80" "AB"s, "ABB\0"s},
      // 0 then 1 0 1 0 1: pair BC, literal D, run length 3 => A B C D D D D.
      {"pair then literal run of 3", be32(7) + "\x54" "ABCD"s, "ABCDDDD\0"s},
      {"run 5..8 code", be32(8) + "\xFA" "A\x00"s /* 1 1, 1 1 1 0 1 0: 5 + 2 = 7 */, "AAAAAAAA\0"s},
  };
  for (const auto& c : cases) {
    auto got = decode(c.stream);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// Each case fails at the first missing piece, in stream order: start offset, 4-byte header,
// control byte, first byte, then token bytes. A start equal to the input size is a short header
// rather than an invalid start, and one leftover byte is a length mismatch.
TEST(Unzip3, Failures) {
  struct Case {
    const char* name;
    std::string stream;
    int64_t start;
    const ErrorId& want;
  } cases[] = {
      {"negative start", be32(0) + "\x00" "A"s, -1, ErrUnzip3InvalidStart},
      {"start past end", "abc", 4, ErrUnzip3InvalidStart},
      {"start at end", "abc", 3, ErrUnzip3ShortHeader},
      {"short header", "\x00\x00\x01"s, 0, ErrUnzip3ShortHeader},
      {"no control", be32(1), 0, ErrUnzip3MissingControl},
      {"no first byte", be32(0) + "\x00"s, 0, ErrUnzip3MissingFirstByte},
      {"eighth bit at end", be32(10) + "\xFC" "A", 0, ErrUnzip3MissingNextControl},
      {"pair lacks a byte", be32(5) + "\x00" "ABCD"s, 0, ErrUnzip3MissingLiteral},
      {"single literal missing", be32(3) + "\x80" "A"s, 0, ErrUnzip3MissingLiteral},
      {"count byte missing", be32(13) + "\xFF" "A\x00"s, 0, ErrUnzip3MissingLiteral},
      {"second count byte missing", be32(18) + "\xFF" "A\x00\x80"s, 0, ErrUnzip3MissingCountByte},
      {"32767 needs a further count", be32(13 + 32767) + "\xFF" "A\x00\xFF\xFF"s, 0, ErrUnzip3MissingLiteral},
      {"run of 4 with N = 2", be32(2) + "\xF0" "A", 0, ErrUnzip3Overflow},
      {"extended count past N", be32(13) + "\xFF" "A\x00\x02"s, 0, ErrUnzip3Overflow},
      {"extra byte", be32(5) + "\x00" "ABCDEF"s, 0, ErrUnzip3LengthMismatch},
  };
  for (const auto& c : cases) {
    auto got = decode(c.stream, c.start);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(Is(got.error(), c.want)) << c.name << ": " << got.error().message();
    EXPECT_EQ(got.error().message(), c.want.text()) << c.name;
  }
}

// The limit is on N + 1, which may be at most 64 MiB. N = 67,108,864 is refused before decoding,
// while 67,108,863 input bytes encode to that N and fill exactly 64 MiB.
TEST(Unzip3, SizeLimits) {
  auto huge = decode(be32(67'108'864) + "\x00" "A"s);
  ASSERT_FALSE(huge);
  EXPECT_TRUE(Is(huge.error(), ErrDecodedTooLarge));
  EXPECT_EQ(huge.error().message(), "unzip3: decoded payload exceeds size limit");
  // N + 1 exactly at the limit is accepted (a run with extended counts fills it).
  std::string big(67'108'863, 'z');
  auto stream = testing::EncodeUnzip3(AsBytes(big));
  auto ok = decode(stream);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->size(), 67'108'864u);

  // An input longer than 64 MiB is refused on its size alone, even though its all-zero header
  // would declare N = 0.
  std::string long_input(67'108'865, '\0');
  auto too_long = decode(long_input);
  ASSERT_FALSE(too_long);
  EXPECT_TRUE(Is(too_long.error(), ErrDecodedTooLarge));
}

TEST(Unzip3, StartOffsetAndBufferReuse) {
  std::string stream = "xyz" + be32(5) + "\x00" "ABCDE"s;
  std::string dst;
  dst.reserve(64);
  const char* storage = dst.data();
  auto got = DecodeUnzip3AtInto(dst, AsBytes(stream), 3);
  ASSERT_TRUE(got);
  EXPECT_EQ(AsText(*got), "ABCDE\0"s);
  EXPECT_EQ(dst.data(), storage);  // reused
  EXPECT_EQ(static_cast<const void*>(got->data()), static_cast<const void*>(dst.data()));

  // A shrunk buffer too small for the 41-byte output must grow, and it ends holding exactly that
  // output, with the old "ab" gone.
  std::string small = "ab";
  small.shrink_to_fit();
  std::string want = "A" + std::string(39, 'q');
  std::string longer = testing::EncodeUnzip3(AsBytes(want), true);
  got = DecodeUnzip3AtInto(small, AsBytes(longer), 0);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(small, want + '\0');
}

TEST(Unzip3, RoundTripsThroughEncoder) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    size_t n = rng() % (round < 100 ? 64 : 70000);
    std::string data(n, '\0');
    for (size_t i = 0; i < n;) {
      // Byte-planar rows: long runs of one byte mixed with noise.
      size_t len = 1 + rng() % (rng() % 4 == 0 ? 40000 : 6);
      char b = static_cast<char>(rng() % 3 == 0 ? 0 : rng());
      for (size_t k = 0; k < len && i < n; ++k, ++i) data[i] = rng() % 5 == 0 ? static_cast<char>(rng()) : b;
    }
    for (bool literal_only : {false, true}) {
      auto got = decode(testing::EncodeUnzip3(AsBytes(data), literal_only));
      ASSERT_TRUE(got) << got.error().message();
      // The encoder declares N = n, so every result carries one byte past the data.
      ASSERT_EQ(got->size(), n + 1);
      EXPECT_EQ(got->substr(0, n), data) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace quote::codec
