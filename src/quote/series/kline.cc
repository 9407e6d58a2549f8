/*
 * Builds the request texts for K-line bars (id 210) and for daily bars with the previous close (id
 * 213), both through buildBarReq, which validates the security and sends start, end, the adjust
 * letter, a datatype list and a period. Each list function then runs one query with a fresh
 * HxTableDecoder and returns its rows in page order. The Client methods only add the rows road,
 * with the caller's optional sink. The JSON tables fix the output member order, and the
 * DecodeValue overloads map request objects onto the request structs.
 */
#include "quote/series/kline.h"

#include "internal/protocol/request_text.h"
#include "internal/support/json_out.h"
#include "quote/decode/wire_numbers.h"
#include "quote/core/road.h"
#include "quote/decode/field_values.h"
#include "quote/model/security.h"
#include "quote/series/series_common.h"

namespace quote {
namespace {

constexpr int64_t kKLineReqID = 210;
constexpr int64_t kDailyKLinePrevCloseReqID = 213;
constexpr int kKLineInstanceDigits = 10;
// Same fields, in the same order, as kKLineColumns: time, open, high, low, close, volume,
// turnover.
constexpr std::string_view kKLineDataType = "1,7,8,9,11,13,19";
// Only the previous close is asked for; the decoder's column table also reads field 1 as the time.
constexpr std::string_view kDailyKLinePrevCloseDataType = "6";

// Validation happens inside, so an invalid security fails before any text is built or sent; start,
// end and period pass through unchecked.
Result<std::string> buildBarReq(int64_t id, const Security& security, int64_t start, int64_t end, Adjust adjust,
                                std::string_view datatype, Period period) {
  QUOTE_ASSIGN_OR_RETURN(Security s, validateRequestSecurity(security));
  return protocol::buildV2QueryReq(id, kKLineInstanceDigits,
                                   {{"code", s.code},
                                    {"market", s.market.String()},
                                    {"start", start},
                                    {"end", end},
                                    {"fuquan", adjustProtocolLetter(adjust)},
                                    {"datatype", datatype},
                                    {"period", period}});
}

}  // namespace

// Output member order for a bar; both Write overloads use it.
constexpr auto kKLineJson = std::to_array<JsonOut<KLine>>({
    Out<&KLine::time>("time"),
    Out<&KLine::open>("open"),
    Out<&KLine::high>("high"),
    Out<&KLine::low>("low"),
    Out<&KLine::close>("close"),
    Out<&KLine::volume>("volume"),
    Out<&KLine::turnover>("turnover"),
});
constexpr auto kDailyKLinePrevCloseJson = std::to_array<JsonOut<DailyKLineWithPreviousClose>>({
    Out<&DailyKLineWithPreviousClose::time>("time"),
    Out<&DailyKLineWithPreviousClose::prev_close>("prev_close"),
});

void KLine::Write(JsonWriter& w) const { writeRecord(w, *this, kKLineJson); }

// Numbers that have a raw cell in row `row` of wire are written from that cell rather than from
// the parsed double.
void KLine::Write(JsonWriter& w, const WireRows<KLine>& wire, size_t row) const {
  writeRecordWire<kKLineJson>(w, *this, wire, row);
}

void DailyKLineWithPreviousClose::Write(JsonWriter& w) const { writeRecord(w, *this, kDailyKLinePrevCloseJson); }

Result<std::string> buildKLineReq(const KLineRequest& req) {
  return buildBarReq(kKLineReqID, req.security, req.start, req.end, req.adjust, kKLineDataType, req.period);
}

Result<std::string> buildDailyKLinePrevCloseReq(const DailyKLineRequest& req) {
  // The period is fixed to PeriodDay, so this request always asks for daily bars whatever the
  // caller wants.
  return buildBarReq(kDailyKLinePrevCloseReqID, req.security, req.start, req.end, req.adjust,
                     kDailyKLinePrevCloseDataType, PeriodDay);
}

Result<std::vector<KLine>> listSecurityKLines(const Context& ctx, const KLineRequest& req,
                                              const RowsQuery<KLine>& query) {
  // A validation error returns here, before the query is run.
  QUOTE_ASSIGN_OR_RETURN(std::string text, buildKLineReq(req));
  KLineDecoder decoder;
  QUOTE_TRY(query(ctx, text, decoder));
  return std::move(decoder.Result());
}

Result<std::vector<DailyKLineWithPreviousClose>> listSecurityDailyKLinesWithPreviousClose(
    const Context& ctx, const DailyKLineRequest& req, const RowsQuery<DailyKLineWithPreviousClose>& query) {
  QUOTE_ASSIGN_OR_RETURN(std::string text, buildDailyKLinePrevCloseReq(req));
  // A fresh decoder per call, so no column layout carries over from an earlier request.
  DailyKLinePrevCloseDecoder decoder;
  QUOTE_TRY(query(ctx, text, decoder));
  return std::move(decoder.Result());
}

// ---- quote::Client ----

Result<std::vector<KLine>> Client::ListSecurityKLines(const Context& ctx, const KLineRequest& req,
                                                        RowSink<KLine>* sink) {
  return listSecurityKLines(ctx, req, rowsRoad<KLine>(sink));
}

Result<std::vector<DailyKLineWithPreviousClose>> Client::ListSecurityDailyKLinesWithPreviousClose(
    const Context& ctx, const DailyKLineRequest& req, RowSink<DailyKLineWithPreviousClose>* sink) {
  return listSecurityDailyKLinesWithPreviousClose(ctx, req, rowsRoad<DailyKLineWithPreviousClose>(sink));
}

}  // namespace quote

namespace quote::json {

// The five members security, start, end, adjust and period; decoding is strict, so any other
// member is refused.
Status DecodeValue(const RawValue& v, KLineRequest& out) {
  static constexpr std::array<Field<KLineRequest>, 5> kFields = {
      F<&KLineRequest::security>("security"), F<&KLineRequest::start>("start"),   F<&KLineRequest::end>("end"),
      F<&KLineRequest::adjust>("adjust"),     F<&KLineRequest::period>("period"),
  };
  return DecodeObject(v, out, kFields);
}

// There is no period member, so a request that carries "period" is refused as unknown.
Status DecodeValue(const RawValue& v, DailyKLineRequest& out) {
  static constexpr std::array<Field<DailyKLineRequest>, 4> kFields = {
      F<&DailyKLineRequest::security>("security"),
      F<&DailyKLineRequest::start>("start"),
      F<&DailyKLineRequest::end>("end"),
      F<&DailyKLineRequest::adjust>("adjust"),
  };
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
