/*
 * Exercises the reply parsers of the protocol layer: the hx walk that turns a packet body into
 * rows, attached pages or an extension value, the hq envelope reader, the market auto-push reader
 * and the loaders that fetch a packet and then parse it. Most cases build a body with the wire
 * encoders, write it into a fresh HxFile's packet through setBody, then call
 * parseHxFilePayloadRows and check either the decoded values or the exact error text. Error
 * messages are compared verbatim, so a change to wording or to the order of checks shows up here.
 */
#include "internal/protocol/response.h"

#include <gtest/gtest.h>
#include <snappy.h>

#include <cstring>

#include "support/codec_encoders.h"
#include "support/wire_fixtures.h"

namespace quote::protocol {
namespace {

using namespace std::string_literals;

using marketwire::HqFile;
using marketwire::HxFile;
using marketwire::Packet;
using testing::HxPageSpec;
using testing::ReplyHead;

// Copies the error text so it can be compared with std::string literals and streamed into failure
// output.
std::string msg(const Error& e) { return std::string(e.message()); }

// Grows the body buffer first, copies the bytes, then sets n, the logical length the parsers read.
// memcpy is skipped for an empty body so no pointer is passed with a zero size. An ASSERT inside a
// void helper only returns from the helper, so the calling test keeps running after a failed
// resize.
void setBody(Packet& pkt, std::string_view body) {
  ASSERT_TRUE(pkt.EnsureBodySize(static_cast<int64_t>(body.size())).has_value());
  if (!body.empty()) std::memcpy(pkt.body.data(), body.data(), body.size());
  pkt.n = static_cast<int64_t>(body.size());
}

// Replaces the HxFile's own packet body and parses it in place; subscription is forwarded
// unchanged, and every test here leaves it false.
Status parseBody(HxFile& hx, std::string_view body, bool subscription = false) {
  setBody(hx.GetPacket(), body);
  return parseHxFilePayloadRows(&hx, subscription);
}

// Builds a page with fields 10 and 55 and one row per index: field 10 gets a packed decimal in
// four bytes and field 55 text padded to eight bytes. Row r holds base + r and "n" followed by
// that number, so pageSpec(2, 100) yields 100/"n100" and 101/"n101".
HxPageSpec pageSpec(uint32_t rows, uint32_t base = 0) {
  HxPageSpec spec;
  spec.fields = {{10, 2, 4}, {55, 1, 8}};
  spec.row_count = rows;
  for (uint32_t r = 0; r < rows; ++r) {
    testing::AppendU32(spec.rows, testing::PackDecimal(base + r, 0));
    testing::AppendText(spec.rows, std::string("n").append(std::to_string(base + r)), 8);
  }
  return spec;
}

// Encodes only the reply head with the given type, instance and format, declaring dataLength but
// zero items, so nothing follows the head and the parser must decide from the head alone.
std::string headOnly(uint32_t type, uint32_t instance, uint32_t dataLength, uint16_t format = 1) {
  ReplyHead h;
  h.packet_type = type;
  h.instance_id = instance;
  h.data_format = format;
  return testing::EncodePacketHead(h, dataLength, 0);
}

// Each head-only packet is rejected before any item is read, and the meaning is carried in the
// error text. A zero data length means no data; kick packets differ between instance 0 and a
// nonzero instance; the push types are reported by name. A length one past the 67108864 limit
// fails, and a 16-byte body fails because 17 bytes are required.
TEST(ResponseTest, SpecialPackets) {
  struct Case {
    std::string name;
    std::string body;
    std::string want;
  } cases[] = {
      {"empty", headOnly(0, 1, 0), "not data"},
      {"kick but empty", headOnly(PacketTypeKickUsers, 0, 0), "not data"},
      {"kick account", headOnly(PacketTypeKickUsers, 0, 1), "用户帐户踢出通知[UserAccountKickNotification]"},
      {"kick", headOnly(PacketTypeKickUsers, 7, 1), "KickUsers"},
      {"old push", headOnly(PacketTypeOldMarketAutoPush, 7, 1), "OldMarketAutoPush"},
      {"push", headOnly(PacketTypeMarketAutoPush, 7, 0), "MarketAutoPush"},
      {"too long", headOnly(0, 1, 67108865), "hx payload length 67108865 exceeds limit 67108864"},
      {"short body", std::string(16, '\0'), "packet body length 16 shorter than required 17"},
  };
  for (const auto& c : cases) {
    HxFile hx;
    auto st = parseBody(hx, c.body);
    ASSERT_FALSE(st.has_value()) << c.name;
    EXPECT_EQ(msg(st.error()), c.want) << c.name;
  }
  // The no-data case can also be detected by identity with Is, not only by its message text.
  HxFile hx;
  EXPECT_TRUE(Is(parseBody(hx, headOnly(0, 1, 0)).error(), ErrNoData));
}

// validatedPacketBody compares n with the bytes actually held: with 20 bytes held, n = 30 is too
// long, a negative n is refused outright, and a null packet or file gets its own message.
TEST(ResponseTest, BodyValidation) {
  Packet pkt;
  setBody(pkt, std::string(20, '\0'));
  pkt.n = 30;
  EXPECT_EQ(msg(validatedPacketBody(&pkt, 17).error()), "packet body length 30 exceeds available data 20");
  pkt.n = -1;
  EXPECT_EQ(msg(validatedPacketBody(&pkt, 17).error()), "packet body length -1 is invalid");
  EXPECT_EQ(msg(validatedPacketBody(nullptr, 17).error()), "packet is nil");
  EXPECT_EQ(msg(parseHxFilePayloadRows(nullptr, false).error()), "hx file is nil");
}

// The first item becomes the main rows, and the second, encoded with kUnzip3 rows and the final
// flag set, lands in pages[0]. The checks reach row 2 of the main page (value 2) and row 1 of the
// attached page (text n101, from base 100).
TEST(ResponseTest, PagesAndAttachments) {
  ReplyHead h;
  std::string first = testing::EncodeHxPageItem(pageSpec(3));
  std::string second = testing::EncodeHxPageItem(pageSpec(2, 100), testing::HxRows::kUnzip3, true);
  HxFile hx;
  ASSERT_TRUE(parseBody(hx, testing::EncodeReplyBody(h, {first, second})).has_value());
  ASSERT_EQ(hx.rows.size(), 3u);
  ASSERT_EQ(hx.pages.size(), 1u);
  ASSERT_EQ(hx.pages[0].rows.size(), 2u);
  EXPECT_EQ(hx.pages[0].rows[1].at(55), Value(std::string("n101")));
  EXPECT_EQ(hx.rows[2].at(10), Value(2.0));

  // Row strings are copies: overwriting the body leaves them intact.
  std::memset(hx.GetPacket().body.data(), 0, hx.GetPacket().body.size());
  EXPECT_EQ(hx.rows[0].at(55), Value(std::string("n0")));

  // An item count of 0 succeeds with nothing read.
  h.data_count = 0;
  HxFile none;
  // One item is still encoded, but with data_count 0 the walk reads none of it.
  ASSERT_TRUE(parseBody(none, testing::EncodeReplyBody(h, {first})).has_value());
  EXPECT_TRUE(none.rows.empty());
}

// Each malformed item must fail with the page index and the failing check named in its message.
TEST(ResponseTest, ItemErrors) {
  ReplyHead h;
  std::string page = testing::EncodeHxPageItem(pageSpec(1));
  struct Case {
    std::string name;
    std::string body;
    std::string want;
  };
  std::vector<Case> cases;
  {
    // Two items declared but only one supplied, so the length header for page 1 falls outside the
    // body.
    ReplyHead two = h;
    two.data_count = 2;
    cases.push_back({"missing second length", testing::EncodeReplyBody(two, {page}),
                     "hx page 1 length header exceeds protocol payload body"});
  }
  // A five-byte item is too short for the version header read at the start of a page item.
  cases.push_back({"short item", testing::EncodeReplyBody(h, {"00000"}),
                   "hx page 0 protocol payload shorter than version header"});
  {
    std::string body = testing::EncodeReplyBody(h, {page});
    // Dropping the last byte makes the declared item length run past the body; the message records
    // the head fields and both sizes.
    body.resize(body.size() - 1);
    cases.push_back({"item past body", body,
                     "hx page 0 protocol payload length exceeds body (packet_type=0 instance=1 data_format=0x1 "
                     "declared_page=" +
                         std::to_string(page.size()) + " body=" + std::to_string(body.size()) + ")"});
  }
  {
    std::string body = testing::EncodeReplyBody(h, {page});
    // Offset 17 is the first item's length field, just after the 17-byte head; writing one past
    // the limit there trips the size check before any decoding.
    StoreLE<uint32_t>(reinterpret_cast<uint8_t*>(body.data()) + 17, 67108865);
    cases.push_back({"huge item", body, "hx page 0 protocol payload length 67108865 exceeds limit 67108864"});
  }
  // An item whose version byte is '4' is recognised but rejected as hx1.4.
  cases.push_back({"hx1.4", testing::EncodeReplyBody(h, {testing::EncodeHxItem('4', "x")}),
                   "decode hx page 0 protocol payload: unsupported hx1.4 protocol payload"});
  // An unknown version is reported with the item's first six bytes echoed in hex.
  cases.push_back({"version 7", testing::EncodeReplyBody(h, {"000070x"}),
                   "decode hx page 0 protocol payload: unsupported hx version bytes: 303030303730"});
  // A six-byte version prefix followed by 15 bytes leaves the page header one byte short of 16.
  cases.push_back({"bad page", testing::EncodeReplyBody(h, {"000000" + std::string(15, '\0')}),
                   "parse hx page 0: hx page header length 15 shorter than 16"});
  {
    // The next item's length field sits at p + 4 + the decoded length, here past the body.
    ReplyHead zipped = h;
    // Format 0x0203 is zlib-compressed binary. The first item declares 40 decoded bytes, so the
    // second length field is looked for at 17 + 4 + 40, well beyond the end of this short body.
    zipped.data_format = 0x0203;
    std::string raw(40, 'r');
    std::string body = testing::EncodePacketHead(zipped, 40, 2);
    AppendLE(body, uint32_t{40});
    body += testing::ZlibCompress(AsBytes(raw));
    cases.push_back({"after compressed, past body", body, "hx page 1 length header exceeds protocol payload body"});
  }
  {
    // Unknown kinds get the length checks before they are skipped.
    ReplyHead other = h;
    // Format 0x0004 is not a known kind. This head declares one item, but no length field follows
    // it.
    other.data_format = 0x0004;
    cases.push_back({"unknown kind, no length field", testing::EncodePacketHead(other, 1, 1),
                     "hx page 0 length header exceeds protocol payload body"});
    // The item declares 100 but only 50 bytes follow: 17 head bytes plus 4 length bytes plus 50
    // gives the body size 71 quoted in the message.
    std::string body = testing::EncodePacketHead(other, 100, 1);
    AppendLE(body, uint32_t{100});
    body += std::string(50, 'x');
    cases.push_back({"unknown kind, item past body", body,
                     "hx page 0 protocol payload length exceeds body (packet_type=0 instance=1 data_format=0x4 "
                     "declared_page=100 body=71)"});
    // The size limit applies to unknown kinds as well.
    body = testing::EncodePacketHead(other, 1, 1);
    AppendLE(body, uint32_t{67108865});
    cases.push_back(
        {"unknown kind, huge item", body, "hx page 0 protocol payload length 67108865 exceeds limit 67108864"});
  }
  for (const auto& c : cases) {
    HxFile hx;
    auto st = parseBody(hx, c.body);
    ASSERT_FALSE(st.has_value()) << c.name;
    EXPECT_EQ(msg(st.error()), c.want) << c.name;
  }
}

TEST(ResponseTest, TextExtensions) {
  // Uncompressed: the whole body.
  ReplyHead h;
  // Format 0x0002 without a compression byte keeps every byte of the body as the extension, the
  // 17-byte head included.
  h.data_format = 0x0002;
  std::string body = testing::EncodeReplyBody(h, {"hello"});
  HxFile hx;
  ASSERT_TRUE(parseBody(hx, body).has_value());
  EXPECT_EQ(hx.extension, Value(ByteList(body.begin(), body.end())));

  // Snappy: drop the first 4 decoded bytes and convert from GBK.
  std::string decoded = std::string("\x02\0\0\0", 4) + "\xD6\xD0\xCE\xC4";
  std::string block;
  snappy::Compress(decoded.data(), decoded.size(), &block);
  // 0x0102 selects snappy text; the item's length field declares the decoded size, 8 here, and
  // that size is checked against the decompressed result.
  h.data_format = 0x0102;
  body = testing::EncodePacketHead(h, static_cast<uint32_t>(decoded.size()), 1);
  AppendLE(body, static_cast<uint32_t>(decoded.size()));
  body += block;
  ASSERT_TRUE(parseBody(hx, body).has_value());
  std::string want = "中文";
  EXPECT_EQ(hx.extension, Value(ByteList(want.begin(), want.end())));

  // Declared length differs from the decoded one.
  StoreLE<uint32_t>(reinterpret_cast<uint8_t*>(body.data()) + 17, 99);
  EXPECT_EQ(msg(parseBody(hx, body).error()), "hx snappy extension decoded length 8 differs from declared 99");

  // Not snappy: a 4-byte length and GBK text through the plain-text fallback.
  std::string text = "\xC4\xE3\xBA\xC3 ok";  // 你好 ok
  std::string item;
  AppendLE(item, static_cast<uint32_t>(text.size()));
  item += text;
  // Same format 0x0102, but the item is not snappy data, so the parser takes the plain-text
  // reading of the length-prefixed text instead of failing.
  body = testing::EncodePacketHead(h, 1, 1);
  AppendLE(body, static_cast<uint32_t>(item.size()));
  body += item;
  ASSERT_TRUE(parseBody(hx, body).has_value());
  want = "你好 ok";
  EXPECT_EQ(hx.extension, Value(ByteList(want.begin(), want.end())));

  // Zlib: inflated bytes as they are.
  std::string raw = "raw\x01text";
  std::string z = testing::ZlibCompress(AsBytes(raw));
  // 0x0202 is zlib text. The 0x01 control byte survives, so this path does not apply the
  // plain-text filter and does not convert from GBK.
  h.data_format = 0x0202;
  body = testing::EncodePacketHead(h, 1, 1);
  AppendLE(body, static_cast<uint32_t>(raw.size()));
  body += z;
  ASSERT_TRUE(parseBody(hx, body).has_value());
  EXPECT_EQ(hx.extension, Value(ByteList(raw.begin(), raw.end())));
}

// Prepends n as a four-byte little-endian length. n need not match rest's size, and the fallback
// cases rely on that.
std::string lengthPrefixed(uint32_t n, std::string_view rest) {
  std::string d;
  AppendLE(d, n);
  return d.append(rest);
}

TEST(ResponseTest, PlainTextFallback) {
  // Candidates in order: the item itself, the item without its first 6 bytes,
  // the n bytes after a 4-byte length n.
  const std::string text321 = "XY" + std::string(319, 'z');
  // The skip-6 reading would leave 46 'q' plus the control byte, so only the prefixed 48 bytes,
  // "LP" included, pass as text.
  const std::string text48 = "LP" + std::string(46, 'q');
  struct Case {
    std::string name;
    std::string d;
    std::optional<std::string> want;
  } cases[] = {
      // The item itself, read by the candidate's own length (first byte not a letter or digit).
      {"length 6", lengthPrefixed(6, "AB-xyz"), "AB-xyz"},
      // 41 01 00 00: the item itself is rejected for its 0x01 byte; the skip-6
      // reading comes before the length-prefixed one.
      {"length 321", lengthPrefixed(321, text321), std::string(319, 'z')},
      // Length 48 ('0' 00 00 00) and a control byte after the text: only the
      // length-prefixed reading is plain text.
      {"only length-prefixed", lengthPrefixed(48, text48 + "\x01"), text48},
      {"empty", "", std::nullopt},
      {"control bytes", "\x01\x02\x03", std::nullopt},
      {"blanks around", "  plain  ", "plain"},
  };
  for (const auto& c : cases) {
    // The outer result is dereferenced without a check, then its inner optional is compared; an
    // absent inner value means no candidate reading passed.
    EXPECT_EQ(*decodePlainTextExtension(AsBytes(c.d)), c.want) << c.name;
  }

  // The same item under DataFormat 0x0102, through the reply walk.
  ReplyHead h;
  // Through the reply walk, the 321 case gives the same 319-byte result as the direct call above.
  h.data_format = 0x0102;
  std::string body = testing::EncodeReplyBody(h, {lengthPrefixed(321, text321)});
  HxFile hx;
  ASSERT_TRUE(parseBody(hx, body).has_value());
  std::string want(319, 'z');
  EXPECT_EQ(hx.extension, Value(ByteList(want.begin(), want.end())));
  // Tab, CR and LF count as text, while other control bytes do not, and text made only of blanks
  // is rejected.
  EXPECT_TRUE(looksLikePlainTextExtension("a\tb\r\n"));
  EXPECT_FALSE(looksLikePlainTextExtension(" \x02 "));
  EXPECT_FALSE(looksLikePlainTextExtension("   "));
}

TEST(ResponseTest, BinaryExtensions) {
  ReplyHead h;
  // 0x0003 is plain binary: the two items' bytes are concatenated in item order.
  h.data_format = 0x0003;
  HxFile hx;
  ASSERT_TRUE(parseBody(hx, testing::EncodeReplyBody(h, {"ab", "cde"})).has_value());
  EXPECT_EQ(hx.extension, Value(ByteList{'a', 'b', 'c', 'd', 'e'}));

  // Zlib appends behind the bytes already held.
  hx.extension = ByteList{'x'};
  std::string raw = "12345";
  h.data_format = 0x0203;
  std::string body = testing::EncodePacketHead(h, 5, 1);
  AppendLE(body, uint32_t{5});
  body += testing::ZlibCompress(AsBytes(raw));
  setBody(hx.GetPacket(), body);
  ASSERT_TRUE(parseHxFilePayloadRows(&hx, false).has_value());
  EXPECT_EQ(hx.extension, Value(ByteList{'x', '1', '2', '3', '4', '5'}));
  // The first length field now declares 4 while the stream inflates to 5, and the mismatch is
  // refused.
  StoreLE<uint32_t>(reinterpret_cast<uint8_t*>(body.data()) + 17, 4);
  EXPECT_EQ(msg(parseBody(hx, body).error()), "hx zlib binary decoded length 5 differs from declared 4");

  // Unknown kinds are skipped.
  h.data_format = 0x0004;
  HxFile other;
  ASSERT_TRUE(parseBody(other, testing::EncodeReplyBody(h, {"zz"})).has_value());
  // A skipped item leaves the extension absent and adds no rows.
  EXPECT_TRUE(other.extension.IsAbsent());
  EXPECT_TRUE(other.rows.empty());
}

TEST(ResponseTest, ItemsAfterCompressedItem) {
  // A compressed item's declared length is its decoded length; its data runs
  // to the end of the body and the next item's length field sits at
  // p + 4 + that length.
  auto zlibItem = [](std::string_view raw) {
    std::string z = testing::ZlibCompress(AsBytes(raw));
    EXPECT_LE(z.size(), raw.size());
    std::string item;
    AppendLE(item, static_cast<uint32_t>(raw.size()));
    item += z;
    // Zero padding up to 4 + raw.size() puts the next item where the parser expects it. This works
    // because the compressed stream is no longer than raw, as checked above.
    item.resize(4 + raw.size(), '\0');
    return item;
  };
  const std::string first(40, 'a'), second = std::string(30, 'b') + std::string(30, 'c');
  ReplyHead h;
  h.data_format = 0x0203;
  // The head declares 100 decoded bytes (40 + 60) across two items.
  std::string body = testing::EncodePacketHead(h, 100, 2) + zlibItem(first) + zlibItem(second);
  HxFile hx;
  ASSERT_TRUE(parseBody(hx, body).has_value());
  const std::string both = first + second;
  EXPECT_EQ(hx.extension, Value(ByteList(both.begin(), both.end())));

  // Page items carrying a compression byte: the main page, then the attached one.
  for (uint16_t format : {0x0101, 0x0201}) {
    h.data_format = format;
    std::string main = testing::EncodeHxPageItem(pageSpec(3));
    std::string attached = testing::EncodeHxPageItem(pageSpec(2, 100), testing::HxRows::kUnzip3, true);
    HxFile pages;
    auto st = parseBody(pages, testing::EncodeReplyBody(h, {main, attached}));
    ASSERT_TRUE(st.has_value()) << format << ": " << msg(st.error());
    ASSERT_EQ(pages.rows.size(), 3u) << format;
    EXPECT_EQ(pages.rows[2].at(55), Value(std::string("n2"))) << format;
    ASSERT_EQ(pages.pages.size(), 1u) << format;
    ASSERT_EQ(pages.pages[0].rows.size(), 2u) << format;
    EXPECT_EQ(pages.pages[0].rows[1].at(55), Value(std::string("n101"))) << format;
  }
}

// A push packet has instance 0. Here its length field is 0, and the text is taken from the 14
// bytes that follow: cut at the NUL, trimmed of blanks and converted from GBK.
TEST(ResponseTest, MarketAutoPush) {
  ReplyHead h;
  h.packet_type = PacketTypeMarketAutoPush;
  h.instance_id = 0;
  h.data_format = 0x0002;
  std::string body = testing::EncodePacketHead(h, 9, 1);
  AppendLE(body, uint32_t{0});
  body += std::string("  \xD6\xD0 hi \0junk", 14);
  Packet pkt;
  setBody(pkt, body);
  auto push = ParseMarketAutoPushPacket(&pkt);
  EXPECT_TRUE(push.is_push);
  EXPECT_FALSE(push.err.has_value());
  EXPECT_EQ(push.text, "中 hi");

  // Declaring 100 when 14 bytes follow still marks the packet as a push, but carries an error.
  StoreLE<uint32_t>(reinterpret_cast<uint8_t*>(body.data()) + 17, 100);
  setBody(pkt, body);
  push = ParseMarketAutoPushPacket(&pkt);
  EXPECT_TRUE(push.is_push);
  ASSERT_TRUE(push.err.has_value());
  EXPECT_EQ(msg(*push.err), "market auto push payload length 100 exceeds body 14");

  // With instance 7 the push reader declines, and the hx walk reports MarketAutoPush as an error
  // instead.
  h.instance_id = 7;
  setBody(pkt, testing::EncodePacketHead(h, 9, 1) + std::string(4, '\0') + "text");
  push = ParseMarketAutoPushPacket(&pkt);
  EXPECT_FALSE(push.is_push);
  HxFile hx;
  EXPECT_EQ(msg(parseBody(hx, testing::EncodePacketHead(h, 9, 1) + std::string(4, '\0') + "text").error()),
            "MarketAutoPush");

  // A body too short for the head is neither a push nor an error.
  setBody(pkt, std::string(10, '\0'));
  push = ParseMarketAutoPushPacket(&pkt);
  EXPECT_FALSE(push.is_push);
  EXPECT_FALSE(push.err.has_value());
}

// An hq reply may start with a preamble ended by LF NUL, followed by a four-byte length and the
// file; the file parses with or without the preamble.
TEST(ResponseTest, HqEnvelope) {
  testing::HqFileSpec spec;
  spec.fields = {{10, 3, 4}};
  testing::AppendU32(spec.records, 42);
  std::string file = testing::EncodeHqFile(spec);
  HqFile hq;

  ASSERT_TRUE(ParseHqFilePayloadInto(&hq, AsBytes(testing::EncodeHqReply(file, "abc\n\0"s))).has_value());
  EXPECT_EQ(hq.rows.at(0).at(10), Value(int32_t{42}));
  ASSERT_TRUE(ParseHqFilePayloadInto(&hq, AsBytes(testing::EncodeHqReply(file))).has_value());

  // A preamble followed by a zero length is the no-data case.
  auto noData = ParseHqFilePayloadInto(&hq, AsBytes(std::string("abc\n\0\0\0\0\0", 9)));
  ASSERT_FALSE(noData.has_value());
  EXPECT_TRUE(Is(noData.error(), ErrNoData));

  // A file whose length starts 0A 00 (and hq bytes holding LF NUL) has no preamble.
  std::string longFile = file;
  longFile.resize(0x10A, '\0');  // length bytes 0A 01 00 00
  std::string lfNulInside = longFile;
  // An LF NUL pair inside the file must not be taken for the end of a preamble.
  lfNulInside[40] = '\n';
  lfNulInside[41] = '\0';
  EXPECT_TRUE(ParseHqFilePayloadInto(&hq, AsBytes(testing::EncodeHqReply(lfNulInside))).has_value());
  // Length 10 encodes as 0A 00 00 00, yet it is still read as a length; the 10 bytes after it are
  // too short for a file.
  std::string tenBytes = std::string("\x0A\0\0\0", 4) + std::string(10, 'x');
  EXPECT_EQ(msg(ParseHqFilePayloadInto(&hq, AsBytes(tenBytes)).error()),
            "parse HQ protocol payload body: buffer too short");

  // Fewer than four bytes cannot hold the length field.
  EXPECT_EQ(msg(ParseHqFilePayloadInto(&hq, AsBytes(std::string("ab", 2))).error()), "hq protocol payload too short");
  // A length of 9 with only three bytes after it is refused before any file parsing starts.
  std::string tooLong = std::string("\x09\0\0\0", 4) + "abc";
  EXPECT_EQ(msg(ParseHqFilePayloadInto(&hq, AsBytes(tooLong)).error()),
            "hq protocol payload length 9 exceeds available body 3");
  EXPECT_EQ(msg(ParseHqFilePayloadInto(nullptr, {}).error()), "nil HqFile");
}

TEST(ResponseTest, HqEmptyPreamble) {
  testing::HqFileSpec spec;
  spec.fields = {{10, 3, 4}};
  testing::AppendU32(spec.records, 42);
  HqFile hq;
  // The body starts directly with LF NUL: the pair is dropped and the file read.
  ASSERT_TRUE(ParseHqFilePayloadInto(&hq, AsBytes(testing::EncodeHqReply(testing::EncodeHqFile(spec), "\n\0"s))));
  EXPECT_EQ(hq.rows.at(0).at(10), Value(int32_t{42}));
  // LF NUL followed by a zero length is again the no-data case.
  auto noData = ParseHqFilePayloadInto(&hq, AsBytes(std::string("\n\0\0\0\0\0", 6)));
  ASSERT_FALSE(noData.has_value());
  EXPECT_TRUE(Is(noData.error(), ErrNoData));

  // Without a preamble, a length whose first bytes are 0A 00 (65,546 here) is
  // still a length.
  testing::AppendU32(spec.records, 43);
  std::string file = testing::EncodeHqFile(spec);
  // 65546 is 0x1000A, so the length bytes are 0A 00 01 00. They start with LF NUL yet are still
  // read as a length.
  file.resize(65546, '\0');  // two records and unread trailing bytes
  ASSERT_TRUE(ParseHqFilePayloadInto(&hq, AsBytes(testing::EncodeHqReply(file))));
  EXPECT_EQ(hq.rows.at(1).at(10), Value(int32_t{43}));
}

// In these cases, header byte 12 set to 0x0A makes the parser LZP1-decode the body first; with the
// byte cleared, the same reply is read as it is.
TEST(ResponseTest, HqPacketLZP1) {
  testing::HqFileSpec spec;
  spec.fields = {{5, 1, 8}};
  testing::AppendText(spec.records, "600000", 8);
  std::string reply = testing::EncodeHqReply(testing::EncodeHqFile(spec), "preamble\n\0"s);
  Packet pkt;
  HqFile hq;
  setBody(pkt, testing::EncodeLZP1(AsBytes(reply), true));
  pkt.header[12] = 0x0A;
  ASSERT_TRUE(ParseHqPacketPayloadInto(&hq, &pkt).has_value());
  EXPECT_EQ(hq.rows.at(0).at(5), Value(std::string("600000")));

  setBody(pkt, "bad");
  auto st = ParseHqPacketPayloadInto(&hq, &pkt);
  ASSERT_FALSE(st.has_value());
  // Only the message prefix is fixed; the decoder's own detail follows it.
  EXPECT_EQ(msg(st.error()).rfind("decode compressed HQ payload: lzp1: ", 0), 0u);

  pkt.header[12] = 0;
  setBody(pkt, reply);
  ASSERT_TRUE(ParseHqPacketPayloadInto(&hq, &pkt).has_value());
}

// LoadHxFile checks a null loader, then a null HxFile before calling the loader, and otherwise
// returns the loader's error unchanged.
TEST(ResponseTest, Loaders) {
  Context ctx = Context::Background();
  HxFile hx;
  EXPECT_EQ(msg(LoadHxFile(ctx, nullptr, &hx, false).error()), "nil packet loader");
  PacketLoader failing = [](const Context&, Packet&) -> Status { return Error::New("dial failed"); };
  EXPECT_EQ(msg(LoadHxFile(ctx, failing, nullptr, false).error()), "nil HxFile");
  EXPECT_EQ(msg(LoadHxFile(ctx, failing, &hx, false).error()), "dial failed");

  std::string body = testing::EncodeReplyBody(ReplyHead{}, {testing::EncodeHxPageItem(pageSpec(2))});
  // The loader captures body by reference, so reassigning body below changes what the next load
  // parses.
  PacketLoader loader = [&](const Context&, Packet& pkt) -> Status {
    setBody(pkt, body);
    return {};
  };
  ASSERT_TRUE(LoadHxFile(ctx, loader, &hx, false).has_value());
  EXPECT_EQ(hx.rows.size(), 2u);

  // No data keeps its identity through the loader.
  body = headOnly(0, 1, 0);
  auto st = LoadHxFile(ctx, loader, &hx, false);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(Is(st.error(), ErrNoData));

  Packet pkt;
  HqFile hq;
  EXPECT_EQ(msg(LoadHqFileInto(ctx, loader, nullptr, &hq).error()), "nil Packet");
  EXPECT_EQ(msg(LoadHqFileInto(ctx, loader, &pkt, nullptr).error()), "nil HqFile");
  // Four zero bytes declare an hq length of zero, which means no data.
  body = std::string("\0\0\0\0", 4);
  EXPECT_TRUE(Is(LoadHqFileInto(ctx, loader, &pkt, &hq).error(), ErrNoData));
}

}  // namespace
}  // namespace quote::protocol

#include "quote/core/errors.h"

namespace quote::protocol {
namespace {

// ErrNoData here and quote::ErrNoData are the same object, so Is still matches after Wrap, and the
// message gains the "load: " prefix.
TEST(ResponseTest, NoDataIsOneValueUnderBothNames) {
  EXPECT_EQ(&quote::ErrNoData, &ErrNoData);
  Error wrapped = Error::Wrap("load", Error(ErrNoData));
  EXPECT_TRUE(Is(wrapped, quote::ErrNoData));
  EXPECT_EQ(std::string(wrapped.message()), "load: not data");
}

}  // namespace
}  // namespace quote::protocol
