#include "quote/series/corporate_actions.h"

#include <re2/re2.h>

#include <array>
#include <charconv>
#include <memory>
#include <mutex>
#include <utility>

#include "internal/protocol/request_text.h"
#include "internal/support/budget.h"
#include "internal/support/json_out.h"
#include "internal/support/json_writer.h"
#include "internal/support/text.h"
#include "quote/core/road.h"
#include "quote/model/security.h"
#include "quote/series/series_common.h"

namespace quote {
namespace {

// ---- request records ----

constexpr int64_t kCorporateActionsReqID = 211;
constexpr int kCorporateActionsInstanceDigits = 10;
constexpr std::string_view kCorporateActionsDataType = "471";
constexpr uint32_t kFieldTime = 1;
constexpr uint32_t kFieldEventText = 471;

// ---- the pattern table (order decides ties) ----

struct CorporateActionPattern {
  std::string_view type;
  std::string_view expr;
  std::string_view unit;
};

constexpr std::array<CorporateActionPattern, 7> kCorporateActionPatterns = {{
    {"consideration_cash", R"(对价现金\s*([0-9]+(?:\.[0-9]+)?)\s*元)", "元"},
    {"consideration_stock", R"(对价股票\s*([0-9]+(?:\.[0-9]+)?)\s*股)", "股"},
    {"rights_issue_price", R"(配股价\s*([0-9]+(?:\.[0-9]+)?)\s*元)", "元"},
    {"rights_issue", R"(配股\s*([0-9]+(?:\.[0-9]+)?)\s*股)", "股"},
    {"transfer_share", R"(转增\s*([0-9]+(?:\.[0-9]+)?)\s*股)", "股"},
    {"bonus_share", R"(送\s*([0-9]+(?:\.[0-9]+)?)\s*股)", "股"},
    {"dividend", R"((?:红利|派息|派现|派)\s*([0-9]+(?:\.[0-9]+)?)\s*元)", "元"},
}};
constexpr std::string_view kDateFormExpr = R"(^\s*([0-9]{4}-[0-9]{2}-[0-9]{2})\s*\((.*)\)\s*$)";
constexpr std::string_view kBaseSharesExpr = R"(^每\s*(十|[0-9]+(?:\.[0-9]+)?)\s*股)";

// Full-width separators the server mixes with ASCII ones.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kPunctuation = {{
    {"，", ","},
    {"；", ";"},
    {"、", ","},
}};

constexpr std::string_view kTypeDividend = "dividend";
constexpr std::string_view kTypeBonusShare = "bonus_share";
constexpr std::string_view kTypeTransferShare = "transfer_share";
constexpr std::string_view kTypeConsiderationCash = "consideration_cash";
constexpr std::string_view kTypeConsiderationStock = "consideration_stock";
constexpr std::string_view kTypeRightsIssue = "rights_issue";
constexpr std::string_view kTypeRightsIssuePrice = "rights_issue_price";

struct CompiledPatterns {
  std::array<std::unique_ptr<RE2>, kCorporateActionPatterns.size()> clauses;
  std::unique_ptr<RE2> date_form;
  std::unique_ptr<RE2> base_shares;
  Status status;
};

Result<std::unique_ptr<RE2>> compilePattern(std::string_view expr) {
  RE2::Options opts;
  opts.set_log_errors(false);  // a bad table is reported through start-up, not stderr
  auto re = std::make_unique<RE2>(re2::StringPiece(expr.data(), expr.size()), opts);
  if (!re->ok()) return Error::New("compile corporate action pattern " + std::string(expr) + ": " + re->error());
  return re;
}

Status compileAll(CompiledPatterns& p) {
  for (size_t i = 0; i < kCorporateActionPatterns.size(); ++i) {
    auto re = compilePattern(kCorporateActionPatterns[i].expr);
    if (!re) return re.error();
    p.clauses[i] = std::move(*re);
  }
  auto date = compilePattern(kDateFormExpr);
  if (!date) return date.error();
  p.date_form = std::move(*date);
  auto base = compilePattern(kBaseSharesExpr);
  if (!base) return base.error();
  p.base_shares = std::move(*base);
  return {};
}

const CompiledPatterns& patterns() {
  static const CompiledPatterns* p = [] {
    auto* built = new CompiledPatterns();
    built->status = compileAll(*built);
    return built;
  }();
  return *p;
}

re2::StringPiece piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }
std::string_view view(const re2::StringPiece& s) { return std::string_view(s.data(), s.size()); }

// A decimal of the amount pattern's form. Too large to represent: nullopt;
// too small to represent reads as the nearest value, zero.
std::optional<double> readAmount(std::string_view digits) {
  double v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ptr != digits.data() + digits.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    std::string_view whole = digits.substr(0, digits.find('.'));
    if (whole.find_first_not_of('0') != std::string_view::npos) return std::nullopt;
    return 0.0;
  }
  if (ec != std::errc()) return std::nullopt;
  return v;
}

std::string replacePunctuation(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    bool replaced = false;
    for (const auto& [from, to] : kPunctuation) {
      if (s.substr(i).starts_with(from)) {
        out.append(to);
        i += from.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(s[i++]);
  }
  return out;
}

void writeFloat(JsonWriter& w, std::string_view key, double v) {
  w.Key(key);
  w.FiniteDouble(v);
}

void writeText(JsonWriter& w, std::string_view key, std::string_view v) {
  w.Key(key);
  w.String(v);
}

// The winning clause match in ever shorter suffixes of one text. The patterns
// look at no text before a match, so a pattern's match found earlier is still
// its leftmost one while its start lies in the suffix, and a pattern without a
// match has none in any suffix: a pattern is searched again only after the
// text passed its match start, which keeps a clause linear, not quadratic.
class ClauseMatcher {
 public:
  explicit ClauseMatcher(std::string_view text) : text_(text) {}

  // Offsets are into the whole text; `from` only grows between calls.
  std::optional<CorporateActionMatch> next(size_t from) {
    const CompiledPatterns& p = patterns();
    if (!p.status) return std::nullopt;
    std::optional<CorporateActionMatch> best;
    for (size_t i = 0; i < p.clauses.size(); ++i) {
      Cached& c = cache_[i];
      if (!c.searched || (c.found && c.m.start < from)) search(*p.clauses[i], i, from, c);
      if (!c.found) continue;
      const CorporateActionMatch& m = c.m;
      if (!best || m.start < best->start || (m.start == best->start && m.end > best->end)) best = m;
    }
    return best;
  }

  // Bytes the searches looked at since the last call, for the caller's
  // budget: a search runs to its match's end, or to the text's end.
  size_t takeScanned() { return std::exchange(scanned_, 0); }

 private:
  struct Cached {
    bool searched = false;
    bool found = false;
    CorporateActionMatch m;
  };

  void search(const RE2& re, size_t row, size_t from, Cached& c) {
    std::array<re2::StringPiece, 2> groups;
    c.searched = true;
    c.found = re.Match(piece(text_), from, text_.size(), RE2::UNANCHORED, groups.data(), 2);
    if (!c.found) {
      scanned_ += text_.size() - from;
      return;
    }
    c.m.pattern = row;
    c.m.start = static_cast<size_t>(groups[0].data() - text_.data());
    c.m.end = c.m.start + groups[0].size();
    c.m.group_start = static_cast<size_t>(groups[1].data() - text_.data());
    c.m.group_end = c.m.group_start + groups[1].size();
    scanned_ += c.m.end - from;
  }

  std::string_view text_;
  std::array<Cached, kCorporateActionPatterns.size()> cache_;
  size_t scanned_ = 0;
};

}  // namespace

// ---- result records ----

void CorporateActionItem::Write(JsonWriter& w) const {
  w.BeginObject();
  writeText(w, "Type", type);
  writeFloat(w, "BaseShares", base_shares);
  writeFloat(w, "Amount", amount);
  writeFloat(w, "Per10", per10);
  writeText(w, "Unit", unit);
  writeText(w, "SourceText", source_text);
  writeText(w, "Remark", remark);
  w.EndObject();
}

void CorporateAction::Write(JsonWriter& w) const {
  w.BeginObject();
  w.Key("Time");
  w.Int(time);
  writeText(w, "Date", date);
  writeText(w, "SourceText", source_text);
  writeText(w, "Summary", summary);
  w.Key("Items");
  WriteRows(w, items);
  writeFloat(w, "DividendPer10", dividend_per10);
  writeFloat(w, "BonusSharePer10", bonus_share_per10);
  writeFloat(w, "TransferSharePer10", transfer_share_per10);
  writeFloat(w, "ConsiderationCashPer10", consideration_cash_per10);
  writeFloat(w, "ConsiderationStockPer10", consideration_stock_per10);
  writeFloat(w, "RightsIssuePer10", rights_issue_per10);
  writeFloat(w, "RightsIssuePrice", rights_issue_price);
  w.Key("UnknownClauses");
  writeJsonValue(w, unknown_clauses);
  w.EndObject();
}

// ---- parser ----

Status buildCorporateActionPatterns() { return patterns().status; }

std::string formatCorporateActionDate(int64_t time) {
  if (time <= 0) return {};
  std::string digits = std::to_string(time);
  if (digits.size() != 8) return digits;
  return digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" + digits.substr(6, 2);
}

std::string joinCorporateActionRemark(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    p = TrimSpace(p);
    if (p.empty()) continue;
    if (!out.empty()) out.push_back(' ');
    out.append(p);
  }
  return out;
}

namespace {

// The size joinCorporateActionRemark makes, counted before it is made.
size_t joinedRemarkSize(std::initializer_list<std::string_view> parts) {
  size_t n = 0;
  for (std::string_view p : parts) {
    p = TrimSpace(p);
    if (p.empty()) continue;
    n += (n != 0 ? 1 : 0) + p.size();
  }
  return n;
}

// A remark joined into a result counts what it expands to; a remark that
// grows piece by piece counts each of its joins.
Status joinRemarkInto(std::string& remark, std::string_view piece) {
  QUOTE_TRY(budget::Text(joinedRemarkSize({remark, piece})));
  remark = joinCorporateActionRemark({remark, piece});
  return {};
}

}  // namespace

namespace {

// Calls visit(clause) for each clause in text order, one at a time, so a long
// summary is never held as a list of clauses.
template <typename Visit>
Status forEachCorporateActionClause(std::string_view summary, Visit visit) {
  QUOTE_TRY(budget::StepBytes(summary.size()));
  const std::string replaced = replacePunctuation(summary);
  std::string_view rest = replaced;
  bool any = false;
  while (true) {
    const size_t cut = rest.find_first_of(",;");
    QUOTE_TRY(budget::StepBytes(cut == std::string_view::npos ? rest.size() : cut));
    std::string_view piece = TrimSpace(rest.substr(0, cut));
    if (!piece.empty()) {
      any = true;
      QUOTE_TRY(visit(piece));
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  if (!any && !TrimSpace(summary).empty()) QUOTE_TRY(visit(TrimSpace(summary)));
  return {};
}

}  // namespace

std::vector<std::string> splitCorporateActionClauses(std::string_view summary) {
  std::vector<std::string> clauses;
  // Cannot fail: the visit does not, and outside a call's budget neither does a step.
  static_cast<void>(forEachCorporateActionClause(summary, [&clauses](std::string_view piece) -> Status {
    clauses.emplace_back(piece);
    return {};
  }));
  return clauses;
}

std::optional<CorporateActionMatch> findNextCorporateActionMatch(std::string_view text) {
  return ClauseMatcher(text).next(0);
}

namespace {

// Appends the clause's items and unknown texts. Each is one of the reply's
// records and counts before it is built, with the texts it puts into the
// result; the searches draw steps for the bytes they look at. Within a call's
// budget the parse ends at the deadline or beyond the reply's limits, and
// outside one it never fails.
Status parseClauseInto(std::string_view clause, std::vector<CorporateActionItem>& items,
                       std::vector<std::string>& unknown) {
  std::string_view rest = TrimSpace(clause);
  if (rest.empty()) return {};
  const CompiledPatterns& p = patterns();
  if (!p.status) {
    QUOTE_TRY(budget::Records(1));
    QUOTE_TRY(budget::Text(rest.size()));
    unknown.emplace_back(rest);
    return {};
  }
  const size_t firstItem = items.size();

  double base = 10;
  std::array<re2::StringPiece, 2> groups;
  QUOTE_TRY(budget::StepBytes(rest.size()));
  if (p.base_shares->Match(piece(rest), 0, rest.size(), RE2::UNANCHORED, groups.data(), 2)) {
    const std::string_view given = view(groups[1]);
    if (given != "十") {
      auto v = readAmount(given);
      if (v && *v > 0) base = *v;
    }
    // The expression is anchored at the start, so its one match is the prefix.
    rest = TrimSpace(rest.substr(groups[0].size()));
  }

  // rest stays trimmed at its end, so every remaining text is a suffix of it.
  ClauseMatcher matcher(rest);
  size_t pos = 0;
  auto skipSpace = [&] { pos = rest.size() - TrimSpace(rest.substr(pos)).size(); };
  std::string pendingRemark;
  while (pos < rest.size()) {
    auto m = matcher.next(pos);
    QUOTE_TRY(budget::StepBytes(matcher.takeScanned()));
    if (!m) break;
    std::string_view prefix = TrimSpace(rest.substr(pos, m->start - pos));
    if (!prefix.empty()) {
      QUOTE_TRY(budget::Records(1));
      QUOTE_TRY(budget::Text(prefix.size()));
      unknown.emplace_back(prefix);
      QUOTE_TRY(joinRemarkInto(pendingRemark, prefix));
    }
    auto amount = readAmount(rest.substr(m->group_start, m->group_end - m->group_start));
    if (amount) {
      QUOTE_TRY(budget::Records(1));
      const CorporateActionPattern& row = kCorporateActionPatterns[m->pattern];
      const std::string_view source = TrimSpace(rest.substr(m->start, m->end - m->start));
      // The remark was counted as it was joined; it moves into the item.
      QUOTE_TRY(budget::Text(row.type.size() + row.unit.size() + source.size()));
      CorporateActionItem item;
      item.type = std::string(row.type);
      item.unit = std::string(row.unit);
      item.base_shares = base;
      item.amount = *amount;
      item.per10 = 10 * *amount / base;
      item.source_text = std::string(source);
      item.remark = std::move(pendingRemark);
      pendingRemark.clear();
      items.push_back(std::move(item));
    }
    pos = m->end;
    skipSpace();
  }
  rest = TrimSpace(rest.substr(pos));
  if (!rest.empty()) {
    QUOTE_TRY(budget::Records(1));
    QUOTE_TRY(budget::Text(rest.size()));
    unknown.emplace_back(rest);
    if (items.size() > firstItem) QUOTE_TRY(joinRemarkInto(items.back().remark, rest));
  }
  return {};
}

// The action of one row; fails only as parseClauseInto does.
Status parseCorporateActionInto(std::string_view text, int64_t time, CorporateAction& a) {
  // The row's text goes into the action twice (as sent and as its summary),
  // and again in the clauses' pieces: each counts before it is copied.
  a = CorporateAction{};
  a.time = time;
  a.date = formatCorporateActionDate(time);
  QUOTE_TRY(budget::Text(a.date.size()));
  const std::string_view source = TrimSpace(text);
  QUOTE_TRY(budget::Text(source.size()));
  a.source_text = std::string(source);
  if (a.source_text.empty()) return {};

  std::string_view body = a.source_text;
  if (body.ends_with('$')) body.remove_suffix(1);
  body = TrimSpace(body);

  const CompiledPatterns& p = patterns();
  std::array<re2::StringPiece, 3> groups;
  QUOTE_TRY(budget::StepBytes(body.size()));
  if (p.status && p.date_form->Match(piece(body), 0, body.size(), RE2::UNANCHORED, groups.data(), 3)) {
    QUOTE_TRY(budget::Text(groups[1].size()));
    a.date = std::string(view(groups[1]));
    body = view(groups[2]);
  }
  const std::string_view summary = TrimSpace(body);
  QUOTE_TRY(budget::Text(summary.size()));
  a.summary = std::string(summary);
  if (a.summary.empty()) return {};

  QUOTE_TRY(forEachCorporateActionClause(
      a.summary, [&a](std::string_view clause) { return parseClauseInto(clause, a.items, a.unknown_clauses); }));

  for (const CorporateActionItem& item : a.items) {
    QUOTE_TRY(budget::Step());
    if (item.type == kTypeDividend) {
      a.dividend_per10 += item.per10;
    } else if (item.type == kTypeBonusShare) {
      a.bonus_share_per10 += item.per10;
    } else if (item.type == kTypeTransferShare) {
      a.transfer_share_per10 += item.per10;
    } else if (item.type == kTypeConsiderationCash) {
      a.consideration_cash_per10 += item.per10;
    } else if (item.type == kTypeConsiderationStock) {
      a.consideration_stock_per10 += item.per10;
    } else if (item.type == kTypeRightsIssue) {
      a.rights_issue_per10 += item.per10;
    } else if (item.type == kTypeRightsIssuePrice) {
      a.rights_issue_price = item.amount;
    }
  }
  return {};
}

}  // namespace

CorporateActionClause parseCorporateActionClause(std::string_view clause) {
  CorporateActionClause out;
  // Outside a call's budget this cannot fail; inside one, what was read stays.
  static_cast<void>(parseClauseInto(clause, out.items, out.unknown));
  return out;
}

CorporateAction parseCorporateAction(std::string_view text, int64_t time) {
  CorporateAction a;
  // Outside a call's budget this cannot fail; inside one, what was read stays.
  static_cast<void>(parseCorporateActionInto(text, time, a));
  return a;
}

// ---- request text and rows ----

Result<std::string> buildCorporateActionsReq(const SecurityCorporateActionsRequest& req) {
  auto s = validateRequestSecurity(req.security);
  if (!s) return s.error();
  return protocol::buildV2QueryReq(kCorporateActionsReqID, kCorporateActionsInstanceDigits,
                                   {{"code", s->code},
                                    {"market", s->market.String()},
                                    {"start", req.start},
                                    {"end", req.end},
                                    {"fuquan", adjustProtocolLetter(req.adjust)},
                                    {"datatype", kCorporateActionsDataType},
                                    {"period", req.period}});
}

Status CorporateActionDecoder::AppendHxPage(marketwire::HxPage& page) {
  return items_.appendPageRows(page, [&](int64_t row, CorporateAction& slot) -> Status {
    auto time = page.Uint32(row, kFieldTime);
    if (!time) return Error::New("field 1 missing");
    auto text = page.String(row, kFieldEventText);
    if (!text) return Error::New("field 471 missing");
    return parseCorporateActionInto(*text, static_cast<int64_t>(*time), slot);
  });
}

// ---- method ----

Result<std::vector<CorporateAction>> listSecurityCorporateActions(const Context& ctx,
                                                                  const SecurityCorporateActionsRequest& req,
                                                                  const RowsQuery<CorporateAction>& query) {
  auto text = buildCorporateActionsReq(req);
  if (!text) return text.error();
  CorporateActionDecoder decoder;
  QUOTE_TRY(query(ctx, *text, decoder));
  return std::move(decoder.Result());
}

// ---- quote::Client ----

Result<std::vector<CorporateAction>> Client::ListSecurityCorporateActions(const Context& ctx,
                                                                          const SecurityCorporateActionsRequest& req) {
  return listSecurityCorporateActions(ctx, req, rowsRoad<CorporateAction>());
}

}  // namespace quote

namespace quote::json {

Status DecodeValue(const RawValue& v, SecurityCorporateActionsRequest& out) {
  using R = SecurityCorporateActionsRequest;
  static constexpr std::array<Field<R>, 5> kFields = {
      F<&R::security>("security"), F<&R::start>("start"),   F<&R::end>("end"),
      F<&R::adjust>("adjust"),     F<&R::period>("period"),
  };
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
