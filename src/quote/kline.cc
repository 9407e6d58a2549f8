/*
 * Builds K-line and daily previous-close requests and decodes their hx pages into bar records.
 * Both requests go through buildBarReq, which validates the security and formats the same v2 query
 * with a different request id and datatype list; the daily variant fixes the period to a day. Each
 * decoder keeps one compiled set of field metas and recompiles it through needsCompile when the
 * page layout changes. Every row is then decoded with all of its fields required.
 * validateRequestSecurity, the security check used by these builders and others, is defined here
 * too.
 */
#include "quote/kline.h"

#include "internal/support/json_writer.h"
#include "quote/field_values.h"
#include "quote/security.h"

namespace quote {
namespace {

// Id 210 asks for the seven bar fields; 213 asks only for field 6, with a daily period.
constexpr int64_t kKLineReqID = 210;
constexpr int64_t kDailyKLinePrevCloseReqID = 213;
constexpr int kKLineInstanceDigits = 10;
// Lists the same ids as the kField constants, and compileKLineMeta requires every one of them.
constexpr std::string_view kKLineDataType = "1,7,8,9,11,13,19";
constexpr std::string_view kDailyKLinePrevCloseDataType = "6";

constexpr uint32_t kFieldTime = 1;
constexpr uint32_t kFieldPrevClose = 6;
constexpr uint32_t kFieldOpen = 7;
constexpr uint32_t kFieldHigh = 8;
constexpr uint32_t kFieldLow = 9;
constexpr uint32_t kFieldClose = 11;
constexpr uint32_t kFieldVolume = 13;
constexpr uint32_t kFieldTurnover = 19;

// The security is normalized and checked before any text is built, and the normalized code and
// market, not the caller's, go into the query.
Result<std::string> buildBarReq(int64_t id, const Security& security, int64_t start, int64_t end, Adjust adjust,
                                std::string_view datatype, Period period) {
  auto s = validateRequestSecurity(security);
  if (!s) return s.error();
  return buildV2QueryReq(id, kKLineInstanceDigits,
                         {{"code", s->code},
                          {"market", s->market.String()},
                          {"start", start},
                          {"end", end},
                          {"fuquan", adjustProtocolLetter(adjust)},
                          {"datatype", datatype},
                          {"period", period}});
}

// A later page whose layout differs from the compiled one needs its own offsets.
bool needsCompile(bool ready, uint64_t compiled, const marketwire::HxPage& page) {
  return !ready || (page.LayoutID() != 0 && page.LayoutID() != compiled);
}

// Adapts the Result reader to a Status with an out parameter so the decode functions can chain
// QUOTE_TRY. out is left untouched on failure.
Status readFloat(const marketwire::HxPage& page, int64_t row, const marketwire::HxFieldMeta& meta, uint32_t id,
                 double& out) {
  auto v = requireFloat64WithMeta(page, row, meta, id);
  if (!v) return v.error();
  out = *v;
  return {};
}

// Time is read as an unsigned 32-bit value, so an 8-byte field above UINT32_MAX fails with the
// range error instead of being truncated. The field id is fixed to the time field.
Status readTime(const marketwire::HxPage& page, int64_t row, const marketwire::HxFieldMeta& meta, int64_t& out) {
  auto v = requireUint32WithMeta(page, row, meta, kFieldTime);
  if (!v) return v.error();
  out = static_cast<int64_t>(*v);
  return {};
}

}  // namespace

void KLine::Write(JsonWriter& w) const {
  w.BeginObject();
  w.Key("time");
  w.Int(time);
  w.Key("open");
  w.FiniteDouble(open);
  w.Key("high");
  w.FiniteDouble(high);
  w.Key("low");
  w.FiniteDouble(low);
  w.Key("close");
  w.FiniteDouble(close);
  w.Key("volume");
  w.FiniteDouble(volume);
  w.Key("turnover");
  w.FiniteDouble(turnover);
  w.EndObject();
}

void DailyKLineWithPreviousClose::Write(JsonWriter& w) const {
  w.BeginObject();
  w.Key("time");
  w.Int(time);
  w.Key("prev_close");
  w.FiniteDouble(prev_close);
  w.EndObject();
}

// Normalization runs first, so the text checks see the normalized code and market, and the
// normalized security is what the caller gets back.
Result<Security> validateRequestSecurity(const Security& security) {
  auto s = normalizedSecurity(security);
  if (!s) return s.error();
  QUOTE_TRY(checkRequestTextValue("security.code", s->code));
  QUOTE_TRY(checkRequestTextValue("security.market", s->market.String()));
  return s;
}

Result<std::string> buildKLineReq(const KLineRequest& req) {
  return buildBarReq(kKLineReqID, req.security, req.start, req.end, req.adjust, kKLineDataType, req.period);
}

// Uses the same start, end and adjust as a K-line request, but the period is always a day.
Result<std::string> buildDailyKLinePrevCloseReq(const DailyKLineRequest& req) {
  return buildBarReq(kDailyKLinePrevCloseReqID, req.security, req.start, req.end, req.adjust,
                     kDailyKLinePrevCloseDataType, PeriodDay);
}

// ready is cleared before the lookups, so a layout missing any of the seven fields leaves the meta
// unready and the next page tries again. On success, layoutID records the layout the metas belong
// to.
Status compileKLineMeta(const marketwire::HxPage& page, kLineFieldMeta& meta) {
  const FieldMetaRequest requests[] = {
      {kFieldTime, &meta.time},   {kFieldOpen, &meta.open},     {kFieldHigh, &meta.high},
      {kFieldLow, &meta.low},     {kFieldClose, &meta.close},   {kFieldVolume, &meta.volume},
      {kFieldTurnover, &meta.turnover},
  };
  meta.ready = false;
  QUOTE_TRY(requireFieldMetas(page, requests));
  meta.layoutID = page.LayoutID();
  meta.ready = true;
  return {};
}

// Two required fields, time and previous close, with the same ready and layoutID handling as
// compileKLineMeta.
Status compileDailyKLinePrevCloseMeta(const marketwire::HxPage& page, dailyKLinePrevCloseFieldMeta& meta) {
  const FieldMetaRequest requests[] = {{kFieldTime, &meta.time}, {kFieldPrevClose, &meta.prevClose}};
  meta.ready = false;
  QUOTE_TRY(requireFieldMetas(page, requests));
  meta.layoutID = page.LayoutID();
  meta.ready = true;
  return {};
}

// Fields are read in a fixed order and the first failure ends the row, so earlier members of the
// slot may already have been written.
Status decodeKLineCore(const marketwire::HxPage& page, int64_t row, const kLineFieldMeta& meta, KLine& out) {
  QUOTE_TRY(readTime(page, row, meta.time, out.time));
  QUOTE_TRY(readFloat(page, row, meta.open, kFieldOpen, out.open));
  QUOTE_TRY(readFloat(page, row, meta.high, kFieldHigh, out.high));
  QUOTE_TRY(readFloat(page, row, meta.low, kFieldLow, out.low));
  QUOTE_TRY(readFloat(page, row, meta.close, kFieldClose, out.close));
  QUOTE_TRY(readFloat(page, row, meta.volume, kFieldVolume, out.volume));
  QUOTE_TRY(readFloat(page, row, meta.turnover, kFieldTurnover, out.turnover));
  return {};
}

Status decodeDailyKLinePrevClose(const marketwire::HxPage& page, int64_t row,
                                 const dailyKLinePrevCloseFieldMeta& meta, DailyKLineWithPreviousClose& out) {
  QUOTE_TRY(readTime(page, row, meta.time, out.time));
  QUOTE_TRY(readFloat(page, row, meta.prevClose, kFieldPrevClose, out.prev_close));
  return {};
}

Status kLineDecoder::AppendHxPage(marketwire::HxPage& page) {
  // Compiles only on the first page or on a changed non-zero layout id; a page reporting layout id
  // 0 reuses the previous metas.
  if (needsCompile(meta_.ready, meta_.layoutID, page)) QUOTE_TRY(compileKLineMeta(page, meta_));
  return items_.appendPageRows(
      page, [&](int64_t row, KLine& slot) { return decodeKLineCore(page, row, meta_, slot); });
}

Status dailyKLinePrevCloseDecoder::AppendHxPage(marketwire::HxPage& page) {
  if (needsCompile(meta_.ready, meta_.layoutID, page)) QUOTE_TRY(compileDailyKLinePrevCloseMeta(page, meta_));
  return items_.appendPageRows(page, [&](int64_t row, DailyKLineWithPreviousClose& slot) {
    return decodeDailyKLinePrevClose(page, row, meta_, slot);
  });
}

Result<std::vector<KLine>> listSecurityKLines(const Context& ctx, const KLineRequest& req,
                                              const RowsQuery<KLine>& query) {
  // An invalid request fails here, before the query runs.
  auto text = buildKLineReq(req);
  if (!text) return text.error();
  kLineDecoder decoder;
  QUOTE_TRY(query(ctx, *text, decoder));
  // The decoder's collected rows are moved out as the return value.
  return std::move(decoder.Result());
}

Result<std::vector<DailyKLineWithPreviousClose>> listSecurityDailyKLinesWithPreviousClose(
    const Context& ctx, const DailyKLineRequest& req, const RowsQuery<DailyKLineWithPreviousClose>& query) {
  // Same flow as listSecurityKLines, with the previous-close request and decoder.
  auto text = buildDailyKLinePrevCloseReq(req);
  if (!text) return text.error();
  dailyKLinePrevCloseDecoder decoder;
  QUOTE_TRY(query(ctx, *text, decoder));
  return std::move(decoder.Result());
}

}  // namespace quote

namespace quote::json {

// period is decoded for K-line requests only; the daily request has no period key because its
// period is fixed.
Status DecodeValue(const RawValue& v, KLineRequest& out) {
  static constexpr std::array<Field<KLineRequest>, 5> kFields = {
      F<&KLineRequest::security>("security"), F<&KLineRequest::start>("start"), F<&KLineRequest::end>("end"),
      F<&KLineRequest::adjust>("adjust"),     F<&KLineRequest::period>("period"),
  };
  return DecodeObject(v, out, kFields);
}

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
