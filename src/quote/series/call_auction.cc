/*
 * Turns a call-auction request for one security into the window to ask for, the request text, and
 * the decoded quote rows. callAuctionTimeRange picks the window from the phase: closing and custom
 * take the caller's window, while opening derives 09:15 to 09:25 exchange time on the request's
 * date. buildCallAuctionReq checks the window again and writes it as Unix seconds.
 * listSecurityCallAuctionQuotes chains these steps and runs the text through the given row query,
 * and the Client method supplies the default query.
 */
#include "quote/series/call_auction.h"

#include <array>

#include "internal/protocol/request_text.h"
#include "internal/support/json_writer.h"
#include "internal/support/text.h"
#include "quote/core/road.h"

namespace quote {
namespace {

// The exchange's clock: UTC+8 all year.
constexpr int32_t kExchangeOffsetSec = 8 * 3600;
// 09:15 and 09:25 as seconds after exchange midnight: 33300 and 33900.
constexpr int64_t kOpeningStartSec = 9 * 3600 + 15 * 60;
constexpr int64_t kOpeningEndSec = 9 * 3600 + 25 * 60;
constexpr int64_t kSecondsPerDay = 86400;

// Rounds toward negative infinity, unlike C++ division, which truncates toward zero; floorDiv(-1,
// 86400) is -1, not 0, so local times before 1970 land on the previous day.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// The instant of the given exchange wall-clock second on the date's calendar day.
Time exchangeTimeOnDate(const Time& date, int64_t secondOfDay) {
  // Adds the date's own offset before dividing, so the day is the calendar day read in that
  // offset; unix_sec 0 with offset -18000 gives -18000 local seconds, which is day -1.
  const int64_t days = floorDiv(date.unix_sec + date.offset_sec, kSecondsPerDay);
  // Adds the exchange second and subtracts UTC+8 to get the Unix instant: day 0 at 33300 gives
  // 33300 - 28800 = 4500, which is 01:15 UTC. The result is built with the exchange offset.
  return Time::FromUnix(days * kSecondsPerDay + secondOfDay - kExchangeOffsetSec, 0, kExchangeOffsetSec);
}

// Compares seconds, then nanoseconds; equal instants are not before each other, so a window whose
// end equals its start is accepted.
bool before(const Time& a, const Time& b) {
  return a.unix_sec < b.unix_sec || (a.unix_sec == b.unix_sec && a.nsec < b.nsec);
}

}  // namespace

// Keys are written in a fixed order that differs from the column order, and the floats go through
// FiniteDouble.
void CallAuctionQuote::Write(JsonWriter& w) const {
  w.BeginObject();
  w.Key("time");
  w.Int(time);
  w.Key("price");
  w.FiniteDouble(price);
  w.Key("cur_volume");
  w.FiniteDouble(cur_volume);
  w.Key("bid2_vol");
  w.FiniteDouble(bid2_vol);
  w.Key("ask2_vol");
  w.FiniteDouble(ask2_vol);
  w.EndObject();
}

Result<CallAuctionWindow> callAuctionTimeRange(const SecurityCallAuctionQuotesRequest& req) {
  // Closing and custom share the same rules: the window must exist, both ends must be set, and the
  // end may not precede the start.
  if (req.phase == kCallAuctionClosing || req.phase == kCallAuctionCustom) {
    if (!req.window) return Error::New("window is required for " + req.phase + " phase");
    if (timeIsUnset(req.window->start) || timeIsUnset(req.window->end)) {
      return Error::New("window.start and window.end are required");
    }
    if (before(req.window->end, req.window->start)) return Error::New("window.end is before window.start");
    return CallAuctionWindow{req.window->start, req.window->end};
  }
  // Opening derives its window from date alone and rejects a supplied window instead of ignoring
  // it.
  if (req.phase == kCallAuctionOpening) {
    if (timeIsUnset(req.date)) return Error::New("date is required for opening phase");
    if (req.window) return Error::New("window must be omitted for opening phase");
    return CallAuctionWindow{exchangeTimeOnDate(req.date, kOpeningStartSec),
                             exchangeTimeOnDate(req.date, kOpeningEndSec)};
  }
  // Matching is exact, so an empty, differently cased or unknown phase ends here.
  return Error::New(R"(phase must be "opening", "closing", or "custom")");
}

Result<std::string> buildCallAuctionReq(std::string_view code, std::string_view market, const Time& start,
                                        const Time& end) {
  // Trimming comes first, so a code or market of only spaces counts as missing, and the trimmed
  // values are what is sent.
  code = TrimSpace(code);
  market = TrimSpace(market);
  if (code.empty()) return Error::New("code is required");
  if (market.empty()) return Error::New("market is required");
  if (timeIsUnset(start)) return Error::New("start is required");
  if (timeIsUnset(end)) return Error::New("end is required");
  // Same ordering as before(): equal ends pass. Only whole seconds are sent, so nanoseconds matter
  // only to this check.
  if (end.unix_sec < start.unix_sec || (end.unix_sec == start.unix_sec && end.nsec < start.nsec)) {
    return Error::New("end before start");
  }
  return protocol::buildV2QueryReq(204, 7,
                                   {{"code", code},
                                    {"market", market},
                                    {"datatype", "1,10,27,33,49"},
                                    {"start", start.unix_sec},
                                    {"end", end.unix_sec}});
}

Result<std::vector<CallAuctionQuote>> listSecurityCallAuctionQuotes(const Context& ctx,
                                                                    const SecurityCallAuctionQuotesRequest& req,
                                                                    const RowsQuery<CallAuctionQuote>& query) {
  // The security, window and text are each checked before the query, and the first failure is
  // returned without sending anything.
  QUOTE_ASSIGN_OR_RETURN(Security s, validateRequestSecurity(req.security));
  QUOTE_ASSIGN_OR_RETURN(CallAuctionWindow window, callAuctionTimeRange(req));
  QUOTE_ASSIGN_OR_RETURN(std::string text, buildCallAuctionReq(s.code, s.market.String(), window.start, window.end));
  CallAuctionQuoteDecoder decoder;
  // The query feeds the reply into the decoder, whose rows are then moved out.
  QUOTE_TRY(query(ctx, text, decoder));
  return std::move(decoder.Result());
}

// ---- quote::Client ----

Result<std::vector<CallAuctionQuote>> Client::ListSecurityCallAuctionQuotes(
    const Context& ctx, const SecurityCallAuctionQuotesRequest& req) {
  return listSecurityCallAuctionQuotes(ctx, req, rowsRoad<CallAuctionQuote>());
}

}  // namespace quote

namespace quote::json {

Status DecodeValue(const RawValue& v, SecurityCallAuctionQuotesRequest& out) {
  static constexpr std::array<Field<SecurityCallAuctionQuotesRequest>, 4> kFields = {
      F<&SecurityCallAuctionQuotesRequest::security>("security"),
      F<&SecurityCallAuctionQuotesRequest::phase>("phase"),
      F<&SecurityCallAuctionQuotesRequest::date>("date"),
      F<&SecurityCallAuctionQuotesRequest::window>("window"),
  };
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
