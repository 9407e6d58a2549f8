/*
 * Tests the index call-auction quotes. buildMarketIndexAuctionReq turns an index security and a
 * phase into request text whose url names a per-market file. listIndexCallAuctionQuotes reads the
 * reply either as hx rows or as a length-prefixed JSON extension, which may be GBK text. request
 * builds a typical request, and run sends it against one canned reply, returning the rows as JSON
 * or the error text. MaskInstance hides the instance value, so request texts compare exactly.
 */
#include "quote/reference/index_auction.h"

#include <gtest/gtest.h>

#include "internal/codec/gbk.h"
#include "internal/support/json_out.h"
#include "internal/support/json_writer.h"
#include "support/fake_reference.h"
#include "support/rows_fixtures.h"
#include "support/wire_fixtures.h"

namespace quote {
namespace {

using testing::BinaryExtensionReply;
using testing::HxPageSpec;
using testing::LE32;
using testing::MaskInstance;
using testing::Replies;

IndexCallAuctionQuotesRequest request(std::string phase, std::string code = "1A0001", std::string market = "USHI") {
  return {AuctionIndex{Security{std::move(code), std::move(market)}, "Index"}, std::move(phase)};
}

std::string json(const PresentList<IndexCallAuctionQuote>& rows) {
  JsonWriter w;
  WriteRows(w, rows);
  return w.Take();
}

std::string run(const IndexCallAuctionQuotesRequest& req, const std::string& body) {
  auto got = listIndexCallAuctionQuotes(Context::Background(), req, testing::HxFileFromReply(Replies({body})));
  return got ? json(*got) : std::string(got.error().message());
}

TEST(IndexAuctionRequest, PathAndValidation) {
  // Code and market are trimmed. The directory is the market's first three characters, and the
  // closing phase adds _CLOSE to the file name.
  EXPECT_EQ(MaskInstance(*buildMarketIndexAuctionReq(request("closing", " 1A0001 ", " USHI "))),
            "id=242&instance=*&zipversion=3&market=USHI&url=/quote/auction/USH/USHI_CLOSE_1A0001.dat");
  EXPECT_EQ(MaskInstance(*buildMarketIndexAuctionReq(request("opening"))),
            "id=242&instance=*&zipversion=3&market=USHI&url=/quote/auction/USH/USHI_1A0001.dat");
  struct Case {
    IndexCallAuctionQuotesRequest req;
    std::string want;
  } cases[] = {
      {request("opening", ""), "index: security.code is required"},
      {request("opening", "1", " "), "index: security.market is required"},
      {request("Opening", "1", "SH"), "market \"SH\" is too short for auction url"},
      {request("Opening"), "phase must be \"opening\" or \"closing\""},
      {request(" opening"), "phase must be \"opening\" or \"closing\""},
  };
  for (const Case& c : cases) EXPECT_EQ(buildMarketIndexAuctionReq(c.req).error().message(), c.want);
}

// Only a / or \ can give a value path segments of its own: the code sits
// inside the file name and the market's directory is its first three
// characters, so dots in either are sent as they are.
TEST(IndexAuctionRequest, OnlySeparatorsChangeThePath) {
  // The two refusal messages, one for a bad code and one for a bad market.
  const std::string code = "index.security.code must not contain /, \\, &, =, CR, LF or NUL";
  const std::string market = "index.security.market must not contain /, \\, &, =, CR, LF or NUL";
  struct Case {
    std::string code, market;
    std::string want;  // the url sent, or the error
  } cases[] = {
      {"1..2", "USHI", "/quote/auction/USH/USHI_1..2.dat"},
      {"..", "USHI", "/quote/auction/USH/USHI_...dat"},
      {".", "USHI", "/quote/auction/USH/USHI_..dat"},
      {"...", "USHI", "/quote/auction/USH/USHI_....dat"},
      {"1", "..HI", "/quote/auction/..H/..HI_1.dat"},
      {"1", "...", "/quote/auction/.../..._1.dat"},
      {"1", "U.", "market \"U.\" is too short for auction url"},
      {"a/b", "USHI", code},
      {"a\\b", "USHI", code},
      {"../../etc", "USHI", code},
      {"..\\x", "USHI", code},
      {"/", "USHI", code},
      {"1&id=1", "USHI", code},
      {"1=2", "USHI", code},
      {"1", "US/A", market},
      {"1", "..\\A", market},
      {"1", "US&A", market},
  };
  for (const Case& c : cases) {
    auto got = buildMarketIndexAuctionReq(request("opening", c.code, c.market));
    if (c.want.starts_with("/")) {
      ASSERT_TRUE(got) << c.code << " " << c.market << ": " << got.error().message();
      // On success the market goes into the request text as given.
      EXPECT_EQ(MaskInstance(*got), "id=242&instance=*&zipversion=3&market=" + c.market + "&url=" + c.want);
    } else {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error().message(), c.want) << c.code << " " << c.market;
    }
  }
}

TEST(IndexAuctionReply, HxRows) {
  HxPageSpec page;
  // The last number of each field matches the byte size of the value appended for it below: 4, 8
  // and 8.
  page.fields = {{1, 4, 4}, {10, 3, 8}, {49, 3, 8}};
  testing::AppendU32(page.rows, 92500);
  testing::AppendF64(page.rows, 3000.5);
  testing::AppendF64(page.rows, 120);
  page.row_count = 1;
  // The result echoes the request's untrimmed code, and the absent lead price reads as 0.
  EXPECT_EQ(run(request("opening", " 1A0001 "), testing::HxRowsReply(page)),
            R"([{"index":{"security":{"code":" 1A0001 ","market":"USHI"},"name":"Index"},"phase":"opening",)"
            R"("time":92500,"price":3000.5,"volume":120,"lead_price":0}])");
}

TEST(IndexAuctionReply, JsonForms) {
  // A string time and a padded string volume are read as numbers.
  const std::string point = R"({"markettime":"93000","newprice":1.5,"volume":" 2 ","leadprice":3})";
  const std::string row = R"("phase":"opening","time":93000,"price":1.5,"volume":2,"lead_price":3})";
  const std::string index = R"({"index":{"security":{"code":"1A0001","market":"USHI"},"name":"Index"},)";
  struct Case {
    std::string phase;
    std::string body;
    std::string want;
  } cases[] = {
      {"opening", R"({"CloseAuction":[)" + point + "]}", "[" + index + row + "]"},
      {"closing", R"({"Auction":[{"markettime":93000,"newprice":1.5,"volume":2,"leadprice":3}]})",
       "[" + index + R"("phase":"closing","time":93000,"price":1.5,"volume":2,"lead_price":3}])"},
      {"opening", R"({"Auction":[]})", "market index auction JSON missing Auction/CloseAuction"},
      {"opening", R"({"Auction":[],"CloseAuction":[]})", "[]"},
      {"opening", R"({"Auction":[{"markettime":93000.5}]})",
       "parse market index auction row 0: markettime: integer value out of range"},
      {"opening", R"({"Auction":[{"markettime":1,"newprice":1,"volume":1}]})",
       "parse market index auction row 0: leadprice: missing value"},
      {"opening", R"({"Auction":[{"markettime":true}]})",
       "parse market index auction row 0: markettime: unexpected integer value"},
      {"opening", R"({"Auction":[],"Other":5})", "invalid JSON: member \"Other\" is not an array of objects"},
      // A text too small for a float reads as 0; a doubled sign is no number.
      {"opening", R"({"Auction":[{"markettime":93000,"newprice":"1e-400","volume":"-1e-400","leadprice":"3"}]})",
       "[" + index + R"("phase":"opening","time":93000,"price":0,"volume":-0,"lead_price":3}])"},
      {"opening", R"({"Auction":[{"markettime":93000,"newprice":"+-5","volume":2,"leadprice":3}]})",
       R"(parse market index auction row 0: newprice: parsing "+-5": invalid syntax)"},
  };
  for (const Case& c : cases) {
    std::string payload;
    // The JSON is preceded by its length as a little-endian uint32.
    AppendLE(payload, static_cast<uint32_t>(c.body.size()));
    EXPECT_EQ(run(request(c.phase), BinaryExtensionReply(payload + c.body)), c.want) << c.body;
  }
}

// A GBK reply keeps its NUL bytes: one inside the JSON text is a syntax error
// there, not a byte silently dropped; those at the ends are trimmed.
TEST(IndexAuctionReply, GBKTextKeepsItsNULBytes) {
  const std::string nul(1, '\0');
  const std::string want = R"([{"index":{"security":{"code":"1A0001","market":"USHI"},"name":"Index"},)"
                           R"("phase":"opening","time":93000,"price":1.5,"volume":2,"lead_price":3}])";
  struct Case {
    std::string utf8;  // sent in GBK
    bool ok;
  } cases[] = {
      {R"({"Auction":[{"markettime":93000,"newprice":1.5,"volume":2,"leadprice":3,"名称":"上证"}]})", true},
      {nul + R"( {"Auction":[{"markettime":93000,"newprice":1.5,"volume":2,"leadprice":3,"名称":"上证"}]})" + nul,
       true},
      {R"({"Auction":[{"markettime":93)" + nul + R"(000,"newprice":1.5,"volume":2,"leadprice":3,"名称":"上证"}]})",
       false},
      {R"({"Auction":[{"markettime":93000,"newprice":1.5,"volume":2,"leadprice":3,"名称":"上)" + nul + R"(证"}]})",
       false},
  };
  for (const Case& c : cases) {
    // Each case is sent as GBK text, with its byte length prefixed.
    const std::string gbk = *codec::EncodeUTF8ToGBK(c.utf8);
    const std::string got = run(request("opening"), BinaryExtensionReply(LE32(gbk.size()) + gbk));
    if (c.ok) {
      EXPECT_EQ(got, want);
    } else {
      EXPECT_TRUE(got.starts_with("invalid JSON")) << got;
    }
  }
}

// A page with fields but no rows is reported as missing data, not as an empty list.
TEST(IndexAuctionReply, NothingToRead) {
  HxPageSpec empty;
  empty.fields = {{1, 4, 4}};
  EXPECT_EQ(run(request("opening"), testing::HxRowsReply(empty)),
            "market index auction response data missing");
}

}  // namespace
}  // namespace quote
