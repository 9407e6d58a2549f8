/*
 * Fetches daily capital-flow amounts for a list of securities, sending one request per market
 * group and merging all rows into one result. kAmountColumns ties each amount's field id to its
 * JSON key and member, so the writer, the metadata compiler and the row reader walk the same
 * fifteen amounts in the same order. The decoder compiles field metadata when a page needs it,
 * then fills each row's amounts and gives it the page's security. listSecurityDailyCapitalFlows
 * groups the securities, queries each group and appends its rows under one shared reply budget.
 */
#include "quote/series/capital_flows.h"

#include "internal/protocol/request_text.h"
#include "internal/support/budget.h"
#include "internal/support/json_writer.h"
#include "quote/core/road.h"

namespace quote {
namespace {

constexpr int64_t kCapitalFlowReqID = 30;
constexpr int kCapitalFlowInstanceDigits = 7;
// Lists field 5 and the fifteen amount ids; 5 has no amount column here, so no amount is read from
// it.
constexpr std::string_view kCapitalFlowDataType = "5,19,223,224,225,226,227,228,229,230,237,238,259,260,261,262";

// Field id, JSON key and member of each amount, in reading and writing order.
struct AmountColumn {
  uint32_t id;
  std::string_view key;
  // A pointer to member lets a single loop read or write any amount through slot.*member or
  // this->*member.
  double DailyCapitalFlow::*member;
};

constexpr std::array<AmountColumn, kCapitalFlowAmounts> kAmountColumns = {{
    {19, "turnover", &DailyCapitalFlow::turnover},
    {223, "active_buy_x_large", &DailyCapitalFlow::active_buy_x_large},
    {224, "active_sell_x_large", &DailyCapitalFlow::active_sell_x_large},
    {225, "active_buy_large", &DailyCapitalFlow::active_buy_large},
    {226, "active_sell_large", &DailyCapitalFlow::active_sell_large},
    {227, "passive_buy_x_large", &DailyCapitalFlow::passive_buy_x_large},
    {228, "passive_sell_x_large", &DailyCapitalFlow::passive_sell_x_large},
    {229, "passive_buy_large", &DailyCapitalFlow::passive_buy_large},
    {230, "passive_sell_large", &DailyCapitalFlow::passive_sell_large},
    {237, "active_buy_small", &DailyCapitalFlow::active_buy_small},
    {238, "active_sell_small", &DailyCapitalFlow::active_sell_small},
    {259, "active_buy_medium", &DailyCapitalFlow::active_buy_medium},
    {260, "active_sell_medium", &DailyCapitalFlow::active_sell_medium},
    {261, "passive_buy_medium", &DailyCapitalFlow::passive_buy_medium},
    {262, "passive_sell_medium", &DailyCapitalFlow::passive_sell_medium},
}};

// The rows' security: a full page code carries its own market; a plain one
// takes the group's market, an old numeric market id turned into its code.
Security capitalFlowSecurity(std::string_view code, const Market& market) {
  // A full code keeps the market split out of it; otherwise the group's market string is turned
  // into the canonical security.
  SplitCode split = splitFullSecurityCode(code);
  if (split.full) return Security{std::move(split.code), Market(std::move(split.market))};
  return canonicalSecurityFromProtocolMarket(code, market.String());
}

}  // namespace

void DailyCapitalFlow::Write(JsonWriter& w) const {
  w.BeginObject();
  w.Key("security");
  security.Write(w);
  for (const AmountColumn& c : kAmountColumns) {
    w.Key(c.key);
    w.FiniteDouble(this->*c.member);
  }
  w.EndObject();
}

Result<std::string> buildDailyCapitalFlowReq(const SecurityMarketGroup& group) {
  return protocol::buildV2QueryReq(
      kCapitalFlowReqID, kCapitalFlowInstanceDigits,
      {{"codelist", groupCodeList(group)}, {"market", group.market.String()}, {"datatype", kCapitalFlowDataType}});
}

Status compileDailyCapitalFlowMeta(const marketwire::HxPage& page, DailyCapitalFlowFieldMeta& meta) {
  // Cleared first, so a failed lookup returns with ready still false and the next page compiles
  // again.
  meta.ready = false;
  for (size_t i = 0; i < kAmountColumns.size(); ++i) {
    // Every amount field must be on the page; one missing id fails the whole compile.
    auto m = requireFieldMeta(page, kAmountColumns[i].id);
    if (!m) return m.error();
    meta.amounts[i] = *m;
  }
  // Records the layout the metadata was compiled for, which needsLayout is given with ready to
  // decide on later pages.
  meta.layout_id = page.LayoutID();
  meta.ready = true;
  return {};
}

Status DailyCapitalFlowDecoder::AppendHxPage(marketwire::HxPage& page) {
  if (needsLayout(meta_.ready, meta_.layout_id, page)) QUOTE_TRY(compileDailyCapitalFlowMeta(page, meta_));
  // The security is built once per page from the page's code and the decoder's market, then copied
  // into each row.
  const Security security = capitalFlowSecurity(cachedCodeString(page, codeKey_, code_), market_);
  // Every row keeps a copy of the page's security.
  const size_t securityText = security.code.size() + security.market.String().size();
  return items_.appendPageRows(page, [&](int64_t row, DailyCapitalFlow& slot) -> Status {
    // Charged per row, because each row holds its own copy of the code and market text.
    QUOTE_TRY(budget::Text(securityText));
    for (size_t i = 0; i < kAmountColumns.size(); ++i) {
      // Amounts are read in column order with their compiled metadata, and the first failing read
      // stops the row.
      QUOTE_TRY(readNumberField(page, row, meta_.amounts[i], kAmountColumns[i].id, slot.*kAmountColumns[i].member));
    }
    slot.security = security;
    return {};
  });
}

Result<DailyCapitalFlows> listSecurityDailyCapitalFlows(const Context& ctx,
                                                        const SecurityDailyCapitalFlowsRequest& req,
                                                        const RowsQuery<DailyCapitalFlow>& query) {
  // Grouping by market gives one request per group; the groups are then queried in turn.
  QUOTE_ASSIGN_OR_RETURN(std::vector<SecurityMarketGroup> groups, groupRequestSecurities(req.securities));
  // One request per market group, one result: the groups' replies count
  // together toward the limits of a reply.
  budget::MergedScope mergedReplies;
  std::vector<DailyCapitalFlow> out;
  for (const SecurityMarketGroup& group : groups) {
    QUOTE_ASSIGN_OR_RETURN(std::string text, buildDailyCapitalFlowReq(group));
    DailyCapitalFlowDecoder decoder(group.market);
    QUOTE_TRY(query(ctx, text, decoder));
    for (DailyCapitalFlow& row : decoder.Result()) {
      // One budget step per merged row, so the combined output across all groups is bounded.
      QUOTE_TRY(budget::Step());
      out.push_back(std::move(row));
    }
  }
  return DailyCapitalFlows(std::move(out));
}

// ---- quote::Client ----

Result<DailyCapitalFlows> Client::ListSecurityDailyCapitalFlows(const Context& ctx,
                                                                const SecurityDailyCapitalFlowsRequest& req) {
  return listSecurityDailyCapitalFlows(ctx, req, rowsRoad<DailyCapitalFlow>());
}

}  // namespace quote

namespace quote::json {

Status DecodeValue(const RawValue& v, SecurityDailyCapitalFlowsRequest& out) {
  static constexpr std::array<Field<SecurityDailyCapitalFlowsRequest>, 1> kFields = {
      F<&SecurityDailyCapitalFlowsRequest::securities>("securities"),
  };
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
