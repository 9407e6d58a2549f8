// The reference-data methods through CallAlloc against the fake quote server
// and the fake HTTP host.
#include <gtest/gtest.h>

#include "support/e2e.h"
#include "support/fake_reference.h"
#include "support/wire_fixtures.h"

namespace quote::testing {
namespace {

using namespace std::string_literals;

// Adds one helper to the shared end-to-end fixture, so tests can compare the quote server's last
// request with a fixed string; the masked text reads instance=* where the real value changes from
// call to call.
class ReferenceE2E : public E2ETest {
 protected:
  // The last request text the quote server received, instance masked.
  std::string LastText() const {
    // Copies the server's request log and keeps only its last entry; an empty log gives an empty
    // string, so a test whose call sent nothing fails on the comparison instead of reading past
    // the end.
    auto texts = quote_.requestTexts();
    return texts.empty() ? std::string() : MaskInstance(texts.back());
  }
};

TEST_F(ReferenceE2E, MarketMetadata) {
  // The reply text opens with LE32(0), a UTF-8 byte-order mark and a banner line ahead of the
  // first section; the expected source_text starts at [Market] and lacks the final CRLF, so the
  // bytes before the first section and the trailing line break are both dropped.
  quote_.AnswerRequest("id=240", FakeStep::Reply(BinaryExtensionReply(
                                     LE32(0) + "\xEF\xBB\xBF" "banner\r\n[Market]\r\nMarket1=USHA\r\n[Market_17_1]\r\n"
                                             "FullName=SH A;x\r\nVolumeUnit=100\r\n")));
  // Traced: " USHA " is trimmed, [Market_17_1] splits into market_id 17 and sub_market_id 1 while
  // [Market] keeps only its name, FullName keeps its ';', and VolumeUnit=100 becomes the integer
  // 100.
  EXPECT_EQ(Call("get_market_metadata", R"({"market":" USHA ","version_flag":2})"),
            Ok(R"({"market":"USHA","version_flag":2,"root_market_ids":["USHA"],"sections":[{"name":"Market"},)"
               R"({"name":"Market_17_1","market_id":"17","sub_market_id":"1","full_name":"SH A;x","volume_unit":100}],)"
               R"("source_text":"[Market]\r\nMarket1=USHA\r\n[Market_17_1]\r\nFullName=SH A;x\r\nVolumeUnit=100"})"));
  EXPECT_EQ(LastText(), "id=240&instance=*&zipversion=3&timemaa=2&market=USHA");
  // A market of spaces trims to nothing and fails as a query; an unknown member such as flag
  // instead makes the params invalid.
  EXPECT_EQ(Call("get_market_metadata", R"({"market":" "})"), QueryFailed());
  EXPECT_EQ(Call("get_market_metadata", R"({"market":"USHA","flag":1})"), InvalidParams());
}

// Integer keys never fail the call: beyond the 64-bit range gives the nearest
// limit, and what does not parse gives 0 (left out).
TEST_F(ReferenceE2E, MarketMetadataIntegersOutOfRangeOrUnparsable) {
  // Each pair is a section's key lines and the members expected from them, nullptr meaning neither
  // member is written: +9223372036854775808 is one past the int64 maximum and clamps to it, the
  // twenty-digit values clamp the same way, -9223372036854775808 is exactly the minimum and stays,
  // and 12x and +-3 both come out as 0.
  const std::pair<const char*, const char*> cases[] = {
      {"VolumeUnit=99999999999999999999\nPriceDecimal=+9223372036854775808",
       R"("volume_unit":9223372036854775807,"price_decimal":9223372036854775807)"},
      {"VolumeUnit=-99999999999999999999\nPriceDecimal=-9223372036854775808",
       R"("volume_unit":-9223372036854775808,"price_decimal":-9223372036854775808)"},
      {"VolumeUnit=12x\nPriceDecimal=+-3", nullptr},
  };
  for (const auto& [keys, members] : cases) {
    // A fresh reply is queued on each pass because every call sends its own id=240 request; this
    // section uses LF line ends.
    quote_.AnswerRequest("id=240", FakeStep::Reply(BinaryExtensionReply(LE32(0) + "[Market_17]\n" + keys)));
    // source_text is written as JSON, so the one newline between the two keys appears there as
    // backslash and n; each case holds exactly one newline, so replacing the first is enough.
    std::string escaped = keys;
    escaped.replace(escaped.find('\n'), 1, "\\n");
    const std::string section = members == nullptr ? R"({"name":"Market_17","market_id":"17"})"
                                                   : R"({"name":"Market_17","market_id":"17",)" + std::string(members) + "}";
    EXPECT_EQ(Call("get_market_metadata", R"({"market":"USHA"})"),
              Ok(R"({"market":"USHA","sections":[)" + section + R"(],"source_text":"[Market_17]\n)" + escaped + R"("})"))
        << keys;
  }
}

TEST_F(ReferenceE2E, MarketSecurityNamesFullDiffAndEmptySegment) {
  // The header's upnametype lists three tag_size pairs in segment order, and each segment's object
  // echoes its pair: real_diff for the first, history_full for the second, base_none for the empty
  // third.
  std::string payload = EncodeSecurityNamesPayload(
      "ver=3\r\nupnametype=real_diff;history_full;base_none",
      {"[name_33_17]\r\n600000=新名\r\n600001=\r\n", SyntheticNameTable("name_17_17", "v1", 2), ""});
  quote_.AnswerRequest("id=241", FakeStep::Reply(BinaryExtensionReply(payload)));
  // In the diff segment 600001= has an empty value, which is written as a deleted entry with no
  // name and no source_value.
  const std::string real =
      R"({"tag":"real","size":"diff","source_ini":"[name_33_17]\r\n600000=新名\r\n600001=\r\n",)"
      R"("sections":[{"name":"name_33_17","market":"USHA"}],"entries":[)"
      R"({"security":{"code":"600000","market":"USHA"},"name":"新名","section":"name_33_17","tag":"real","size":"diff","source_value":"新名"},)"
      R"({"security":{"code":"600001","market":"USHA"},"section":"name_33_17","tag":"real","size":"diff","deleted":true}]})";
  const std::string history =
      R"({"tag":"history","size":"full","source_ini":"[name_17_17]\r\nConfigVer=v1\r\n600000=名称0\r\n600001=名称1\r\n",)"
      R"("sections":[{"name":"name_17_17","market":"USHA","config_version":"v1"}],"entries":[)"
      R"({"security":{"code":"600000","market":"USHA"},"name":"名称0","section":"name_17_17","tag":"history","size":"full","source_value":"名称0"},)"
      R"({"security":{"code":"600001","market":"USHA"},"name":"名称1","section":"name_17_17","tag":"history","size":"full","source_value":"名称1"}]})";
  // An empty segment still gets its object, with an empty source_ini and no sections or entries.
  const std::string base = R"({"tag":"base","size":"none","source_ini":""})";
  EXPECT_EQ(Call("get_market_security_names", R"({"market":"USHA","realtime_version_ini":"1;2","base_version_ini":"a=b"})"),
            Ok(R"({"source_header_text":"ver=3\r\nupnametype=real_diff;history_full;base_none","realtime":)" + real +
               R"(,"history":)" + history + R"(,"base":)" + base + R"(,"items":[)" + real + "," + history + "," +
               base + "]}"));
  // Read unmasked, as this request's instance is 241. stocknamever joins realtime, history and
  // base with ^a, the missing history leaving nothing between two separators, and inside a value
  // ';' also becomes ^a and '=' becomes ^e: "1;2" gives 1^a2 and "a=b" gives a^eb.
  EXPECT_EQ(quote_.requestTexts().back(), "id=241&instance=241&market=USHA&stocknamever=1^a2^a^aa^eb&zipversion=2");
  // A version text holding '&' fails the call.
  EXPECT_EQ(Call("get_market_security_names", R"({"market":"USHA","history_version_ini":"x&id=1"})"), QueryFailed());
}

TEST_F(ReferenceE2E, SecurityTradingTimeline) {
  // Three bytes precede the key lines; source_text starts after them and drops the final newline.
  quote_.AnswerRequest("id=209", FakeStep::Reply(BinaryExtensionReply(
                                     "\x01\x02\x03tradedate=20240102\nauctiontime=915,930\ntimeindex=570,571,572\n")));
  // Items pair the auction times with the time indexes by position, numbered from 1; the third
  // index has no auction time, so its item carries neither time nor auction_time.
  EXPECT_EQ(Call("get_security_trading_timeline", R"({"security":{"code":"600000","market":"USHA"}})"),
            Ok(R"({"security":{"code":"600000","market":"USHA"},"trade_date":20240102,"auction_times":[915,930],)"
               R"("time_indexes":[570,571,572],"items":[)"
               R"({"index":1,"trade_date":20240102,"time":915,"auction_time":915,"time_index":570},)"
               R"({"index":2,"trade_date":20240102,"time":930,"auction_time":930,"time_index":571},)"
               R"({"index":3,"trade_date":20240102,"time_index":572}],)"
               R"("source_text":"tradedate=20240102\nauctiontime=915,930\ntimeindex=570,571,572"})"));
  EXPECT_EQ(LastText(), "id=209&instance=*&code=600000&market=USHA&zipversion=2");
  EXPECT_EQ(Call("get_security_trading_timeline", R"({"security":{"code":"","market":"USHA"}})"), QueryFailed());
}

TEST_F(ReferenceE2E, MarketTimelineReadiness) {
  // Traced: an empty text is not ready; a timeindexinit value of FAIL or fail makes ready false
  // and is echoed as status; the key is matched case-sensitively, so TimeIndexInit=fail is ignored
  // and ready stays true; a value ends at ';' and the key may sit on any line; a reply built with
  // 10 in place of 260 fails the call.
  struct Case {
    std::string reply;
    std::string want;
  } cases[] = {
      {ReadinessReply(260, ""), Ok(R"({"market":"SH","time_index_day":"20240102","ready":false,"source_text":""})")},
      {ReadinessReply(260, "timeindexinit=ok&timeindexday=20240102"),
       Ok(R"({"market":"SH","time_index_day":"20240102","ready":true,"status":"ok","response_time_index_day":"20240102","source_text":"timeindexinit=ok\u0026timeindexday=20240102"})")},
      {ReadinessReply(260, "timeindexinit=FAIL"),
       Ok(R"({"market":"SH","time_index_day":"20240102","ready":false,"status":"FAIL","source_text":"timeindexinit=FAIL"})")},
      {ReadinessReply(260, "TimeIndexInit=fail"),
       Ok(R"({"market":"SH","time_index_day":"20240102","ready":true,"source_text":"TimeIndexInit=fail"})")},
      {ReadinessReply(260, "a=1\ntimeindexinit=fail;b=2"),
       Ok(R"({"market":"SH","time_index_day":"20240102","ready":false,"status":"fail","source_text":"a=1\ntimeindexinit=fail;b=2"})")},
      {ReadinessReply(10, "timeindexinit=ok"), QueryFailed()},
  };
  for (const Case& c : cases) {
    quote_.AnswerRequest("id=260", FakeStep::Reply(c.reply));
    // " usha " goes out as SH, in the request and in the answer, and the day is trimmed to
    // 20240102.
    EXPECT_EQ(Call("check_market_timeline_readiness", R"({"market":" usha ","time_index_day":" 20240102 "})"), c.want);
    EXPECT_EQ(LastText(), "id=260&market=SH&timeindexday=20240102&zipversion=2&instance=*");
  }
  EXPECT_EQ(Call("check_market_timeline_readiness", R"({"market":" ","time_index_day":"1"})"), QueryFailed());
  // The pooled packet went back on the failing path too: the next call works.
  quote_.AnswerRequest("id=260", FakeStep::Reply(ReadinessReply(260, "timeindexinit=ok")));
  // HK goes out unchanged, and a reply without timeindexday yields no response_time_index_day.
  EXPECT_EQ(Call("check_market_timeline_readiness", R"({"market":"HK","time_index_day":"1"})"),
            Ok(R"({"market":"HK","time_index_day":"1","ready":true,"status":"ok","source_text":"timeindexinit=ok"})"));
}

TEST_F(ReferenceE2E, OptionGreeks) {
  // One page row: the code column's 16 bytes of text, then one double for each metric column in
  // the order of page.fields.
  HxPageSpec page;
  page.fields = {{5, 1, 16}, {920341, 3, 8}, {723854, 3, 8}};
  AppendText(page.rows, "USOO10004123", 16);
  AppendF64(page.rows, 0.25);
  AppendF64(page.rows, -0.5);
  page.row_count = 1;
  quote_.AnswerRequest("id=202", FakeStep::Reply(HxRowsReply(page)));
  // Traced: USOO10004123 splits into market USOO and code 10004123, and the two doubles are
  // written as implied_volatility 0.25 and delta -0.5, the names the answer gives 920341 and
  // 723854.
  EXPECT_EQ(Call("list_security_option_greeks",
                 R"({"securities":[{"code":"10004123","market":"USOO"}],"metrics":[723854,920341]})"),
            Ok(R"([{"security":{"code":"10004123","market":"USOO"},"implied_volatility":0.25,"delta":-0.5}])"));
  // datatype lists the requested metrics in request order with 5 appended; extdatatype lists the
  // metrics alone.
  EXPECT_EQ(LastText(),
            "id=202&market=USOO&codelist=10004123&datatype=723854,920341,5&extdatatype=723854,920341&extmod=shopt"
            "&zipversion=2&instance=*");
  EXPECT_EQ(Call("list_security_option_greeks", R"({"securities":[{"code":"1","market":"USOO"}],"metrics":[5]})"),
            QueryFailed());
}

TEST_F(ReferenceE2E, IndexCallAuctionQuotes) {
  // The body is LE32 of the JSON's size followed by the JSON; the string markettime and newprice
  // become numbers, and the closing phase reads the CloseAuction array.
  const std::string body = R"({"CloseAuction":[{"markettime":"150000","newprice":"3001.5","volume":12,"leadprice":3000}]})";
  quote_.AnswerRequest("id=242",
                       FakeStep::Reply(BinaryExtensionReply(LE32(static_cast<uint32_t>(body.size())) + body)));
  EXPECT_EQ(Call("list_index_call_auction_quotes",
                 R"({"index":{"security":{"code":"1A0001","market":"USHI"},"name":"综指"},"phase":"closing"})"),
            Ok(R"([{"index":{"security":{"code":"1A0001","market":"USHI"},"name":"综指"},"phase":"closing",)"
               R"("time":150000,"price":3001.5,"volume":12,"lead_price":3000}])"));
  // The closing phase adds CLOSE_ to the file name; the opening call further down sends
  // USHI_1..2.dat without it.
  EXPECT_EQ(LastText(), "id=242&instance=*&zipversion=3&market=USHI&url=/quote/auction/USH/USHI_CLOSE_1A0001.dat");
  // Both arrays empty: an empty list, written [].
  const std::string none = R"({"Auction":[],"CloseAuction":[]})";
  quote_.AnswerRequest("id=242",
                       FakeStep::Reply(BinaryExtensionReply(LE32(static_cast<uint32_t>(none.size())) + none)));
  EXPECT_EQ(Call("list_index_call_auction_quotes", R"({"index":{"security":{"code":"1A0001","market":"USHI"}},"phase":"opening"})"),
            Ok("[]"));
  EXPECT_EQ(Call("list_index_call_auction_quotes",
                 R"({"index":{"security":{"code":"../x","market":"USHI"}},"phase":"closing"})"),
            QueryFailed());
  // Dots inside the file name leave the path's shape alone: sent.
  quote_.AnswerRequest("id=242",
                       FakeStep::Reply(BinaryExtensionReply(LE32(static_cast<uint32_t>(none.size())) + none)));
  EXPECT_EQ(Call("list_index_call_auction_quotes",
                 R"({"index":{"security":{"code":"1..2","market":"USHI"}},"phase":"opening"})"),
            Ok("[]"));
  EXPECT_EQ(LastText(), "id=242&instance=*&zipversion=3&market=USHI&url=/quote/auction/USH/USHI_1..2.dat");
}

TEST_F(ReferenceE2E, SecurityLinkRelations) {
  std::string ini = "[AH]\r\n600000=USZA000001\r\nB=881155_URFI\r\n";
  quote_.AnswerRequest("id=103", FakeStep::Reply(BinaryExtensionReply("\0\0\0\0"s + ini)));
  // Traced: USZA000001 splits into target_market USZA and target_code 000001, 881155_URFI gives
  // only target_market URFI, and the key 600000 is copied to source_code while B gives none.
  EXPECT_EQ(Call("list_security_link_relations", R"({"link_key":"AH"})"),
            Ok(R"([{"link_key":"AH","source_key":"600000","target_key":"USZA000001","source_code":"600000",)"
               R"("target_market":"USZA","target_code":"000001"},)"
               R"({"link_key":"AH","source_key":"B","target_key":"881155_URFI","target_market":"URFI"}])"));
  EXPECT_EQ(LastText(), "id=103&reqid=19&filename=stocklink.ini&downloadcrc=0&zipversion=2&instance=*");
  quote_.AnswerRequest("id=103", FakeStep::Reply(BinaryExtensionReply("\0\0\0\0"s + ini)));
  // A key naming no section of the file answers null rather than failing.
  EXPECT_EQ(Call("list_security_link_relations", R"("missing")"), Ok("null"));
}

TEST_F(ReferenceE2E, SecurityConceptTags) {
  // The normal list [" C ",""] comes out as ["C"], trimmed with the empty entry dropped, and
  // isvalid "yes" becomes true.
  http_.SetHostHandler("ai", ConceptTagsHandler(
                                 R"({"message":"success","data":[{"bond":["A"],"normal":[" C ",""],"stock":"600000","isvalid":"yes"}]})"));
  std::string url = HostBase("ai") + "/stockrecommend/company/stock/concept?stock=600000";
  // Bond tags come before normal ones, scored 100 and 80 here, with order counted from 1 within
  // each kind; the code is trimmed before it is sent.
  EXPECT_EQ(Call("get_security_concept_tags", R"({"security":{"code":" 600000 ","market":"USHA"}})"),
            Ok(R"({"source_url":")" + url + R"(","security":{"code":"600000","market":"USHA"},"message":"success",)"
               R"("stock":"600000","isvalid":true,"bond":["A"],"normal":["C"],"tags":[)"
               R"({"concept":{"name":"A"},"kind":"bond","score":100,"order":1},)"
               R"({"concept":{"name":"C"},"kind":"normal","score":80,"order":1}]})"));
  auto requests = http_.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().method, "GET");
  EXPECT_EQ(requests.back().path, "/ai/stockrecommend/company/stock/concept");
  EXPECT_EQ(requests.back().query, "stock=600000");
  EXPECT_EQ(requests.back().headers.count("cookie"), 0u);
  // A non-success message: the dispatcher reports the failure.
  http_.SetHostHandler("ai", ConceptTagsHandler(R"({"message":"busy","data":[]})"));
  EXPECT_EQ(Call("get_security_concept_tags", R"({"security":{"code":"600000"}})"), QueryFailed());
  EXPECT_EQ(Call("get_security_concept_tags", R"({"security":{"code":" "}})"), QueryFailed());
}

}  // namespace
}  // namespace quote::testing
