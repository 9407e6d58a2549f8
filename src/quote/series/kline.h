// K-lines (open, high, low, close, volume and turnover bars of any period) and
// daily bars with the previous close, read from a quote server's hx pages.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/marketwire/hx_page.h"
#include "internal/support/context.h"
#include "internal/support/json_reader.h"
#include "internal/support/result.h"
#include "quote/core/client.h"
#include "quote/decode/hx_columns.h"
#include "quote/model/market.h"
#include "quote/model/period.h"

namespace quote {

class JsonWriter;

// Price adjustment. Values outside the table are sent like AdjustNone.
using Adjust = int64_t;
inline constexpr Adjust AdjustNone = 0;
inline constexpr Adjust AdjustForward = 1;
inline constexpr Adjust AdjustBackward = 2;

struct AdjustInfo {
  Adjust value;
  std::string_view name;
  std::string_view label;   // the service's label
  std::string_view letter;  // the fuquan value of the request text
};

inline constexpr AdjustInfo kAdjusts[] = {
    {AdjustNone, "AdjustNone", "不复权", ""},
    {AdjustForward, "AdjustForward", "前复权", "Q"},
    {AdjustBackward, "AdjustBackward", "后复权", "B"},
};

constexpr std::string_view adjustProtocolLetter(Adjust a) {
  for (const auto& info : kAdjusts) {
    if (info.value == a) return info.letter;
  }
  return {};
}

// JSON: {"security":{"code","market"},"start","end","adjust","period"}.
// Start, End and Period are sent as given, unchecked.
struct KLineRequest {
  Security security;
  int64_t start = 0;
  int64_t end = 0;
  Adjust adjust = AdjustNone;
  Period period = 0;
};

// JSON: {"security","start","end","adjust"}; always daily bars.
struct DailyKLineRequest {
  Security security;
  int64_t start = 0;
  int64_t end = 0;
  Adjust adjust = AdjustNone;
};

struct KLine {
  int64_t time = 0;  // field 1 as sent (unsigned 32-bit)
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
  double turnover = 0;

  // {"time","open","high","low","close","volume","turnover"}; a price the
  // server marked as no value is written as null.
  void Write(JsonWriter& w) const;
  // The same text, the numbers with a raw cell in wire (row `row`) written
  // from it.
  void Write(JsonWriter& w, const WireRows<KLine>& wire, size_t row) const;
  bool operator==(const KLine&) const = default;
};

struct DailyKLineWithPreviousClose {
  int64_t time = 0;
  double prev_close = 0;

  // {"time","prev_close"}; no value is written as null.
  void Write(JsonWriter& w) const;
};

// ---- request texts ----

// Id 210, 10 instance digits: "id=210&instance=..&zipversion=3&code=..&
// market=..&start=..&end=..&fuquan=..&datatype=1,7,8,9,11,13,19&period=..".
Result<std::string> buildKLineReq(const KLineRequest& req);
// Id 213: the same form with datatype "6" and period 16384.
Result<std::string> buildDailyKLinePrevCloseReq(const DailyKLineRequest& req);

// ---- page decoders ----

// Column tables: fields 1, 7, 8, 9, 11, 13, 19 (K-line) or 1, 6 (previous
// close), resolved in that order on the first page and again when a later page
// carries a different layout, so offsets never come from another layout.
inline constexpr auto kKLineColumns = std::to_array<HxColumn<KLine>>({
    Col<&KLine::time>(1, Read::kUint32),
    Col<&KLine::open>(7, Read::kFloat64),
    Col<&KLine::high>(8, Read::kFloat64),
    Col<&KLine::low>(9, Read::kFloat64),
    Col<&KLine::close>(11, Read::kFloat64),
    Col<&KLine::volume>(13, Read::kFloat64),
    Col<&KLine::turnover>(19, Read::kFloat64),
});
inline constexpr auto kDailyKLinePrevCloseColumns = std::to_array<HxColumn<DailyKLineWithPreviousClose>>({
    Col<&DailyKLineWithPreviousClose::time>(1, Read::kUint32),
    Col<&DailyKLineWithPreviousClose::prev_close>(6, Read::kFloat64),
});
using KLineDecoder = HxTableDecoder<KLine, kKLineColumns>;
using DailyKLinePrevCloseDecoder = HxTableDecoder<DailyKLineWithPreviousClose, kDailyKLinePrevCloseColumns>;

// ---- the method bodies ----

// Validation, request text, a fresh decoder and one query; the rows of every
// page in order. Nothing is sent when validation fails.
Result<std::vector<KLine>> listSecurityKLines(const Context& ctx, const KLineRequest& req,
                                              const RowsQuery<KLine>& query);
Result<std::vector<DailyKLineWithPreviousClose>> listSecurityDailyKLinesWithPreviousClose(
    const Context& ctx, const DailyKLineRequest& req, const RowsQuery<DailyKLineWithPreviousClose>& query);

}  // namespace quote

namespace quote::json {
// Strict request decoding: unknown members are refused.
Status DecodeValue(const RawValue& v, KLineRequest& out);
Status DecodeValue(const RawValue& v, DailyKLineRequest& out);
}  // namespace quote::json
