/*
 * Exercises the realtime statistics calls: metric and signal tables, the display text of metric
 * values, the three request-text builders, the code normalization of reply rows, and the
 * calculation, signal and ranking calls that send texts through an HqRoad and merge the rows they
 * get back. The calls must send exactly what the builders write, split work per market group and
 * metric, and fail on the first failing exchange. The last tests fix the order of cells by name
 * and the row text each call charges to the reply budget, at the limit and one past it. SetUp
 * builds the market dictionary and the field-name tables these reads rely on.
 */
#include "quote/blocks/realtime_stats.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "internal/protocol/field_names.h"
#include "internal/support/budget.h"
#include "internal/support/json_writer.h"
#include "quote/core/errors.h"
#include "quote/model/market.h"

namespace quote {
namespace {

using namespace std::string_literals;

// Answers each text with the next rows (or error); the texts are kept.
// `preload` bytes of text are counted as each reply is read, as if the reply
// had already put them into the result.
struct HqRoad {
  // Replies in the order texts arrive; an error entry makes that exchange fail with it.
  std::deque<Result<std::vector<FieldRow>>> replies;
  std::vector<std::string> texts;
  uint64_t preload = 0;

  HqFileQuery Query() {
    return [this](const Context&, std::string_view text) -> Result<marketwire::HqFile> {
      texts.emplace_back(text);
      // Preload is charged on every exchange before a reply is chosen, so a budget failure comes
      // back as the query's own error.
      QUOTE_TRY(budget::Text(preload));
      // An exhausted queue answers ErrNoData, the error the signal call skips per market.
      if (replies.empty()) return ErrNoData;
      auto r = std::move(replies.front());
      replies.pop_front();
      if (!r) return r.error();
      marketwire::HqFile hq;
      hq.rows = std::move(*r);
      return hq;
    };
  }
};

FieldRow statsRow(std::string code, std::initializer_list<std::pair<uint32_t, Value>> cells) {
  FieldRow row;
  // Field 5 holds the row's code; the other cells are set by id after it.
  row[5] = std::move(code);
  for (const auto& [id, v] : cells) row[id] = v;
  return row;
}

template <typename T>
std::string json(const T& v) {
  JsonWriter w;
  v.Write(w);
  return w.str();
}

// For a vector both templates match; this one is more specialised and wins, writing the rows as
// one array.
template <typename T>
std::string json(const std::vector<T>& rows) {
  JsonWriter w;
  w.BeginArray();
  for (const auto& r : rows) r.Write(w);
  w.EndArray();
  return w.str();
}

// Joins with newlines and none after the last line, the layout the builders give a request text.
std::string lines(std::initializer_list<std::string_view> ls) {
  std::string out;
  for (auto l : ls) {
    if (!out.empty()) out += "\n";
    out += l;
  }
  return out;
}

class RealtimeStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(buildMarketDictionary().has_value());
    ASSERT_TRUE(protocol::BuildFieldNameTables().has_value());
  }
  Context ctx_ = Context::Background();
};

TEST_F(RealtimeStatsTest, TablesAgreeWithFieldNames) {
  EXPECT_TRUE(buildRealtimeStatsTables().has_value());
  // 330329 has a name in the tables and 330326 has none; signals are looked up case-sensitively,
  // and an unknown key comes back as its own name.
  EXPECT_EQ(RealtimeStatsMetric(330329).FieldName(), "涨停状态");
  EXPECT_EQ(RealtimeStatsMetric(330326).FieldName(), "");
  EXPECT_EQ(RealtimeSecuritySignal("limit_up_break").Name(), "炸板个股");
  EXPECT_EQ(RealtimeSecuritySignal("Limit_up").Name(), "Limit_up");
}

TEST_F(RealtimeStatsTest, DisplayValues) {
  struct Case {
    int64_t metric;
    Value v;
    std::string want;
  };
  // For 330325 a text is trimmed and the int64 25 shows "--" while the int32 30 shows 一字板; an
  // absent value or 330323's zero shows "--", a text shows as itself even when empty, and 330326,
  // without a table name, shows its integer as digits.
  const Case cases[] = {
      {330325, Value(" T "s), "T"},         {330325, Value(int64_t{25}), "--"},
      {330325, Value(int32_t{30}), "一字板"}, {330323, Value(int64_t{0}), "--"},
      {330329, Value(int64_t{196613}), "5天3板"}, {330329, Value(uint32_t{131074}), "2连板"},
      {330329, Value(int64_t{65537}), "首板"},  {330329, Value(), "--"},
      {330329, Value(1.5), "1.5"},             {330329, Value(""s), ""},
      {330326, Value(int64_t{7}), "7"},
      // Floats in their default text form: exponent form from 1e6 and below 1e-4.
      {330329, Value(1e6), "1e+06"},          {330329, Value(123456.5), "123456.5"},
      {330329, Value(0.0001), "0.0001"},      {330329, Value(0.00001), "1e-05"},
      {330329, Value(0.1f), "0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(RealtimeStatsMetric(c.metric).DisplayValue(c.v), c.want) << c.metric;
}

TEST_F(RealtimeStatsTest, CalculationText) {
  // The codes are trimmed and joined under their one market in a single codelist.
  auto text = buildRealtimeStatsCalculationReq(
      {{{"600000", Market("USHA")}, {" 600036 ", Market("USHA")}}, {RealtimeStatsMetric(330329)}});
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text, lines({"method=statscalc", "dataclass=updownlimit", "market=USHA", "datetime=0(0-0)", "period=0",
                          "datatype=330329", "codelist=USHA(600000,600036)", "rettype=hqfile"}));
  // A repeated metric stays twice in datatype rather than being merged.
  auto twice = buildRealtimeStatsCalculationReq({{{"600000", Market("USHA")}}, {330323, 330323}});
  ASSERT_TRUE(twice.has_value());
  EXPECT_NE(twice->find("\ndatatype=330323,330323\n"), std::string::npos);

  struct Bad {
    RealtimeStatsCalculationRequest req;
    std::string message;
  };
  // Each entry breaks one rule: a metric outside the table, a non-positive id, no metric at all,
  // securities from two markets, and a code holding a comma.
  const Bad bad[] = {
      {{{{"600000", Market("USHA")}}, {330326}}, "realtime stats calculation metric 330326 is not supported"},
      {{{{"600000", Market("USHA")}}, {0}}, "stats field id must be positive: 0"},
      {{{{"600000", Market("USHA")}}, {}}, "stats fields are required"},
      {{{{"600000", Market("USHA")}, {"000001", Market("USZA")}}, {330323}},
       "one protocol calculation request must contain one market"},
      {{{{"600000,1", Market("USHA")}}, {330323}},
       "securities[0].code must not contain &, =, comma, semicolon, parenthesis, CR, LF or NUL"},
  };
  for (const auto& b : bad) EXPECT_EQ(buildRealtimeStatsCalculationReq(b.req).error().message(), b.message);
}

TEST_F(RealtimeStatsTest, SelectionText) {
  // The market is trimmed; USZA enters the codelist as 33 while the market line reads USHA, and
  // the signal supplies selectby.
  auto text = buildRealtimeSignalSecuritiesReq(" USZA ", RealtimeSecuritySignal("limit_up"));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, lines({"method=select", "codelist=33()", "datetime=0(0-0)", "selectby=1073876040", "ttl=1000",
                          "market=USHA", "period=0", "rettype=hqfile"}));
  // A signal key with a space is not in the table and is refused by name.
  EXPECT_EQ(buildRealtimeSignalSecuritiesReq("USHA", RealtimeSecuritySignal("limit up")).error().message(),
            R"j(unsupported realtime security signal "limit up")j");
}

TEST_F(RealtimeStatsTest, RankingText) {
  RealtimeStatsRankingRequest req;
  req.markets = {Market("USHA"), Market("USZA")};
  req.sort_by = 330323;
  req.sort_dir = "a";
  req.sort_count = 50;
  // Excluded codes are listed without their markets, so 600000 in two markets appears once.
  req.exclude_securities = {{"600000", Market("USHA")}, {"600000", Market("USZA")}};
  auto text = buildRealtimeStatsRankingReq(req);
  ASSERT_TRUE(text.has_value()) << text.error().message();
  // Each market becomes its number with a trailing comma and an empty group in codelist, and the
  // direction a is upper-cased.
  EXPECT_EQ(*text, lines({"method=statssort", "market=17,33,", "codelist=17();33();", "sortby=330323",
                          "datatype=330323", "sortdir=A", "sortbegin=0", "sortcount=50", "excludecodes=600000,",
                          "dataclass=updownlimit", "period=0", "datetime=0(0-0)", "rettype=hqfile"}));

  RealtimeStatsRankingRequest bySecurities;
  // With securities instead of markets, the codes are grouped under their market's number;
  // sort_dir defaults to D and sort_count to 0.
  bySecurities.securities = {{"600000", Market("USHA")}, {"600036", Market("USHA")}};
  bySecurities.sort_by = 330329;
  text = buildRealtimeStatsRankingReq(bySecurities);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, lines({"method=statssort", "market=17,", "codelist=17(600000,600036);", "sortby=330329",
                          "datatype=330329", "sortdir=D", "sortbegin=0", "sortcount=0", "excludecodes=",
                          "dataclass=updownlimit", "period=0", "datetime=0(0-0)", "rettype=hqfile"}));

  RealtimeStatsRankingRequest messy;
  // "USHA," and " USHA" both come out as one 17, the empty market is dropped, and the unknown UQQQ
  // stays as its name.
  messy.markets = {Market("USHA,"), Market(" USHA"), Market(""), Market("UQQQ")};
  messy.sort_by = 330325;
  text = buildRealtimeStatsRankingReq(messy);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("market=17,UQQQ,\ncodelist=17();UQQQ();\n"), std::string::npos) << *text;

  struct Bad {
    std::function<void(RealtimeStatsRankingRequest&)> edit;
    std::string message;
  };
  const Bad bad[] = {
      {[](auto& r) { r.securities = {{"600000", Market("USHA")}}; }, "set exactly one of markets or securities"},
      {[](auto& r) { r.markets.clear(); }, "set exactly one of markets or securities"},
      {[](auto& r) { r.markets = {Market(" "), Market(",")}; }, "realtime stats ranking markets are required"},
      {[](auto& r) { r.sort_dir = "desc"; }, "realtime stats ranking sort_dir must be D or A"},
      {[](auto& r) { r.sort_by = 0; }, "realtime stats ranking field id must be positive: 0"},
      {[](auto& r) { r.sort_by = 330326; }, "realtime stats ranking metric 330326 is not supported"},
      {[](auto& r) { r.exclude_securities = {{"600000", Market()}}; }, "exclude security: security.market is required"},
      {[](auto& r) { r.markets = {Market("USHA;X")}; },
       "markets[0] must not contain &, =, comma, semicolon, parenthesis, CR, LF or NUL"},
      {[](auto& r) { r.exclude_securities = {{"6(0", Market("USHA")}}; },
       "exclude_securities[0].code must not contain &, =, comma, semicolon, parenthesis, CR, LF or NUL"},
  };
  // Each bad case starts from a valid request, one market and a supported sort_by, and changes one
  // thing, so the message comes from that change alone.
  for (const auto& b : bad) {
    RealtimeStatsRankingRequest r;
    r.markets = {Market("USHA")};
    r.sort_by = 330323;
    b.edit(r);
    EXPECT_EQ(buildRealtimeStatsRankingReq(r).error().message(), b.message);
  }
}

TEST_F(RealtimeStatsTest, RowCodes) {
  // A leading \x11 byte yields the USHA prefix, while \x21, the printable !, stays part of the
  // code.
  EXPECT_EQ(normalizeRealtimeStatsCode(Value("\x11" "600000"s)), "USHA600000");
  EXPECT_EQ(normalizeRealtimeStatsCode(Value("\x21" "000001"s)), "!000001");
  // A 33: prefix with blanks around it names USZA, while x: is no market and the text is kept;
  // numbers print in their default text form and an absent value gives an empty code.
  EXPECT_EQ(normalizeRealtimeStatsCode(Value(" 33: 000001 "s)), "USZA000001");
  EXPECT_EQ(normalizeRealtimeStatsCode(Value("x:1"s)), "x:1");
  EXPECT_EQ(normalizeRealtimeStatsCode(Value(int64_t{600000})), "600000");
  EXPECT_EQ(normalizeRealtimeStatsCode(Value()), "");
  EXPECT_EQ(normalizeRealtimeStatsCode(Value(1e6)), "1e+06");
  EXPECT_EQ(normalizeRealtimeStatsCode(Value(600000.0)), "600000");
}

// The calls write their requests from the securities grouped and checked
// once (a request may hold tens of thousands): what they send is what the
// builders write for the same group and metric, and a refusal still names
// the security's place.
TEST_F(RealtimeStatsTest, CallsSendWhatTheBuildersWrite) {
  const std::vector<Security> usha = {{" 600000 ", Market("USHA")}, {"600036", Market("USHA")},
                                      {"600000", Market("USHA")}};
  HqRoad calc;
  // Four empty replies: two market groups times two metrics.
  calc.replies = {std::vector<FieldRow>{}, std::vector<FieldRow>{}, std::vector<FieldRow>{}, std::vector<FieldRow>{}};
  std::vector<Security> securities = usha;
  securities.push_back({"000001", Market("USZA")});
  // One text is sent per market group and metric, USHA's group first; the first two must equal
  // what the builder writes for the USHA securities alone, padding and duplicate included.
  ASSERT_TRUE(calculateSecurityRealtimeStatistics(ctx_, {securities, {330323, 330329}}, calc.Query()).has_value());
  ASSERT_EQ(calc.texts.size(), 4u);
  EXPECT_EQ(calc.texts[0], buildRealtimeStatsCalculationReq({usha, {330323}}).value());
  EXPECT_EQ(calc.texts[1], buildRealtimeStatsCalculationReq({usha, {330329}}).value());

  HqRoad rank;
  rank.replies = {std::vector<FieldRow>{}};
  RealtimeStatsRankingRequest req;
  req.securities = securities;
  req.sort_by = 330329;
  req.exclude_securities = {{"600000", Market("USHA")}, {"600000", Market("USZA")}};
  ASSERT_TRUE(rankSecuritiesByRealtimeStatistic(ctx_, req, rank.Query()).has_value());
  ASSERT_EQ(rank.texts.size(), 1u);
  // Ranking by securities with exclusions sends the builder's text unchanged.
  EXPECT_EQ(rank.texts[0], buildRealtimeStatsRankingReq(req).value());

  // The bad code is refused by its index in the whole list, 4, not by its place inside its market
  // group.
  securities.push_back({"000002;", Market("USZA")});
  EXPECT_EQ(calculateSecurityRealtimeStatistics(ctx_, {securities, {330323}}, calc.Query()).error().message(),
            "securities[4].code must not contain &, =, comma, semicolon, parenthesis, CR, LF or NUL");
}

TEST_F(RealtimeStatsTest, CalculationMergesMetricRepliesPerGroup) {
  HqRoad road;
  // The replies answer the four texts in order: USHA with 330323, USHA with 330329, USZA with
  // 330323, USZA with 330329.
  road.replies = {
      std::vector<FieldRow>{statsRow("USHA600000", {{330323, int64_t{1700000000}}}),
                            FieldRow{{5, Value(int64_t{7})}, {330323, Value(int64_t{1})}}},
      std::vector<FieldRow>{statsRow("USHA600000", {{330329, int64_t{65537}}}), statsRow("600036", {})},
      std::vector<FieldRow>{statsRow("\x21" "000001", {{330323, int64_t{0}}})},
      std::vector<FieldRow>{statsRow("USZA000002", {{330329, int64_t{131074}}})},
  };
  RealtimeStatsCalculationRequest req{
      {{"600000", Market("USHA")}, {"000001", Market("USZA")}, {"600036", Market("USHA")}}, {330323, 330329}};
  // Rows from one group's metric replies merge by code: 600000's two cells join one row, the
  // numeric code 7 takes the group's market, 600036 with no cells still gets a row, and USZA000002
  // comes back though it was not requested.
  auto got = calculateSecurityRealtimeStatistics(ctx_, req, road.Query());
  // Cells come in byte order of their names (涨 sorts before 首).
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(road.texts.size(), 4u);
  EXPECT_NE(road.texts[0].find("market=USHA\n"), std::string::npos);
  EXPECT_NE(road.texts[0].find("datatype=330323\ncodelist=USHA(600000,600036)"), std::string::npos);
  EXPECT_NE(road.texts[1].find("datatype=330329\ncodelist=USHA(600000,600036)"), std::string::npos);
  EXPECT_NE(road.texts[2].find("datatype=330323\ncodelist=USZA(000001)"), std::string::npos);
  EXPECT_NE(road.texts[3].find("datatype=330329\ncodelist=USZA(000001)"), std::string::npos);
  EXPECT_EQ(json(*got),
            R"j({"markets":["USHA","USZA"],"metrics":[330323,330329],"rows":[)j"
            R"j({"security":{"code":"600000","market":"USHA"},"cells":[{"name":"涨停状态","value":65537},)j"
            R"j({"name":"首次涨停时间","value":1700000000}]},)j"
            R"j({"security":{"code":"7","market":"USHA"},"cells":[{"name":"首次涨停时间","value":1}]},)j"
            R"j({"security":{"code":"600036","market":"USHA"},"cells":[]},)j"
            R"j({"security":{"code":"!000001","market":"USZA"},"cells":[{"name":"首次涨停时间","value":0}]},)j"
            R"j({"security":{"code":"000002","market":"USZA"},"cells":[{"name":"涨停状态","value":131074}]}]})j");
  // Value looks a cell up by its trimmed name; a blank name finds nothing.
  EXPECT_EQ(got->rows[0].Value(" 涨停状态 "), Value(int64_t{65537}));
  EXPECT_TRUE(got->rows[0].Value(" ").IsAbsent());

  // The first failing exchange fails the call.
  HqRoad failing;
  // The first exchange succeeds and the second fails.
  failing.replies = {std::vector<FieldRow>{}, Error::New("boom")};
  auto failed = calculateSecurityRealtimeStatistics(ctx_, req, failing.Query());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "boom");
  // Nothing is sent after the failing exchange.
  EXPECT_EQ(failing.texts.size(), 2u);
}

TEST_F(RealtimeStatsTest, SignalListSkipsMarketsWithoutData) {
  HqRoad road;
  road.replies = {ErrNoData,
                  std::vector<FieldRow>{statsRow("000001", {{330325, int64_t{10}}}), statsRow("USZA000001", {})},
                  std::vector<FieldRow>{statsRow("000001", {}), statsRow("000002", {})}};
  RealtimeSignalSecuritiesRequest req{{Market("USHA"), Market("USZA,"), Market(" "), Market("USZA")},
                                      RealtimeSecuritySignal("limit_down")};
  // Three texts are sent; the first market's ErrNoData is skipped, and rows of the later replies
  // merge with 000001 kept once, so 000002 is the only row the last reply adds.
  auto got = listSecuritiesByRealtimeSignal(ctx_, req, road.Query());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(road.texts.size(), 3u);
  EXPECT_NE(road.texts[0].find("method=select\ncodelist=17()\n"), std::string::npos);
  EXPECT_NE(road.texts[1].find("codelist=33()\n"), std::string::npos);
  EXPECT_NE(road.texts[1].find("selectby=1073876041\n"), std::string::npos);
  // A row whose only field is its code writes no fields key.
  EXPECT_EQ(json(*got),
            R"j([{"security":{"code":"000001","market":"USZA"},"fields":[{"name":"涨停类型","value":10}]},)j"
            R"j({"security":{"code":"000002","market":"USZA"}}])j");
  EXPECT_EQ((*got)[0].Value("涨停类型"), Value(int64_t{10}));

  HqRoad none;
  // When every market answers ErrNoData the call fails with it instead of returning an empty list.
  none.replies = {ErrNoData, ErrNoData};
  auto empty = listSecuritiesByRealtimeSignal(ctx_, {{Market("USHA"), Market("USZA")}, RealtimeSecuritySignal("limit_up")},
                                              none.Query());
  ASSERT_FALSE(empty.has_value());
  EXPECT_TRUE(Is(empty.error(), ErrNoData));

  HqRoad noCode;
  // A row with a metric but no field 5 is refused.
  noCode.replies = {std::vector<FieldRow>{FieldRow{{330325, Value(int64_t{10})}}}};
  EXPECT_EQ(listSecuritiesByRealtimeSignal(ctx_, {{Market("USHA")}, RealtimeSecuritySignal("limit_up")}, noCode.Query())
                .error()
                .message(),
            "realtime signal row is missing security code");

  HqRoad refused;
  // " ," holds no market once blanks and commas are removed, so the request is refused before
  // sending.
  EXPECT_EQ(listSecuritiesByRealtimeSignal(ctx_, {{Market(" ,")}, RealtimeSecuritySignal("limit_up")}, refused.Query())
                .error()
                .message(),
            "realtime signal markets are required");
  EXPECT_EQ(listSecuritiesByRealtimeSignal(ctx_, {{Market("USHA")}, RealtimeSecuritySignal("up")}, refused.Query())
                .error()
                .message(),
            R"j(unsupported realtime security signal "up")j");
  EXPECT_TRUE(refused.texts.empty());
}

TEST_F(RealtimeStatsTest, Ranking) {
  HqRoad road;
  road.replies = {std::vector<FieldRow>{statsRow("USHA600000", {{330323, int64_t{1700000000}}}),
                                        statsRow("000001", {{330323, int64_t{1700000100}}})}};
  RealtimeStatsRankingRequest req;
  req.markets = {Market("USHA"), Market("USZA")};
  req.sort_by = 330323;
  req.sort_begin = 5;
  // sort_begin and sort_count are echoed back, and with two markets the unprefixed 000001 gets no
  // market.
  req.sort_count = 2;
  auto got = rankSecuritiesByRealtimeStatistic(ctx_, req, road.Query());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(json(*got),
            R"j({"markets":["USHA","USZA"],"return_metrics":[330323],"sort_by":330323,"sort_dir":"D","sort_begin":5,)j"
            R"j("sort_count":2,"rows":[{"security":{"code":"600000","market":"USHA"},"cells":[{"name":"首次涨停时间",)j"
            R"j("value":1700000000}]},{"security":{"code":"000001","market":""},"cells":[{"name":"首次涨停时间",)j"
            R"j("value":1700000100}]}]})j");

  // Cells in byte order of their names; of two ids sharing a name (53 and
  // 395720 are both 委比) the larger one's value.
  HqRoad named;
  named.replies = {std::vector<FieldRow>{
      statsRow("USHA600036", {{395720, int64_t{9}}, {53, int64_t{4}}, {330323, int64_t{1}}, {999999999, int64_t{2}}})}};
  got = rankSecuritiesByRealtimeStatistic(ctx_, req, named.Query());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_NE(json(*got).find(R"j("rows":[{"security":{"code":"600036","market":"USHA"},"cells":[)j"
                            R"j({"name":"unknown_field_999999999","value":2},{"name":"委比","value":9},)j"
                            R"j({"name":"首次涨停时间","value":1}]}])j"),
            std::string::npos)
      << json(*got);

  HqRoad empty;
  // The request is reused with one market; sort_begin and sort_count stay 5 and 2.
  req.markets = {Market("USZA")};
  empty.replies = {std::vector<FieldRow>{statsRow("000001", {})}};
  got = rankSecuritiesByRealtimeStatistic(ctx_, req, empty.Query());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->rows[0].security.market.String(), "USZA");  // one market: the fallback
  HqRoad nothing;
  nothing.replies = {std::vector<FieldRow>{}};
  got = rankSecuritiesByRealtimeStatistic(ctx_, req, nothing.Query());
  ASSERT_TRUE(got.has_value());
  // With no rows the field is written as null, not as an empty array.
  EXPECT_NE(json(*got).find(R"j("rows":null)j"), std::string::npos);
}

// Ids the table lacks whose made names are short enough to live inside the
// string object (one digit) beside longer ones: the cells are sorted by name,
// so nothing may keep a view into a cell that moves.
TEST_F(RealtimeStatsTest, RankingSortsManyUnknownIDs) {
  // Each id must really be missing from the table, so each of its cells takes a made-up
  // unknown_field name.
  for (uint32_t id : {0u, 2u, 3u, 4u, 999999999u, 123456u, 70000u}) {
    ASSERT_TRUE(protocol::KnownFieldName(id).empty()) << id;
  }
  HqRoad road;
  std::vector<FieldRow> rows;
  for (int64_t i = 0; i < 50; ++i) {
    // Each row mixes one-digit unknown names, longer ones, a 20-character text value and one known
    // metric.
    rows.push_back(statsRow("USHA" + std::to_string(600000 + i),
                            {{4, i}, {999999999, i + 1}, {0, i + 2}, {330323, i + 3}, {3, i + 4},
                             {123456, std::string(20, 'a')}, {2, i + 6}, {70000, i + 7}}));
  }
  road.replies = {std::move(rows)};
  RealtimeStatsRankingRequest req;
  req.markets = {Market("USHA")};
  req.sort_by = 330323;
  auto got = rankSecuritiesByRealtimeStatistic(ctx_, req, road.Query());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->rows.size(), 50u);
  // Byte order puts unknown_field_123456 between unknown_field_0 and unknown_field_2, and 70000
  // before 999999999; n(k) gives the value i + k that cell was set to.
  for (int64_t i = 0; i < 50; ++i) {
    const auto n = [i](int64_t k) { return std::to_string(i + k); };
    EXPECT_EQ(json(got->rows[static_cast<size_t>(i)]),
              R"j({"security":{"code":")j" + std::to_string(600000 + i) + R"j(","market":"USHA"},"cells":[)j"
              R"j({"name":"unknown_field_0","value":)j" + n(2) + R"j(},{"name":"unknown_field_123456","value":")j" +
                  std::string(20, 'a') + R"j("},{"name":"unknown_field_2","value":)j" + n(6) +
                  R"j(},{"name":"unknown_field_3","value":)j" + n(4) + R"j(},{"name":"unknown_field_4","value":)j" +
                  n(0) + R"j(},{"name":"unknown_field_70000","value":)j" + n(7) +
                  R"j(},{"name":"unknown_field_999999999","value":)j" + n(1) +
                  R"j(},{"name":"首次涨停时间","value":)j" + n(3) + "}]}");
  }
}

// The text every row puts into the result counts (names, texts, the code and
// the market, and the request's markets and direction), at the reply's limit
// and one past it, for each of the three methods.
TEST_F(RealtimeStatsTest, RowTextCountsTowardTheReplyLimit) {
  // "首次涨停时间" (18 bytes) + "unknown_field_3" (15) + "unknown_field_999999999" (23) + "abc" (3),
  // then the code "USHA600000" (10) and the market "USHA" (4).
  constexpr uint64_t kRowText = 18 + 15 + 23 + 3 + 10 + 4;
  // Calculation and signal read the row by field name first: its names and
  // texts, the code's key "code" and value included, count as they are made.
  constexpr uint64_t kNamedRowText = 18 + 15 + 23 + 3 + 4 + 10;
  // kRowText and kNamedRowText are both 73 bytes, so calculation counts 73 + 73 + 4 = 150, signal
  // 73 + 73 = 146 and ranking 73 + 5 = 78.
  const auto reply = [] {
    return std::vector<FieldRow>{
        statsRow("USHA600000", {{330323, int64_t{1}}, {3, int64_t{7}}, {999999999, std::string("abc")}})};
  };
  struct Case {
    std::string_view name;
    uint64_t text;  // what the call counts
    // Runs one method against the given query and keeps only whether it succeeded.
    std::function<Status(const HqFileQuery&)> call;
  };
  const std::vector<Case> cases = {
      {"calculation", kNamedRowText + kRowText + 4,  // the group's market
       [this](const HqFileQuery& q) -> Status {
         RealtimeStatsCalculationRequest req{{Security{"600000", Market("USHA")}}, {330323}};
         auto r = calculateSecurityRealtimeStatistics(ctx_, req, q);
         if (!r) return r.error();
         return {};
       }},
      {"signal", kNamedRowText + kRowText,
       [this](const HqFileQuery& q) -> Status {
         auto r = listSecuritiesByRealtimeSignal(ctx_, {{Market("USHA")}, RealtimeSecuritySignal("limit_up")}, q);
         if (!r) return r.error();
         return {};
       }},
      {"ranking", kRowText + 4 + 1,  // the request's market and "D"
       [this](const HqFileQuery& q) -> Status {
         RealtimeStatsRankingRequest req;
         req.markets = {Market("USHA")};
         req.sort_by = 330323;
         auto r = rankSecuritiesByRealtimeStatistic(ctx_, req, q);
         if (!r) return r.error();
         return {};
       }},
  };
  // Each method is run three times: alone, with a preload that leaves exactly its text under the
  // limit, and with one byte more.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Each block opens a fresh scope, so its count starts at zero.
      budget::Scope scope(ctx_);
      HqRoad road;
      road.replies = {reply()};
      ASSERT_TRUE(c.call(road.Query()));
      // With no preload only the call's own text is counted.
      EXPECT_EQ(budget::Current().text, c.text);
    }
    {
      budget::Scope scope(ctx_);
      HqRoad road;
      road.replies = {reply()};
      // The preload leaves exactly c.text bytes, so the call's text lands on the limit and still
      // succeeds.
      road.preload = budget::kMaxTextBytes - c.text;
      ASSERT_TRUE(c.call(road.Query()));
      EXPECT_EQ(budget::Current().text, budget::kMaxTextBytes);
    }
    {
      budget::Scope scope(ctx_);
      HqRoad road;
      road.replies = {reply()};
      // One byte more makes the total 67,108,865, past the 67,108,864 limit, whichever method
      // reaches it.
      road.preload = budget::kMaxTextBytes - c.text + 1;
      Status past = c.call(road.Query());
      ASSERT_FALSE(past);
      EXPECT_TRUE(Is(past.error(), budget::ErrReplyTooLarge));
      EXPECT_EQ(past.error().message(), "reply text size 67108865 exceeds limit 67108864");
    }
  }
}

}  // namespace
}  // namespace quote
