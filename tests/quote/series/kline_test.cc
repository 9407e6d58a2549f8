/*
 * Checks K-line requests and replies. It covers the query text built for plain and daily
 * previous-close K-lines, the validation that stops a request before sending, strict JSON decoding
 * of requests, and the JSON form of result rows. It also decodes multi-page replies built with
 * wire fixtures: klinePage lays out a page with extra fields around those read, and
 * EncodeHxPageItem and EncodeReplyBody wrap pages into a reply body. fakeServer answers each text
 * with that body through parseRowsPacket and records the text, so each test runs from request text
 * to decoded rows.
 */
#include "quote/series/kline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "internal/support/json_out.h"
#include "quote/core/errors.h"
#include "support/wire_fixtures.h"

namespace quote {
namespace {

using testing::AppendF32;
using testing::AppendF64;
using testing::AppendU32;
using testing::EncodeHxPageItem;
using testing::EncodeReplyBody;
using testing::HxFieldSpec;
using testing::HxPageSpec;
using testing::PackDecimal;
using testing::ReplyHead;

// Field type codes for page layouts; the tests also write type 1 for text fields.
constexpr uint8_t kPacked = 2, kFloat = 3, kUnsigned = 4;

// The text with its instance digits replaced by "N" after checking them.
std::string withoutInstance(const std::string& text, size_t digits) {
  const std::string key = "&instance=";
  size_t at = text.find(key);
  EXPECT_NE(at, std::string::npos) << text;
  if (at == std::string::npos) return text;
  size_t start = at + key.size();
  size_t end = text.find('&', start);
  std::string inst = text.substr(start, end - start);
  EXPECT_EQ(inst.size(), digits) << text;
  EXPECT_EQ(inst.find_first_not_of("0123456789"), std::string::npos) << text;
  EXPECT_NE(inst.front(), '0') << text;
  return text.substr(0, start) + "N" + text.substr(end);
}

// Code and market are trimmed of spaces and tabs but keep their case ("usha"), and start and end
// are written as given, including -100. An adjust of 7 or -1 gives an empty fuquan just as
// AdjustNone does. A period with no named constant, such as 5, is written as its number.
TEST(KLineRequestTest, Texts) {
  struct Case {
    Adjust adjust;
    Period period;
    std::string tail;
  };
  const Case cases[] = {
      {AdjustNone, PeriodDay, "fuquan=&datatype=1,7,8,9,11,13,19&period=16384"},
      {AdjustForward, Period1m, "fuquan=Q&datatype=1,7,8,9,11,13,19&period=12289"},
      {AdjustBackward, Period5m, "fuquan=B&datatype=1,7,8,9,11,13,19&period=12293"},
      {7, Period15m, "fuquan=&datatype=1,7,8,9,11,13,19&period=12303"},
      {-1, Period30m, "fuquan=&datatype=1,7,8,9,11,13,19&period=12318"},
      {AdjustNone, Period60m, "fuquan=&datatype=1,7,8,9,11,13,19&period=12348"},
      {AdjustNone, Period120m, "fuquan=&datatype=1,7,8,9,11,13,19&period=12408"},
      {AdjustNone, PeriodWeek, "fuquan=&datatype=1,7,8,9,11,13,19&period=20481"},
      {AdjustNone, PeriodMonth, "fuquan=&datatype=1,7,8,9,11,13,19&period=24577"},
      {AdjustNone, PeriodQuarterly, "fuquan=&datatype=1,7,8,9,11,13,19&period=24579"},
      {AdjustNone, PeriodYear, "fuquan=&datatype=1,7,8,9,11,13,19&period=28673"},
      {AdjustNone, 5, "fuquan=&datatype=1,7,8,9,11,13,19&period=5"},
  };
  for (const auto& c : cases) {
    KLineRequest req{{" 600000 ", "\tusha "}, -100, 0, c.adjust, c.period};
    auto text = buildKLineReq(req);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(withoutInstance(*text, 10),
              "id=210&instance=N&zipversion=3&code=600000&market=usha&start=-100&end=0&" + c.tail);
  }
  // The daily previous-close text uses id 213 and keeps the dates as given. It maps AdjustForward
  // to Q as the plain request does, and asks datatype 6 with the same period value as PeriodDay.
  DailyKLineRequest daily{{"000001", "USZA"}, 20240101, 20240301, AdjustForward};
  auto text = buildDailyKLinePrevCloseReq(daily);
  ASSERT_TRUE(text);
  EXPECT_EQ(withoutInstance(*text, 10),
            "id=213&instance=N&zipversion=3&code=000001&market=USZA&start=20240101&end=20240301&fuquan=Q&"
            "datatype=6&period=16384");
}

// Code and market each reject &, =, CR and LF. The code also rejects an embedded NUL, which the
// length-taking string constructor keeps. A blank code is reported before a blank market. Both
// listing functions run the same checks, and the query never being called shows they fail before
// sending.
TEST(KLineRequestTest, Validation) {
  struct Case {
    Security s;
    std::string err;
  };
  const Case cases[] = {
      {{" ", " "}, "security.code is required"},
      {{"600000", ""}, "security.market is required"},
      {{"600000&period=1", "USHA"}, "security.code must not contain &, =, CR, LF or NUL"},
      {{"600000", "USHA&end=9"}, "security.market must not contain &, =, CR, LF or NUL"},
      {{"600000", "US\nHA"}, "security.market must not contain &, =, CR, LF or NUL"},
      {{std::string("600\0" "000", 7), "USHA"}, "security.code must not contain &, =, CR, LF or NUL"},
      {{"a=b", "USHA"}, "security.code must not contain &, =, CR, LF or NUL"},
  };
  for (const auto& c : cases) {
    bool sent = false;
    auto q = [&](const Context&, std::string_view, auto&) -> Status {
      sent = true;
      return {};
    };
    auto k = listSecurityKLines(Context::Background(), {c.s, 0, 0, 0, PeriodDay}, q);
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error().message(), c.err);
    auto d = listSecurityDailyKLinesWithPreviousClose(Context::Background(), {c.s, 0, 0, 0}, q);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message(), c.err);
    EXPECT_FALSE(sent);
  }
}

// DecodeStrict accepts only known keys of the right JSON type. An unknown key at the top or inside
// security, a security given as a string, a fractional start, or a period given as a string each
// fail. adjust maps 1 to forward and 2 to backward.
TEST(KLineRequestTest, JSON) {
  KLineRequest req;
  ASSERT_TRUE(json::DecodeStrict(
      R"({"security":{"code":"600000","market":"USHA"},"start":-5,"end":0,"adjust":1,"period":12289})", req));
  EXPECT_EQ(req.security, (Security{"600000", "USHA"}));
  EXPECT_EQ(req.start, -5);
  EXPECT_EQ(req.adjust, AdjustForward);
  EXPECT_EQ(req.period, Period1m);

  for (std::string_view bad : {
           R"({"security":{"code":"600000","market":"USHA"},"count":5})",
           R"({"security":{"code":"600000","market":"USHA","name":"x"}})",
           R"({"security":"USHA600000"})",
           R"({"start":1.5})",
           R"({"period":"16384"})",
       }) {
    KLineRequest r;
    EXPECT_FALSE(json::DecodeStrict(bad, r)) << bad;
  }

  DailyKLineRequest daily;
  ASSERT_TRUE(json::DecodeStrict(R"({"security":{"code":"1","market":"USZA"},"adjust":2})", daily));
  EXPECT_EQ(daily.adjust, AdjustBackward);
  // The daily request has no period key, so supplying one fails.
  EXPECT_FALSE(json::DecodeStrict(R"({"period":16384})", daily));
}

// Times are written as integers up to 4294967295, and whole doubles drop their fraction (11,
// 1500000000). NaN or infinity in any price becomes null, while finite negatives like -0.5 stay
// numbers, and neither case makes the writer fail.
TEST(KLineResultTest, JSONForm) {
  JsonWriter w;
  KLine{1709596800, 10.5, 11, 9.25, 10.75, 123456, 1.5e9}.Write(w);
  EXPECT_EQ(w.str(),
            R"({"time":1709596800,"open":10.5,"high":11,"low":9.25,"close":10.75,"volume":123456,"turnover":1500000000})");
  EXPECT_FALSE(w.failed());

  const double nan = std::nan("");
  JsonWriter n;
  KLine{4294967295, nan, 1, INFINITY, nan, 0, -0.5}.Write(n);
  EXPECT_EQ(n.str(),
            R"({"time":4294967295,"open":null,"high":1,"low":null,"close":null,"volume":0,"turnover":-0.5})");
  EXPECT_FALSE(n.failed());

  JsonWriter d;
  WriteRows(d, std::vector<DailyKLineWithPreviousClose>{{20240304, 3.25}, {20240305, nan}});
  EXPECT_EQ(d.str(), R"([{"time":20240304,"prev_close":3.25},{"time":20240305,"prev_close":null}])");
  EXPECT_FALSE(d.failed());
}

// ---- decoding replies ----

struct Bar {
  uint32_t time;
  uint32_t open, high, low, close;  // packed decimals
  // volume fills the 8-byte field 13 and turnover the 4-byte field 19, matching klinePage's
  // layout.
  double volume;
  float turnover;
};

// A K-line page in the server's usual shape: extra fields around the ones read.
HxPageSpec klinePage(const std::vector<Bar>& bars, bool reorder = false) {
  HxPageSpec spec;
  // Field 10 is packed but has no Bar member, so 0 is written for it. reorder reverses the
  // declared fields, and each row follows because rows are written by walking the same list.
  std::vector<HxFieldSpec> fields = {
      {1, kUnsigned, 4, 0}, {7, kPacked, 4, 0},  {8, kPacked, 4, 0},  {9, kPacked, 4, 0},
      {10, kPacked, 4, 0},  {11, kPacked, 4, 0}, {13, kFloat, 8, 0}, {19, kFloat, 4, 0},
  };
  if (reorder) std::reverse(fields.begin(), fields.end());
  spec.fields = fields;
  for (const Bar& b : bars) {
    std::string row;
    for (const auto& f : fields) {
      switch (f.id) {
        case 1: AppendU32(row, b.time); break;
        case 7: AppendU32(row, b.open); break;
        case 8: AppendU32(row, b.high); break;
        case 9: AppendU32(row, b.low); break;
        case 10: AppendU32(row, 0); break;
        case 11: AppendU32(row, b.close); break;
        case 13: AppendF64(row, b.volume); break;
        case 19: AppendF32(row, b.turnover); break;
      }
    }
    spec.rows += row;
  }
  spec.row_count = static_cast<uint32_t>(bars.size());
  return spec;
}

// A RowsQuery that answers every text with the given reply body.
struct fakeServer {
  // Returned for every query and parsed afresh each time.
  std::string body;
  // Every query text in call order, so a test can check that one request was made and what it
  // began with.
  std::vector<std::string> texts;

  template <typename T>
  RowsQuery<T> query() {
    // The lambda captures this, so the server must outlive the query. The body is copied into a
    // packet sized by EnsureBodySize, with n set to the body length, before parseRowsPacket
    // decodes it.
    return [this](const Context&, std::string_view text, HxPageDecoder<T>& decoder) -> Status {
      texts.emplace_back(text);
      marketwire::Packet p;
      QUOTE_TRY(p.EnsureBodySize(static_cast<int64_t>(body.size())));
      std::memcpy(p.body.data(), body.data(), body.size());
      p.n = static_cast<int64_t>(body.size());
      return parseRowsPacket(p, decoder);
    };
  }
};

// In the first bar, 1050 at two decimals reads as 10.5. In the second, low is -5 at one decimal
// (-0.5) and its close 0x80000000 comes out as NaN, written as null in the expected output.
const std::vector<Bar> kPage1 = {
    {20240304, PackDecimal(1050, 2), PackDecimal(1100, 2), PackDecimal(1025, 2), PackDecimal(1075, 2), 123456, 1.25e6f},
    {20240305, PackDecimal(1075, 2), PackDecimal(1080, 2), PackDecimal(-5, 1), 0x80000000u, 0, 0},
};
// A time of 0xFFFFFFFF prints as 4294967295, so times are read as unsigned 32-bit.
const std::vector<Bar> kPage2 = {
    {0xFFFFFFFFu, PackDecimal(1, 0), PackDecimal(2, 0), PackDecimal(3, 0), PackDecimal(4, 0), 5, 6},
};

// Each row encoding, with and without snappy, must decode to the same three rows across both
// pages, appended in page order. The whole reply must come from exactly one query text starting
// "id=210&".
TEST(KLineDecodeTest, MultiPageReplies) {
  const testing::HxRows modes[] = {testing::HxRows::kPlain, testing::HxRows::kUnzip3, testing::HxRows::kUnzip3Runs};
  for (auto mode : modes) {
    for (bool snappy : {false, true}) {
      fakeServer server;
      server.body = EncodeReplyBody(ReplyHead{}, {EncodeHxPageItem(klinePage(kPage1), mode, snappy),
                                                  EncodeHxPageItem(klinePage(kPage2), mode, snappy)});
      auto rows = listSecurityKLines(Context::Background(), {{"600000", "USHA"}, -3, 0, AdjustForward, PeriodDay},
                                     server.query<KLine>());
      ASSERT_TRUE(rows) << rows.error().message();
      ASSERT_EQ(server.texts.size(), 1u);
      EXPECT_TRUE(server.texts[0].starts_with("id=210&"));
      ASSERT_EQ(rows->size(), 3u);
      JsonWriter w;
      WriteRows(w, *rows);
      EXPECT_FALSE(w.failed());
      EXPECT_EQ(w.str(),
                "[{\"time\":20240304,\"open\":10.5,\"high\":11,\"low\":10.25,\"close\":10.75,\"volume\":123456,"
                "\"turnover\":1250000},"
                "{\"time\":20240305,\"open\":10.75,\"high\":10.8,\"low\":-0.5,\"close\":null,\"volume\":0,"
                "\"turnover\":0},"
                "{\"time\":4294967295,\"open\":1,\"high\":2,\"low\":3,\"close\":4,\"volume\":5,\"turnover\":6}]");
      EXPECT_TRUE(std::isnan((*rows)[1].close));
    }
  }
}

// The second page reverses its field order and still decodes, so field positions are looked up
// from each page's own layout.
TEST(KLineDecodeTest, LaterPageWithAnotherLayout) {
  fakeServer server;
  server.body = EncodeReplyBody(ReplyHead{}, {EncodeHxPageItem(klinePage(kPage1)),
                                              EncodeHxPageItem(klinePage(kPage2, /*reorder=*/true))});
  auto rows = listSecurityKLines(Context::Background(), {{"600000", "USHA"}, 0, 0, 0, PeriodDay}, server.query<KLine>());
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[2].time, 4294967295);
  EXPECT_EQ((*rows)[2].open, 1);
  EXPECT_EQ((*rows)[2].close, 4);
  EXPECT_EQ((*rows)[2].turnover, 6);
}

TEST(KLineDecodeTest, FieldFailures) {
  {
    // A first page without field 19 fails before any row is decoded.
    HxPageSpec spec = klinePage(kPage1);
    spec.fields.back().id = 20;
    fakeServer server;
    server.body = EncodeReplyBody(ReplyHead{}, {EncodeHxPageItem(spec)});
    auto rows = listSecurityKLines(Context::Background(), {{"1", "USZA"}, 0, 0, 0, 0}, server.query<KLine>());
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().message(), "field 19 missing");
  }
  {
    // A second page with a new layout lacking field 7.
    HxPageSpec spec = klinePage(kPage2);
    // Index 1 is field 7 in the unreversed layout.
    spec.fields[1].id = 70;
    fakeServer server;
    server.body = EncodeReplyBody(ReplyHead{}, {EncodeHxPageItem(klinePage(kPage1)), EncodeHxPageItem(spec)});
    auto rows = listSecurityKLines(Context::Background(), {{"1", "USZA"}, 0, 0, 0, 0}, server.query<KLine>());
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().message(), "field 7 missing");
  }
  {
    // A value that cannot be read (string typed field 8) names its field.
    HxPageSpec spec = klinePage(kPage1);
    spec.fields[2].type = 1;
    fakeServer server;
    server.body = EncodeReplyBody(ReplyHead{}, {EncodeHxPageItem(spec)});
    auto rows = listSecurityKLines(Context::Background(), {{"1", "USZA"}, 0, 0, 0, 0}, server.query<KLine>());
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().message(), "field 8 missing");
  }
  {
    // A head whose data_length is 0 gives ErrNoData even though a page follows.
    fakeServer server;
    ReplyHead h;
    h.data_length = 0;
    server.body = EncodeReplyBody(h, {EncodeHxPageItem(klinePage(kPage1))});
    auto rows = listSecurityKLines(Context::Background(), {{"1", "USZA"}, 0, 0, 0, 0}, server.query<KLine>());
    ASSERT_FALSE(rows);
    EXPECT_TRUE(Is(rows.error(), ErrNoData));
  }
}

// Pages with zero rows are accepted and give an empty list, which WriteRows writes as null rather
// than [].
TEST(KLineDecodeTest, PagesWithoutRows) {
  fakeServer server;
  server.body = EncodeReplyBody(ReplyHead{}, {EncodeHxPageItem(klinePage({})), EncodeHxPageItem(klinePage({}))});
  auto rows = listSecurityKLines(Context::Background(), {{"1", "USZA"}, 0, 0, 0, 0}, server.query<KLine>());
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_TRUE(rows->empty());
  JsonWriter w;
  WriteRows(w, *rows);
  EXPECT_EQ(w.str(), "null");
}

// Each page holds a time, a ten-byte text code and the previous close under prevId, and the second
// page uses unzip3 rows. 325 at two decimals is 3.25, 33 at one decimal is 3.3, and 0xFFFFFFFF
// comes out as null. The same page built under id 7 fails naming field 6.
TEST(KLineDecodeTest, DailyPrevClose) {
  auto page = [](std::vector<std::pair<uint32_t, uint32_t>> rows, uint32_t prevId) {
    HxPageSpec spec;
    spec.fields = {{1, kUnsigned, 4, 0}, {5, 1, 10, 0}, {prevId, kPacked, 4, 0}};
    for (auto [t, p] : rows) {
      AppendU32(spec.rows, t);
      testing::AppendText(spec.rows, "600000", 10);
      AppendU32(spec.rows, p);
    }
    spec.row_count = static_cast<uint32_t>(rows.size());
    return spec;
  };
  fakeServer server;
  server.body = EncodeReplyBody(
      ReplyHead{}, {EncodeHxPageItem(page({{20240304, PackDecimal(325, 2)}, {20240305, 0xFFFFFFFFu}}, 6)),
                    EncodeHxPageItem(page({{20240306, PackDecimal(33, 1)}}, 6), testing::HxRows::kUnzip3)});
  auto rows = listSecurityDailyKLinesWithPreviousClose(Context::Background(), {{"600000", "USHA"}, 0, 0, 0},
                                                       server.query<DailyKLineWithPreviousClose>());
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(server.texts.size(), 1u);
  EXPECT_TRUE(server.texts[0].starts_with("id=213&"));
  EXPECT_TRUE(server.texts[0].ends_with("&datatype=6&period=16384"));
  JsonWriter w;
  WriteRows(w, *rows);
  EXPECT_EQ(w.str(),
            R"([{"time":20240304,"prev_close":3.25},{"time":20240305,"prev_close":null},)"
            R"({"time":20240306,"prev_close":3.3}])");

  fakeServer missing;
  missing.body = EncodeReplyBody(ReplyHead{}, {EncodeHxPageItem(page({{1, 2}}, 7))});
  auto bad = listSecurityDailyKLinesWithPreviousClose(Context::Background(), {{"600000", "USHA"}, 0, 0, 0},
                                                      missing.query<DailyKLineWithPreviousClose>());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "field 6 missing");
}

TEST(KLineDecodeTest, ShortTimeField) {
  // A time field shorter than four bytes cannot be read.
  HxPageSpec spec;
  spec.fields = {{1, kUnsigned, 2, 0}, {6, kPacked, 4, 0}};
  // The two-byte time is followed by a four-byte packed close, matching the declared widths. Only
  // the width of the time field is at issue, and the error names field 1.
  spec.rows = std::string("\x01\x00", 2);
  AppendU32(spec.rows, PackDecimal(1, 0));
  spec.row_count = 1;
  fakeServer server;
  server.body = EncodeReplyBody(ReplyHead{}, {EncodeHxPageItem(spec)});
  auto rows = listSecurityDailyKLinesWithPreviousClose(Context::Background(), {{"1", "USZA"}, 0, 0, 0},
                                                       server.query<DailyKLineWithPreviousClose>());
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message(), "field 1 missing");
}

}  // namespace
}  // namespace quote
