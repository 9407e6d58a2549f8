// Public methods: K-lines and daily K-lines with the previous close.
#include "quote/kline.h"
#include "quote/rows_query.h"

namespace quote {

// Each request text that listSecurityKLines builds goes through this client's queryRowsContext,
// which fills the page decoder passed in. The lambda holds this, so it is only valid while the
// client lives.
Result<std::vector<KLine>> Client::ListSecurityKLines(const Context& ctx, const KLineRequest& req) {
  return listSecurityKLines(ctx, req, [this](const Context& c, std::string_view text, hxPageDecoder<KLine>& d) {
    return queryRowsContext(c, text, d);
  });
}

Result<std::vector<DailyKLineWithPreviousClose>> Client::ListSecurityDailyKLinesWithPreviousClose(
    const Context& ctx, const DailyKLineRequest& req) {
  // Wired the same way as ListSecurityKLines, with the daily row type as the decoder's type.
  return listSecurityDailyKLinesWithPreviousClose(
      ctx, req, [this](const Context& c, std::string_view text, hxPageDecoder<DailyKLineWithPreviousClose>& d) {
        return queryRowsContext(c, text, d);
      });
}

}  // namespace quote
