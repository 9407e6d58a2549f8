/*
 * Checks the text helpers used by quote decoding. They pick an HxFile's response text from its
 * extension or its body, and decode info reply bytes as UTF-8 or GBK. That decoding is also
 * checked to stop when the call's deadline passes. The remaining tests cover flattening HqFile
 * rows into named records and turning numbers and other values into news text or booleans. Each
 * test builds its input directly, with setBody filling a packet body, and compares results or
 * error messages.
 */
#include "quote/decode/text_payload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "internal/support/budget.h"
#include "support/budget_looks.h"
#include "support/wire_fixtures.h"

namespace quote {
namespace {

// Grows the packet body to fit and copies the text in; an ASSERT inside a void helper only returns
// from the helper, so a failed resize marks the test failed while the caller goes on.
void setBody(marketwire::HxFile& hx, std::string_view body) {
  auto& pkt = hx.GetPacket();
  ASSERT_TRUE(pkt.EnsureBodySize(static_cast<int64_t>(body.size())).has_value());
  // An empty view's data() may be null, so memcpy is only reached with real bytes to copy.
  if (!body.empty()) std::memcpy(pkt.body.data(), body.data(), body.size());
  pkt.n = static_cast<int64_t>(body.size());
}

// A string extension wins over the body, and the failing decoder shows it is not consulted; an
// empty ByteList gives empty text rather than falling back; a cleared Value falls through to
// decoding the body.
TEST(TextPayloadTest, HxFileTextSources) {
  marketwire::HxFile hx;
  setBody(hx, "body text");
  hx.extension = std::string("given text");
  // This decoder returns an error on every call, so any successful result proves it was not used.
  TextDecoder failing = [](Bytes) -> Result<std::string> { return Error::New("decoder used"); };
  EXPECT_EQ(*hxFileTextResponseDataWithDecoder(&hx, "x", failing), "given text");

  hx.extension = ByteList{};
  EXPECT_EQ(*hxFileTextResponseData(&hx, "x"), "");

  hx.extension = Value();
  EXPECT_EQ(*hxFileTextResponseData(&hx, "x"), "body text");
  // Once the body is decoded, the decoder's own error comes back unchanged.
  EXPECT_EQ(std::string(hxFileTextResponseDataWithDecoder(&hx, "x", failing).error().message()), "decoder used");

  marketwire::HxFile empty;
  setBody(empty, "");
  // An empty body and a null file both report the caller's label followed by "response data
  // missing".
  EXPECT_EQ(std::string(hxFileTextResponseData(&empty, "block").error().message()), "block response data missing");
  EXPECT_EQ(std::string(hxFileTextResponseData(nullptr, "ini").error().message()), "ini response data missing");
}

TEST(TextPayloadTest, DecodeInfoResponseText) {
  const std::string gbk = "\xD6\xD0\xCE\xC4\x21";  // 中文!
  testing::ReplyHead head;
  head.data_format = 0x0002;
  std::string withHead = testing::EncodeReplyBody(head, {gbk});
  EXPECT_EQ(decodeInfoResponseText(AsBytes(withHead)).value(), "中文!");

  // Item kind 1: the head stays; its first 4 bytes (11 00 01 00) read as a
  // length prefix too large to apply, and the text ends at the first NUL.
  std::string kind1 = withHead;
  // Byte 10 of the encoded reply is the item kind; setting it to 1 keeps the head in the decoded
  // text.
  kind1[10] = 1;
  EXPECT_EQ(decodeInfoResponseText(AsBytes(kind1)).value(), "\x11");

  // These inputs carry no head: a zero four-byte prefix is dropped, a nonzero one that cannot
  // apply leaves the bytes whole up to the first NUL, 0x01 bytes are removed ("A\x01B\0C" gives
  // "AB"), and valid UTF-8 is kept as is.
  struct Case {
    std::string in, want;
  } cases[] = {
      {std::string("\0\0\0\0abc", 7), "abc"},
      {std::string("\x09\0\0\0abc", 7), std::string("\x09\0\0\0abc", 7).substr(0, 1)},  // cut at first NUL
      {std::string("\x41\x01\x42\x00\x43", 5), "AB"},
      {"\xE4\xB8\xAD", "中"},  // valid UTF-8 wins over GBK
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeInfoResponseText(AsBytes(c.in)).value(), c.want);
  // Two 0xFF bytes decode as neither UTF-8 nor GBK, so each becomes U+FFFD, written EF BF BD in
  // UTF-8.
  EXPECT_EQ(decodeInfoResponseText(AsBytes(std::string("\xFF\xFF", 2))).value(), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// A long text past the call's deadline ends there, however its 0x01 bytes
// cut it into runs.
TEST(TextPayloadTest, DecodeInfoResponseTextEndsAtTheDeadline) {
  // A negative timeout makes the context expired from the start, and the Scope installs it as this
  // thread's budget.
  budget::Scope scope(Context::Background().WithTimeout(std::chrono::milliseconds(-1)));
  std::string text(budget::kStride * budget::kBytesPerStep, 'a');
  // Every even position becomes 0x01, splitting the text into one-byte runs of 'a'.
  for (size_t i = 0; i < text.size(); i += 2) text[i] = '\x01';
  // The four zero bytes in front are the zero length prefix that decoding drops.
  EXPECT_FALSE(decodeInfoResponseText(AsBytes(std::string(4, '\0') + text)));
}

// A text that is no UTF-8 is read as GBK: its conversion looks at the deadline
// as it goes, past the text's first look (a run of bytes that do not decode,
// a run of two-byte characters).
TEST(TextPayloadTest, AGBKTextEndsAtTheDeadlineInItsConversion) {
  std::string pairs;
  // 2^20 copies of the four-byte pair give a text of two-byte GBK characters that is not valid
  // UTF-8.
  for (size_t i = 0; i < (size_t{1} << 20); ++i) pairs += "\xD6\xD0\xCE\xC4";  // 中文
  // One payload has 2^20 bytes that do not decode and the other the GBK pairs, so each starts with
  // a different first look.
  for (const std::string& text : {std::string(size_t{1} << 20, '\xFF'), pairs}) {
    const std::string payload = std::string(4, '\0') + text;
    {
      budget::Scope scope(Context::Background());
      // With no deadline the same payload decodes, so the later failure can only come from the
      // deadline.
      ASSERT_TRUE(decodeInfoResponseText(AsBytes(payload)));
    }
    budget::Scope scope(Context::Background());
    // The deadline falls at look 2, after the text's first look, so the error must come from
    // inside the GBK conversion.
    testing::DeadlineFallsAtLook falls(2);
    auto got = decodeInfoResponseText(AsBytes(payload));
    ASSERT_FALSE(got);
    EXPECT_TRUE(Is(got.error(), ErrDeadlineExceeded)) << got.error().message();
  }
}

// Each row and each inner row of row_groups becomes one record: 2 + 3 + 1 = 6 here, rows first.
// Field 10 is named "price" and field 5 "code".
TEST(TextPayloadTest, HqRecordsByFieldName) {
  marketwire::HqFile hq;
  hq.rows.resize(2);
  hq.rows[0][10] = 1.0;
  hq.row_groups.resize(2);
  hq.row_groups[0].resize(3);
  hq.row_groups[1].resize(1);
  hq.row_groups[1][0][5] = std::string("USHA600000");
  auto out = parseHqFileRecordsByFieldName(&hq);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->size(), 6u);
  EXPECT_EQ((*out)[0].at("price"), Value(1.0));
  EXPECT_EQ((*out)[5].at("code"), Value(std::string("USHA600000")));
  EXPECT_EQ(std::string(parseHqFileRecordsByFieldName(nullptr).error().message()), "nil HqFile");
}

// Integral values drop the fraction and -0 prints as 0, small values use plain decimals, 2^63
// prints with its shortest digits padded by zeros while the double just below prints exactly, and
// NaN or infinity give empty text.
TEST(TextPayloadTest, NewsFloatString) {
  struct Case {
    double f;
    std::string want;
  } cases[] = {
      {3.0, "3"},
      {-0.0, "0"},
      {0.1, "0.1"},
      {12.5, "12.5"},
      {-12.5, "-12.5"},
      {1.5e-7, "0.00000015"},
      {1e21, "1000000000000000000000"},
      {9223372036854775808.0, "9223372036854776000"},
      {9223372036854774784.0, "9223372036854774784"},
      {std::nan(""), ""},
      {INFINITY, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(newsFloatString(c.f), c.want) << c.f;
}

// Strings are trimmed, doubles and floats follow newsFloatString, integers print in full up to the
// uint64 maximum, NumberText keeps its digits ("1.50"), and a list prints its elements
// space-separated in brackets.
TEST(TextPayloadTest, NewsAnyString) {
  EXPECT_EQ(newsAnyString(Value(std::string("  600000 "))), "600000");
  EXPECT_EQ(newsAnyString(Value(600000.0)), "600000");
  EXPECT_EQ(newsAnyString(Value(12.5)), "12.5");
  EXPECT_EQ(newsAnyString(Value(1.5f)), "1.5");
  EXPECT_EQ(newsAnyString(Value(std::nan(""))), "");
  EXPECT_EQ(newsAnyString(Value(true)), "true");
  EXPECT_EQ(newsAnyString(Value()), "");
  EXPECT_EQ(newsAnyString(Value(int8_t{-5})), "-5");
  EXPECT_EQ(newsAnyString(Value(uint64_t{18446744073709551615ull})), "18446744073709551615");
  EXPECT_EQ(newsAnyString(Value(NumberText{"1.50"})), "1.50");
  EXPECT_EQ(newsAnyString(Value(ValueList{Value(int64_t{1}), Value(std::string("a"))})), "[1 a]");
}

// " YES " and "1" read true after trimming, and any nonzero double reads true, NaN included. An
// int32 of 1 reads false, while int64 2 and NativeInt -1 read true.
TEST(TextPayloadTest, BoolFromJSONValue) {
  EXPECT_TRUE(boolFromJSONValue(Value(std::string(" YES "))));
  EXPECT_TRUE(boolFromJSONValue(Value(std::string("1"))));
  EXPECT_FALSE(boolFromJSONValue(Value(std::string("no"))));
  EXPECT_FALSE(boolFromJSONValue(Value(0.0)));
  EXPECT_TRUE(boolFromJSONValue(Value(std::nan(""))));
  EXPECT_FALSE(boolFromJSONValue(Value(int32_t{1})));
  EXPECT_TRUE(boolFromJSONValue(Value(int64_t{2})));
  EXPECT_TRUE(boolFromJSONValue(Value(NativeInt{-1})));
  EXPECT_FALSE(boolFromJSONValue(Value()));
  EXPECT_TRUE(boolFromJSONValue(Value(true)));
}

}  // namespace
}  // namespace quote
