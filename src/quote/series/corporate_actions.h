// Corporate actions of a security (dividends, bonus and transfer shares, rights
// issues, considerations): the server's event texts parsed into clauses, items
// with amounts per ten shares, and per-type totals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/context.h"
#include "internal/support/json_reader.h"
#include "internal/support/result.h"
#include "quote/series/kline.h"
#include "quote/model/market.h"
#include "quote/core/client.h"
#include "quote/decode/rows_packet.h"

namespace quote {

class JsonWriter;

// The K-line request fields; start, end and period are sent as given.
struct SecurityCorporateActionsRequest {
  Security security;
  int64_t start = 0;
  int64_t end = 0;
  Adjust adjust = AdjustNone;
  Period period = 0;
};

// "consideration_cash", "consideration_stock", "rights_issue_price",
// "rights_issue", "transfer_share", "bonus_share" or "dividend".
using CorporateActionType = std::string;

// JSON keys are the record's own field names ("Type", "BaseShares", ...).
struct CorporateActionItem {
  CorporateActionType type;
  double base_shares = 0;
  double amount = 0;
  double per10 = 0;  // 10 x amount / base_shares
  std::string unit;  // "元" or "股"
  std::string source_text;
  std::string remark;

  void Write(JsonWriter& w) const;
  friend bool operator==(const CorporateActionItem&, const CorporateActionItem&) = default;
};

struct CorporateAction {
  int64_t time = 0;  // field 1, a YYYYMMDD date number as sent
  std::string date;
  std::string source_text;
  std::string summary;
  std::vector<CorporateActionItem> items;  // null when none
  double dividend_per10 = 0;
  double bonus_share_per10 = 0;
  double transfer_share_per10 = 0;
  double consideration_cash_per10 = 0;
  double consideration_stock_per10 = 0;
  double rights_issue_per10 = 0;
  double rights_issue_price = 0;  // amount of the last rights_issue_price item
  std::vector<std::string> unknown_clauses;  // null when none

  void Write(JsonWriter& w) const;
  friend bool operator==(const CorporateAction&, const CorporateAction&) = default;
};

// Compiles the nine expressions of the parser once; later calls return the
// first outcome. Start-up calls it before the market dictionary and stops on
// a failure; the parser compiles on first use when start-up has not yet.
Status buildCorporateActionPatterns();

// Never fails: unreadable text ends up in unknown_clauses and remarks.
CorporateAction parseCorporateAction(std::string_view text, int64_t time);
// "" for 0 or less; eight digits as YYYY-MM-DD; other lengths as plain digits.
std::string formatCorporateActionDate(int64_t time);
std::vector<std::string> splitCorporateActionClauses(std::string_view summary);

struct CorporateActionClause {
  std::vector<CorporateActionItem> items;
  std::vector<std::string> unknown;
};
CorporateActionClause parseCorporateActionClause(std::string_view clause);

struct CorporateActionMatch {
  size_t pattern = 0;  // row of the pattern table
  size_t start = 0, end = 0, group_start = 0, group_end = 0;
};
// The earliest match of the seven clause patterns; a longer match wins a tie
// of starts, then the earlier table row.
std::optional<CorporateActionMatch> findNextCorporateActionMatch(std::string_view text);
std::string joinCorporateActionRemark(std::initializer_list<std::string_view> parts);

// Id 211, 10 instance digits, the K-line form with datatype 471.
Result<std::string> buildCorporateActionsReq(const SecurityCorporateActionsRequest& req);

// Field 1 (u32) and field 471 (text) of every row, each parsed.
class CorporateActionDecoder final : public HxPageDecoder<CorporateAction> {
 public:
  Status AppendHxPage(marketwire::HxPage& page) override;
  void Reset() override { items_.Reset(); }
  std::vector<CorporateAction>& Result() override { return items_.Result(); }

 private:
  DecoderItems<CorporateAction> items_;
};

Result<std::vector<CorporateAction>> listSecurityCorporateActions(const Context& ctx,
                                                                  const SecurityCorporateActionsRequest& req,
                                                                  const RowsQuery<CorporateAction>& query);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, SecurityCorporateActionsRequest& out);
}  // namespace quote::json
