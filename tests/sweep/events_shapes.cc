// The sweep's shapes for the events methods: hx rows and hq records of the
// quote servers (thousands of events, long texts, float cells that format
// long) and the JSON replies of the HTTP services (thousands of list elements,
// long texts, numbers the library lays out without an exponent).
#include <charconv>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_events.h"
#include "support/wire_fixtures.h"
#include "sweep/sweep.h"

namespace quote::testing::sweep {
namespace {

constexpr size_t kLong = 64 * 1024;
// A request text that a method might put into each of its ~2,000 events: one
// copy per event would make a gigabyte.
constexpr size_t kLonger = 512 * 1024;
// A market every event of a reply takes: 4 MB in all, ten times what was
// received, while 64 MB of copies (to the text limit) would take half the
// deadline on a loaded machine.
constexpr size_t kCopiedMarket = 2 * 1024;
// Codes of the HTTP methods' URLs beside replies that must be read whole
// (the highlights URL holds its code twice); the 64 KiB codes have shapes of
// their own.
constexpr size_t kUrlCode = 7000;
constexpr size_t kUrlCodeTwice = 3500;

double longNumber(size_t i) {
  const std::string_view s = kLongNumbers[i % std::size(kLongNumbers)];
  double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// A distinct JSON number near the float range's ends, each laid out by the
// library in about 310 digits: 1.000000000000001e308, -1.000000000000002e-308, ...
std::string longJsonNumber(size_t i) {
  char buf[48];
  std::snprintf(buf, sizeof buf, i % 2 == 0 ? "1.%015zue308" : "-1.%015zue-308", i / 2 + 1);
  return buf;
}

std::string n(size_t v) { return std::to_string(v); }

size_t serveQuote(Fakes& f, std::string body) {
  const size_t size = body.size();
  f.quote.SetDefaultStep(FakeStep::Reply(std::move(body)));
  return size;
}

// ---- short-term and call-auction events (hx rows, hq records) ----

constexpr size_t kEventRows = 2000;
constexpr uint16_t kEventNameWidth = 64;
constexpr uint16_t kEventDescriptionWidth = 100;

// Plain codes (no market), names and descriptions filled with long digit
// runs and text, float cells at their longest, types of the table and not.
std::string eventRowsReply() {
  std::vector<EventColumn> columns = ShortTermEventColumns();
  for (EventColumn& c : columns) {
    if (c.id == 55) c.length = kEventNameWidth;
    if (c.id == 2018090410) c.length = kEventDescriptionWidth;
  }
  const std::string digits(kLongNumbers[2]);
  std::vector<std::vector<EventCell>> rows;
  rows.reserve(kEventRows);
  for (size_t r = 0; r < kEventRows; ++r) {
    std::vector<EventCell>& row = rows.emplace_back();
    row.reserve(columns.size());
    row.emplace_back(static_cast<uint32_t>(1700000000 + r));
    row.emplace_back(std::in_place_type<std::string>, "600000");
    row.emplace_back(std::in_place_type<std::string>, digits + LongText(kEventNameWidth - digits.size(), int(r % 5)));
    row.emplace_back(PackDecimal(99999999, 7));
    row.emplace_back(longNumber(r));
    row.emplace_back(longNumber(r + 1));
    row.emplace_back(static_cast<uint32_t>(r % 2 == 0 ? 1074269404u : 4000000000u + r));
    row.emplace_back(std::in_place_type<std::string>, LongText(kEventDescriptionWidth, int(r % 7)));
  }
  return EventRowsReply(columns, rows);
}

constexpr size_t kHqEvents = 2000;

std::string eventHqReply() {
  std::vector<HqEventRecord> records;
  records.reserve(kHqEvents);
  for (size_t r = 0; r < kHqEvents; ++r) {
    records.push_back({"600000", 1700000000123456 + static_cast<int64_t>(r), r % 2 == 0 ? 133990 : 2000000000,
                       longNumber(r), longNumber(r + 1), longNumber(r + 2), static_cast<int32_t>(r)});
  }
  return ShortTermEventsHqReply(records);
}

// Six securities of 64 KiB codes in the request's market.
std::string longCodesOfUSHA() {
  std::string out = "[";
  for (int i = 0; i < 6; ++i) {
    if (i > 0) out += ",";
    out += R"({"code":)" + Quoted(LongText(kLong, 40 + i)) + R"(,"market":"USHA"})";
  }
  return out + "]";
}

// ---- performance contribution ----

constexpr size_t kContributionRows = 2000;

std::string contributionReply() {
  const std::vector<EventColumn> columns = {{5, 1, 12},     {55, 1, 64}, {84, 1, 64},  {2708, 3, 8},
                                            {199112, 3, 8}, {13, 3, 8},  {2649, 2, 4}, {592544, 3, 4}};
  const std::string digits(kLongNumbers[2]);
  std::vector<std::vector<EventCell>> rows;
  rows.reserve(kContributionRows);
  for (size_t r = 0; r < kContributionRows; ++r) {
    std::vector<EventCell>& row = rows.emplace_back();
    row.reserve(columns.size());
    row.emplace_back(std::in_place_type<std::string>, LongText(12, int(r % 3)));
    row.emplace_back(std::in_place_type<std::string>, digits + LongText(64 - digits.size(), int(r % 5)));
    row.emplace_back(std::in_place_type<std::string>, LongText(64, int(r % 7)));
    row.emplace_back(longNumber(r));
    row.emplace_back(longNumber(r + 1));
    row.emplace_back(longNumber(r + 2));
    row.emplace_back(r % 2 == 0 ? PackDecimal(99999999, 7) : 0x80000000u);
    row.emplace_back(3.4028235e38);
  }
  return EventRowsReply(columns, rows);
}

// ---- the HTTP services ----

constexpr size_t kDatesPerList = 1500;

// Four lists of dates, a long status message, and long numbers in a member
// the method does not read.
std::string priceLimitReply() {
  std::string out = R"({"status_code":0,"status_msg":)" + Quoted(LongText(kLong, 50)) + R"(,"extra":[)";
  for (size_t i = 0; i < 3000; ++i) out.append(i > 0 ? "," : "").append(kLongNumbers[i % 3]);
  out += R"(],"data":{)";
  const char* lists[] = {"limit_up_dates", "limit_down_dates", "limit_up_once_dates", "limit_down_once_dates"};
  for (size_t l = 0; l < 4; ++l) {
    out.append(l > 0 ? "," : "").append("\"").append(lists[l]).append("\":[");
    for (size_t i = 0; i < kDatesPerList; ++i) {
      out.append(i > 0 ? "," : "").append(std::to_string(1262304000 + static_cast<int64_t>(i * 3600 + l * 60)));
    }
    out += "]";
  }
  return out + "}}";
}

constexpr size_t kConcepts = 8000;

// Every member the result reads holds a long text or a long number; the
// concepts alternate distinct names and distinct long numbers.
std::string highlightsReply() {
  std::string out = R"({"status_code":0,"status_msg":)" + Quoted(LongText(kLong, 60)) + R"(,"data":{)";
  out += R"("high_lights":[{"value":)" + Quoted(LongText(kLong, 61)) + R"(}],)";
  out += R"("main_business":{"main_business":1e308},)";
  out += R"("most_profitable_business":{"data":[{"most_profitable_business":)" + Quoted(LongText(kLong, 62)) + "}]},";
  out += R"("concepts":[)";
  for (size_t i = 0; i < kConcepts; ++i) {
    out.append(i > 0 ? "," : "").append(R"({"concept_code":"0003)").append(std::to_string(i)).append(R"(","concept":)");
    if (i % 2 == 0) {
      out.append(longJsonNumber(i));
    } else {
      out.append("\"").append(LongText(64, int(i))).append("\"");
    }
    out += "}";
  }
  out += R"(],"ultimate_controller":{"controller":-1e-308},)";
  out += R"("region":{"data":[{"province":)" + Quoted(LongText(kLong, 63)) + R"(,"city":)" +
         Quoted(LongText(kLong, 64)) + "}]},";
  out += R"("hot_rank":{"valueList":[0,0,123456789012345678901234567890]}}})";
  return out;
}

constexpr size_t kReasonElements = 100000;

// Long value lists whose third element is a long text and a long number.
std::string analysisReply() {
  auto list = [](const std::string& third) {
    std::string out = R"([{"valueList":[1e308,-1e-308,)" + third;
    for (size_t i = 3; i < kReasonElements; ++i) out.append(",").append(kLongNumbers[i % 3]);
    return out + "]}]";
  };
  return R"({"status_code":"0","status_msg":)" + Quoted(LongText(kLong, 70)) + R"(,"data":{"reasonKindList":)" +
         list(Quoted(LongText(kLong, 71))) + R"(,"reasonrevealedList":)" + list("1.0000000000000002e308") + "}}";
}

// Securities of distinct three-character codes in USHA, as many as fit a
// request of close to 1 MiB (31 bytes each): a pass over the list that is
// quadratic in it (a distinct check as a scan, a code list grown by copies)
// runs far past the deadline or the allocation bound, a sound one takes a few
// milliseconds.
constexpr int kManySecurities = 33'000;

std::string manyShortSecuritiesOfUSHA() {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out = "[";
  out.reserve(size_t{kManySecurities} * 32);
  for (int i = 0; i < kManySecurities; ++i) {
    std::string code(3, 'a');
    for (int k = 2, x = i; k >= 0; --k, x /= 36) code[static_cast<size_t>(k)] = kAlphabet[static_cast<size_t>(x % 36)];
    if (i > 0) out += ',';
    out += R"({"code":")" + code + R"(","market":"USHA"})";
  }
  return out + "]";
}

std::string security(std::string_view code, std::string_view market) {
  return R"({"code":)" + Quoted(code) + R"(,"market":)" + Quoted(market) + "}";
}


}  // namespace

std::vector<Shape> EventsShapes() {
  std::vector<Shape> out;
  out.push_back(expectLong({"list_market_short_term_events",
                            "market_recent of a 2 KiB market; " + n(kEventRows) +
                                " hx events of plain codes, so each takes the request's market (4 MB)",
                            [] {
                              return R"({"market":)" + Quoted(LongText(kCopiedMarket, 30)) +
                                     R"(,"mode":"market_recent","max_count":)" + n(kEventRows) + "}";
                            },
                            [](Fakes& f) { return serveQuote(f, eventRowsReply()); }},
                           "ok", {}, true, "query_failed", "mode must be"));
  out.push_back(expect({"list_market_short_term_events",
                        "market_recent of USHA; " + n(kEventRows) +
                            " hx events with long names and descriptions, float cells at their longest",
                        [] { return R"({"market":"USHA","mode":"market_recent","max_count":)" + n(kEventRows) + "}"; },
                        [](Fakes& f) { return serveQuote(f, eventRowsReply()); }},
                       "ok", {}, true));
  out.push_back(expect({"list_market_short_term_events",
                        "security_scoped, six securities of 64 KiB codes; " + n(kHqEvents) +
                            " hq records with float cells at their longest",
                        [] {
                          return R"({"market":"USHA","mode":"security_scoped","securities":)" + longCodesOfUSHA() +
                                 R"(,"max_count":)" + n(kHqEvents) + R"(,"before_timestamp_micros":1800000000000000})";
                        },
                        [](Fakes& f) { return serveQuote(f, eventHqReply()); }},
                       "ok"));
  out.push_back(expect({"list_market_short_term_events",
                        "security_scoped, " + n(kManySecurities) + " securities of distinct 3-character codes (a 1 MiB "
                            "request); " + n(kHqEvents) + " hq records",
                        [] {
                          return R"({"market":"USHA","mode":"security_scoped","securities":)" +
                                 manyShortSecuritiesOfUSHA() + R"(,"max_count":)" + n(kHqEvents) + "}";
                        },
                        [](Fakes& f) { return serveQuote(f, eventHqReply()); }},
                       "ok"));
  out.push_back(expectLong({"list_market_call_auction_unusual_events",
                            "512 KiB market, 64 KiB trade date; " + n(kEventRows) +
                                " hx events with long names and descriptions, float cells at their longest",
                            [] {
                              return R"({"market":)" + Quoted(LongText(kLonger, 31)) + R"(,"trade_date":)" +
                                     Quoted(LongText(kLong, 32)) + "}";
                            },
                            [](Fakes& f) { return serveQuote(f, eventRowsReply()); }},
                           "ok", {}, true, "ok"));
  out.push_back(expectLong({"rank_constituents_by_performance_contribution",
                            "512 KiB code, 64 KiB market; " + n(kContributionRows) +
                                " hx rows of long names and industries, float and packed cells at their longest",
                            [] {
                              return R"({"code":)" + Quoted(LongText(kLonger, 33)) + R"(,"market":)" +
                                     Quoted(LongText(kLong, 34)) +
                                     R"(,"target":" Security ","sort_order":"a","sort_begin":0,)"
                                     R"("sort_count":)" +
                                     n(kContributionRows) + "}";
                            },
                            [](Fakes& f) { return serveQuote(f, contributionReply()); }},
                           "ok", {}, true, "query_failed", "performance contribution target must be"));
  out.push_back(expectLong({"get_security_price_limit_events",
                            n(kUrlCode) + "-byte code; four lists of " + n(kDatesPerList) +
                                " dates each (every event copied into the list of all), a 64 KiB status message",
                            [] {
                              return R"({"security":)" + security(LongText(kUrlCode, 35), "USHA") +
                                     R"(,"start_year":2010,"end_year":2030})";
                            },
                            [](Fakes& f) { return ServeHttp(f, "gateway", priceLimitReply()); }},
                           "ok", {}, false, "query_failed", "unsupported market"));
  out.push_back(expect({"get_security_price_limit_events", "64 KiB code (in the URL); the reply of the first shape",
                        [] { return R"({"security":)" + security(LongText(kLong, 36), "USHA") + "}"; },
                        [](Fakes& f) { return ServeHttp(f, "gateway", priceLimitReply()); }},
                       "ok", {}, false));
  out.push_back(expectLong({"get_security_short_term_highlights",
                            n(kUrlCodeTwice) + "-byte code; " + n(kConcepts) +
                                " concepts, half of them distinct long numbers laid out in about 310 digits; 64 KiB "
                                "texts",
                            [] { return R"({"security":)" + security(LongText(kUrlCodeTwice, 37), "USHA") + "}"; },
                            [](Fakes& f) { return ServeHttp(f, "limitup", highlightsReply()); }},
                           "ok", {}, false, "query_failed", "unsupported market"));
  out.push_back(expect({"get_security_short_term_highlights", "64 KiB code and market: refused before anything is sent",
                        [] { return R"({"security":)" + security(LongText(kLong, 38), LongText(kLong, 39)) + "}"; },
                        [](Fakes& f) { return ServeHttp(f, "limitup", highlightsReply()); }},
                       "query_failed", "unsupported market"));
  out.push_back(expectLong({"analyze_security_limit_up",
                            n(kUrlCode) + "-byte code; value lists of " + n(kReasonElements) +
                                " long numbers whose reasons are a 64 KiB text and a long number",
                            [] {
                              return R"({"security":)" + security(LongText(kUrlCode, 45), "USZA") +
                                     R"(,"date":"2024-01-05T10:00:00+08:00"})";
                            },
                            [](Fakes& f) { return ServeHttp(f, "limitup", analysisReply()); }},
                           "ok", {}, false, "query_failed", "unsupported market"));
  out.push_back(expect({"analyze_security_limit_up", "64 KiB code (in the URL); the reply of the first shape",
                        [] { return R"({"security":)" + security(LongText(kLong, 46), "USZA") + "}"; },
                        [](Fakes& f) { return ServeHttp(f, "limitup", analysisReply()); }},
                       "ok", {}, false));
  return out;
}

}  // namespace quote::testing::sweep
