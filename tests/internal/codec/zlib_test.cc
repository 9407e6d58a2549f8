/*
 * Tests the two zlib inflate entry points. ZlibDecompressInto replaces a buffer's contents with
 * the whole output. zlibDecompressAppendLimit appends to a buffer under a limit on the buffer's
 * total size. Streams come from the test encoder or are corrupted by hand, and the checks cover
 * the kMaxDecodedSize ceiling, how far a failing stream lets the buffer grow, and that a failed
 * append leaves the buffer's earlier contents in place.
 */
#include "internal/codec/zlib.h"

#include <string>

#include <gtest/gtest.h>

#include "support/codec_encoders.h"

namespace quote::codec {
namespace {

TEST(Zlib, InflatesAndReusesBuffer) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "row " + std::to_string(i) + "\n";
  std::string z = testing::ZlibCompress(AsBytes(text));
  std::string dst = "old contents";
  // The old contents are replaced, not appended to, and the returned view covers dst.
  auto got = ZlibDecompressInto(dst, AsBytes(z));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(AsText(*got), text);
  EXPECT_EQ(dst, text);

  auto empty = ZlibDecompressInto(dst, AsBytes(testing::ZlibCompress({})));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(Zlib, CeilingExactlyAndOnePast) {
  std::string at_limit(static_cast<size_t>(kMaxDecodedSize), 'x');
  std::string z = testing::ZlibCompress(AsBytes(at_limit), 1);
  std::string dst;
  auto ok = ZlibDecompressInto(dst, AsBytes(z));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->size(), at_limit.size());

  at_limit.push_back('x');
  z = testing::ZlibCompress(AsBytes(at_limit), 1);
  auto over = ZlibDecompressInto(dst, AsBytes(z));
  ASSERT_FALSE(over);
  EXPECT_TRUE(Is(over.error(), ErrDecodedTooLarge));
  EXPECT_EQ(over.error().message(), "zlib: decoded payload exceeds size limit");
}

TEST(Zlib, AppendLimitKeepsPrefix) {
  std::string dst = "0123456789";
  // The limit counts the 10 bytes already in dst. 10 + 2 = 12 fits, 10 + 3 = 13 does not, and the
  // failed call trims dst back to its prefix.
  ASSERT_TRUE(zlibDecompressAppendLimit(dst, AsBytes(testing::ZlibCompress(AsBytes("ab"))), 12));
  EXPECT_EQ(dst, "0123456789ab");

  dst = "0123456789";
  auto st = zlibDecompressAppendLimit(dst, AsBytes(testing::ZlibCompress(AsBytes("abc"))), 12);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrDecodedTooLarge));
  EXPECT_EQ(dst, "0123456789");

  std::string z = testing::ZlibCompress(AsBytes("a"));
  // A limit below what dst already holds, here -1 or 9 against 10 bytes, fails even for a one-byte
  // stream.
  for (int64_t limit : {int64_t{-1}, int64_t{9}}) {
    auto bad = zlibDecompressAppendLimit(dst, AsBytes(z), limit);
    ASSERT_FALSE(bad) << limit;
    EXPECT_TRUE(Is(bad.error(), ErrDecodedTooLarge)) << limit;
  }
  // An input larger than kMaxDecodedSize is refused on its size. Its zero bytes would fail the
  // header check, yet the error is the size one.
  std::string huge_input(static_cast<size_t>(kMaxDecodedSize) + 1, '\0');
  std::string none;
  auto too_long = zlibDecompressAppendLimit(none, AsBytes(huge_input), kMaxDecodedSize);
  ASSERT_FALSE(too_long);
  EXPECT_TRUE(Is(too_long.error(), ErrDecodedTooLarge));
}

// A stream that inflates past its limit (a few KiB of it may make 64 MiB)
// leaves a buffer no larger than the limit and the byte that proves it past:
// the buffer grows by doubling, and its last growth takes what is left to the
// limit, not twice its size.
TEST(Zlib, AStreamPastItsLimitKeepsItsBufferWithinIt) {
  // Limits one past a power of two, or with an odd tail, make a plain doubling overshoot, so each
  // limit checks that the last growth is clipped.
  for (const int64_t limit : {int64_t{1} << 20, (int64_t{1} << 20) + 1, int64_t{3} << 20, (int64_t{5} << 20) + 7}) {
    const std::string past(static_cast<size_t>(limit) + 1, '\0');
    const std::string z = testing::ZlibCompress(AsBytes(past), 9);
    std::string dst;
    auto st = zlibDecompressAppendLimit(dst, AsBytes(z), limit);
    ASSERT_FALSE(st) << limit;
    EXPECT_TRUE(Is(st.error(), ErrDecodedTooLarge)) << limit;
    EXPECT_LE(dst.capacity(), static_cast<size_t>(limit) + 1) << limit;
  }
}

TEST(Zlib, CorruptStreamsGiveZlibErrors) {
  std::string text(5000, 'q');
  std::string z = testing::ZlibCompress(AsBytes(text));
  std::string bad_sum = z;
  // Flipping the last byte breaks only the Adler-32 trailer, so the failure comes from the
  // checksum, not from the deflate data.
  bad_sum.back() ^= 1;
  std::string bad_header = z;
  bad_header[0] = 0x00;
  struct Case {
    const char* name;
    std::string stream;
    const char* want;
  } cases[] = {
      {"checksum", bad_sum, "zlib: incorrect data check"},
      {"header", bad_header, "zlib: incorrect header check"},
      {"truncated", z.substr(0, z.size() - 3), "zlib: unexpected end of stream"},
      {"empty", "", "zlib: unexpected end of stream"},
      {"bad block", std::string("\x78\x9c\xff\xff\xff", 5), "zlib: invalid block type"},
  };
  for (const auto& c : cases) {
    std::string dst = "keep";
    auto st = zlibDecompressAppendLimit(dst, AsBytes(c.stream), kMaxDecodedSize);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().message(), c.want) << c.name;
    EXPECT_FALSE(Is(st.error(), ErrDecodedTooLarge)) << c.name;
    EXPECT_EQ(dst, "keep") << c.name;
  }
}

}  // namespace
}  // namespace quote::codec
