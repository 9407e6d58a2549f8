/*
 * Tests option greeks: the field-name table and the metric checks, the request text, and
 * listSecurityOptionGreeks. That function groups securities by market, sends one request per
 * group, and maps the returned rows back onto securities. greeksReply builds a fake rows reply
 * with an optional code column, a float delta column, a text theta column and a trailing field_10
 * column. kDefaultFields is the field list sent when no metrics are asked for.
 */
#include "quote/reference/option_greeks.h"

#include <gtest/gtest.h>

#include "internal/support/json_out.h"
#include "internal/support/json_writer.h"
#include "support/fake_reference.h"
#include "support/rows_fixtures.h"

namespace quote {
namespace {

using testing::AppendF64;
using testing::AppendText;
using testing::HxPageSpec;
using testing::HxRowsReply;
using testing::MaskInstance;
using testing::Replies;

// Field 5 (full_code) is appended to datatype only, never to extdatatype.
constexpr std::string_view kDefaultFields =
    "datatype=920341,723853,2980,920342,723854,723855,723856,723857,723858,5"
    "&extdatatype=920341,723853,2980,920342,723854,723855,723856,723857,723858";

// Rows of (full code, delta, theta text).
std::string greeksReply(const std::vector<std::tuple<std::string, double, std::string>>& rows, bool withCode = true) {
  // The theta column is text of width 8, so tests can send padded, tiny or unparsable numbers.
  // Field 10 has no name and carries 1.5 on every row, and it does not appear in the JSON.
  HxPageSpec page;
  if (withCode) page.fields.push_back({5, 1, 16});
  page.fields.push_back({723854, 3, 8});
  page.fields.push_back({723857, 1, 8});
  page.fields.push_back({10, 3, 8});
  for (const auto& [code, delta, theta] : rows) {
    if (withCode) AppendText(page.rows, code, 16);
    AppendF64(page.rows, delta);
    AppendText(page.rows, theta, 8);
    AppendF64(page.rows, 1.5);
  }
  page.row_count = static_cast<uint32_t>(rows.size());
  return HxRowsReply(page);
}

std::string json(const std::vector<OptionGreeksRow>& rows) {
  JsonWriter w;
  WriteRows(w, rows);
  return w.Take();
}

TEST(OptionGreeksTable, NamesAndChecks) {
  // ASSERT stops the name lookups below from running if the table failed to build.
  ASSERT_TRUE(buildOptionGreekFieldNames());
  EXPECT_EQ(optionGreekFieldName(723857), "theta");
  EXPECT_EQ(optionGreekFieldName(5), "full_code");
  EXPECT_EQ(optionGreekFieldName(10), "field_10");
  // Each metric check has its own message: a negative id is invalid, 5 is an identity field, and 1
  // is a known but unexposed field.
  EXPECT_EQ(validateStructuredOptionGreekMetrics(std::vector<int64_t>{-3}).error().message(), "invalid field id -3");
  EXPECT_EQ(validateStructuredOptionGreekMetrics(std::vector<int64_t>{5}).error().message(),
            "option greeks metric 5 is an SDK-managed identity field; use ProtocolDiagnostics.InspectOptionGreeks for "
            "custom fields");
  EXPECT_EQ(validateStructuredOptionGreekMetrics(std::vector<int64_t>{1}).error().message(),
            "option greeks metric 1 is not exposed by the structured API; use ProtocolDiagnostics.InspectOptionGreeks "
            "for custom fields");
}

TEST(OptionGreeksRequest, Texts) {
  std::vector<Security> opts = {{"10004123", "USOO"}, {"10004124", "USOO"}};
  EXPECT_EQ(*buildOptionGreeksReq(opts, {}),
            "id=202&market=USOO&codelist=10004123,10004124&" + std::string(kDefaultFields) + "&extmod=shopt");
  // Repeated ids are kept once, in first-seen order, and 5 is still appended to datatype.
  EXPECT_EQ(*buildOptionGreeksReq(opts, std::vector<int64_t>{723854, 723854, 920341}),
            "id=202&market=USOO&codelist=10004123,10004124&datatype=723854,920341,5&extdatatype=723854,920341"
            "&extmod=shopt");
  // A code prefixed with its own market is accepted in any case, and the prefix is stripped.
  EXPECT_EQ(*buildOptionGreeksReq(std::vector<Security>{{"usoo10004123", "USOO"}}, std::vector<int64_t>{723854}),
            "id=202&market=USOO&codelist=10004123&datatype=723854,5&extdatatype=723854&extmod=shopt");
  // A prefix that names another market is rejected instead of stripped.
  EXPECT_EQ(buildOptionGreeksReq(std::vector<Security>{{"USOO10004123", "UZOO"}}, {}).error().message(),
            "code \"USOO10004123\" market USOO does not match request market UZOO");
  EXPECT_EQ(buildOptionGreeksReq(std::vector<Security>{{"1", "SH"}}, {}).error().message(),
            "invalid cloud market id \"SH\"");
  // A comma in a code is rejected, because codes are joined with commas in codelist.
  EXPECT_EQ(buildOptionGreeksReq(std::vector<Security>{{"1,2", "USOO"}}, {}).error().message(),
            "securities.code must not contain ,");
}

TEST(OptionGreeksMethod, GroupsRowsAndValues) {
  // The second reply has no code column: its rows go to the group's codes by position, and a row
  // past them keeps an empty code.
  auto replies = Replies({greeksReply({{" USOO10004123 ", 0.5, " -0.25 "}, {"", 0.0, "0"}}),
                          greeksReply({{"x", 0.1, "1"}, {"y", 0.2, "2"}}, false)});
  // The two USOO codes share one request, even though a UZOO code sits between them, and groups
  // follow first-seen market order.
  OptionGreeksRequest req{{{"10004123", "USOO"}, {"20000001", "UZOO"}, {"10004124", "USOO"}}, {}};
  auto got = listSecurityOptionGreeks(Context::Background(), req, testing::HxFileFromReply(replies));
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(replies->texts.size(), 2u);
  EXPECT_EQ(replies->texts[0],
            "id=202&market=USOO&codelist=10004123,10004124&" + std::string(kDefaultFields) + "&extmod=shopt");
  EXPECT_EQ(replies->texts[1], "id=202&market=UZOO&codelist=20000001&" + std::string(kDefaultFields) + "&extmod=shopt");
  // 10004124 shows only its security, because its delta and theta are zero and zero values are
  // left out.
  EXPECT_EQ(json(*got),
            R"([{"security":{"code":"10004123","market":"USOO"},"delta":0.5,"theta":-0.25},)"
            R"({"security":{"code":"10004124","market":"USOO"}},)"
            R"({"security":{"code":"20000001","market":"UZOO"},"delta":0.1,"theta":1},)"
            R"({"security":{"code":"","market":"UZOO"},"delta":0.2,"theta":2}])");
}

// A text too small for a float reads as 0, and a zero value is left out.
TEST(OptionGreeksMethod, TextTooSmallForAFloatIsZero) {
  // The padded " 1e-400 " underflows a double, so theta reads as zero and is omitted, while delta
  // 0.5 stays.
  auto road = testing::HxFileFromReply(Replies({greeksReply({{"USOO1", 0.5, " 1e-400 "}})}));
  auto got = listSecurityOptionGreeks(Context::Background(), OptionGreeksRequest{{{"1", "USOO"}}, {}}, road);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(json(*got), R"([{"security":{"code":"1","market":"USOO"},"delta":0.5}])");
}

TEST(OptionGreeksMethod, Failures) {
  auto road = testing::HxFileFromReply(Replies({greeksReply({{"USOO1", 0.5, "abc"}})}));
  OptionGreeksRequest req{{{"1", "USOO"}}, {}};
  // A theta that is not a number fails the whole call, and the message names the row and the
  // field.
  EXPECT_EQ(listSecurityOptionGreeks(Context::Background(), req, road).error().message(),
            "row 0: field 723857: parsing \"abc\": invalid syntax");
  req.securities.clear();
  EXPECT_EQ(listSecurityOptionGreeks(Context::Background(), req, road).error().message(), "securities is required");
  // A bad later group fails before the first is sent.
  auto replies = Replies({greeksReply({})});
  OptionGreeksRequest mixed{{{"1", "USOO"}, {"2", "SH"}}, {}};
  EXPECT_EQ(listSecurityOptionGreeks(Context::Background(), mixed, testing::HxFileFromReply(replies)).error().message(),
            "invalid cloud market id \"SH\"");
  EXPECT_TRUE(replies->texts.empty());
}

}  // namespace
}  // namespace quote
