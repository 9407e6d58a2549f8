/*
 * Builds the request texts of five sorted-list queries and parses their replies into one
 * SortedSecuritiesResult shape. Three requests under id 7 end with the window that
 * buildSortedSecuritiesQuery appends. Two industry requests under id 102 go through
 * industrySortedReq with a fixed sort id. sortedQuery sends a built text through the caller's
 * query and hands the file to parseSortedSecuritiesHxFile, or to its industry variant, which runs
 * the same parse with sort id 84 and then overwrites the total count. A reply is read either as a
 * text payload of entries or as rows of fields 5 and 55, and the budget is charged before each
 * copy.
 */
#include "quote/lists/sorted_lists.h"

#include <array>
#include <algorithm>
#include <charconv>

#include "internal/protocol/request_text.h"
#include "internal/support/budget.h"
#include "internal/support/json_out.h"
#include "internal/support/json_writer.h"
#include "internal/support/text.h"
#include "quote/core/road.h"
#include "quote/decode/text_payload.h"
#include "quote/lists/market_securities.h"
#include "quote/model/security.h"

namespace quote {
namespace {

// Used both in the industry request texts and in the head of every industry result.
constexpr std::string_view kIndustrySortID = "84";
// Written into every industry result in place of any count the reply carries; because it is
// nonzero, kOmitEmpty still writes it.
constexpr int64_t kIndustryTotalCount = -1;
// Label passed to hxFileTextResponseData when a reply is read as text.
constexpr std::string_view kSortedLabel = "sorted securities";

// ---- result records ----

constexpr auto kSortedSecurityItemJson = std::to_array<JsonOut<SortedSecurityItem>>({
    Out<&SortedSecurityItem::security>("security"),
    Out<&SortedSecurityItem::full_code>("full_code", kOmitEmpty),
    Out<&SortedSecurityItem::name>("name", kOmitEmpty),
});
// Every key here is omitted when zero or empty, so a total of 0, whether present or not, writes no
// total_count key.
constexpr auto kSortedSecuritiesResultJson = std::to_array<JsonOut<SortedSecuritiesResult>>({
    Out<&SortedSecuritiesResult::sort_begin>("sort_begin", kOmitEmpty),
    Out<&SortedSecuritiesResult::sort_count>("sort_count", kOmitEmpty),
    Out<&SortedSecuritiesResult::sort_id>("sort_id", kOmitEmpty),
    Out<&SortedSecuritiesResult::sort_order>("sort_order", kOmitEmpty),
    Out<&SortedSecuritiesResult::total_count>("total_count", kOmitEmpty),
    Out<&SortedSecuritiesResult::securities>("securities", kOmitEmpty),
});

// ---- request helpers ----

// Market and code of a caller's security as they go into a request text.
Status checkSecurityText(std::string_view list, size_t i, const Security& s) {
  // The path names the list and the index, e.g. "securities[2].code".
  const std::string path = std::string(list) + "[" + std::to_string(i) + "]";
  QUOTE_TRY(protocol::checkRequestTextValue(path + ".code", s.code));
  return protocol::checkRequestTextValue(path + ".market", s.market.String());
}

// Block ids go into these texts as upper-case hexadecimal digits.
std::string upperHex(int64_t id) {
  char buf[16];
  // std::to_chars writes lower-case digits, which are upper-cased afterwards: id 0x1a2b gives
  // "1A2B". Sixteen bytes hold any 64-bit value.
  auto res = std::to_chars(buf, buf + sizeof buf, static_cast<uint64_t>(id), 16);
  return ToUpperASCII(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
}

// "&sortbegin=..&sortcount=..&sortid=..&sortorder=.." and "&FuncPeriod=.."
// when a period is given, appended to the base.
Result<std::string> buildSortedSecuritiesQuery(std::string base, int64_t begin, int64_t count, std::string_view sortID,
                                               std::string_view sortOrder, std::string_view funcPeriod) {
  // The defaulted sort id and the trimmed period are checked before anything is appended. The
  // order needs no check, since normalization makes it "A" or "D", and begin and count are
  // numbers.
  const std::string id = marketSecurityListSortID(sortID);
  QUOTE_TRY(protocol::checkRequestTextValue("sort_id", id));
  std::string_view period = TrimSpace(funcPeriod);
  QUOTE_TRY(protocol::checkRequestTextValue("func_period", period));
  // Base "id=7&linkcode=X" with begin 0, count 20, a blank id, order " a " and no period gives
  // "id=7&linkcode=X&sortbegin=0&sortcount=20&sortid=55&sortorder=A".
  base.append("&sortbegin=").append(std::to_string(begin));
  base.append("&sortcount=").append(std::to_string(count));
  base.append("&sortid=").append(id);
  base.append("&sortorder=").append(normalizeMarketSecurityListSortOrder(sortOrder));
  if (!period.empty()) base.append("&FuncPeriod=").append(period);
  return base;
}

std::string industrySortedReq(std::string_view funcID, std::string_view selector, int64_t begin, int64_t count,
                              std::string_view order) {
  // Makes no separator check of its own; callers pass a checked code list or a hex block id. The
  // sort id comes before begin here: funcid "22", selector "blockid=2F", begin 0, count 10 and
  // order "d" give "id=102&funcid=22&blockid=2F&sortid=84&sortbegin=0&sortcount=10&sortorder=D".
  std::string text = "id=102&funcid=";
  text.append(funcID).append("&").append(selector);
  text.append("&sortid=").append(kIndustrySortID);
  text.append("&sortbegin=").append(std::to_string(begin));
  text.append("&sortcount=").append(std::to_string(count));
  text.append("&sortorder=").append(normalizeMarketSecurityListSortOrder(order));
  return text;
}

// ---- reply helpers ----

// Its text: the code twice (security and full code) and the name.
SortedSecurityItem newSortedSecurityItem(std::string_view code, std::string_view name) {
  SortedSecurityItem item;
  // A code with no known market prefix keeps an empty market, while the full code is still the
  // trimmed code as given.
  SplitCode split = splitFullSecurityCode(code);
  if (split.full) {
    item.security = Security{std::move(split.code), Market(std::move(split.market))};
  } else {
    item.security = Security{std::move(split.code), Market()};
  }
  item.full_code = std::string(TrimSpace(code));
  item.name = std::string(TrimSpace(name));
  return item;
}

// The result's head holds the request's sort id and order: text made, counted.
Result<SortedSecuritiesResult> sortedResultHead(const SortedListWindow& window) {
  SortedSecuritiesResult out;
  out.sort_begin = window.sort_begin;
  out.sort_count = window.sort_count;
  // A blank sort id becomes "55"; industry calls arrive with "84" already set.
  out.sort_id = marketSecurityListSortID(window.sort_id);
  out.sort_order = normalizeMarketSecurityListSortOrder(window.sort_order);
  QUOTE_TRY(budget::Text(out.sort_id.size() + out.sort_order.size()));
  return out;
}

std::string_view trimChars(std::string_view s, std::string_view chars) {
  // Strips any of the given chars from both ends; a string made only of them gives an empty view.
  const size_t b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(chars) - b + 1);
}

// Built with explicit lengths, since a string_view made from a plain literal would stop at its
// first NUL.
constexpr std::string_view kNul("\0", 1);
constexpr std::string_view kEntryTrim("\0\r\n\t ", 5);

Result<SortedSecuritiesResult> sortedQuery(const Context& ctx, const HxFileQuery& query,
                                           const Result<std::string>& text, const SortedListWindow& window,
                                           bool industry) {
  // A failed build returns its error before anything is sent.
  if (!text) return text.error();
  QUOTE_ASSIGN_OR_RETURN(marketwire::HxFile hx, query(ctx, *text));
  // The flag picks the parser; both parsers take the same window.
  return industry ? parseIndustrySortedSecuritiesHxFile(&hx, window) : parseSortedSecuritiesHxFile(&hx, window);
}

}  // namespace

void SortedSecurityItem::Write(JsonWriter& w) const { writeRecord(w, *this, kSortedSecurityItemJson); }
void SortedSecuritiesResult::Write(JsonWriter& w) const { writeRecord(w, *this, kSortedSecuritiesResultJson); }

// ---- request texts ----

Result<std::string> buildSortedSecuritiesBlockCodeList(std::span<const Security> securities) {
  struct MarketCodes {
    std::string market;
    std::vector<std::string> codes;
  };
  // Markets are grouped in the order first seen, and codes keep input order with duplicates kept:
  // securities X:a1, Y:b1, X:a2 give "X(a1,a2);Y(b1)". The group lookup is linear.
  std::vector<MarketCodes> groups;
  for (size_t i = 0; i < securities.size(); ++i) {
    // A normalization failure is returned unwrapped, and a code that is blank after normalization
    // is skipped before its text is checked.
    QUOTE_ASSIGN_OR_RETURN(Security s, normalizeIndustryNameSecurity(securities[i]));
    if (TrimSpace(s.code).empty()) continue;
    QUOTE_TRY(checkSecurityText("securities", i, s));
    auto g = std::find_if(groups.begin(), groups.end(),
                          [&](const MarketCodes& m) { return m.market == s.market.String(); });
    if (g == groups.end()) g = groups.insert(groups.end(), MarketCodes{s.market.String(), {}});
    g->codes.push_back(std::move(s.code));
  }
  // Reached when the input is empty or every code is blank.
  if (groups.empty()) return Error::New("empty securities");
  std::string out;
  for (const MarketCodes& g : groups) {
    if (!out.empty()) out.push_back(';');
    out.append(g.market).push_back('(');
    for (size_t k = 0; k < g.codes.size(); ++k) {
      if (k > 0) out.push_back(',');
      out.append(g.codes[k]);
    }
    out.push_back(')');
  }
  return out;
}

Result<std::string> buildSortedSecuritiesReq(const SortedSecuritiesRequest& req) {
  QUOTE_ASSIGN_OR_RETURN(std::string list, buildSortedSecuritiesBlockCodeList(req.securities));
  return buildSortedSecuritiesQuery("id=7&blockcodelist=" + list, req.sort_begin, req.sort_count, req.sort_id,
                                    req.sort_order, req.func_period);
}

Result<std::string> buildSortedBlockSecuritiesReq(const SortedBlockSecuritiesRequest& req) {
  // Checked before any exclusion is read. Each excluded security's normalization failure is
  // wrapped with its index.
  if (req.block.id <= 0) return Error::New("block id is required");
  std::string codes;
  for (size_t i = 0; i < req.exclude_securities.size(); ++i) {
    auto s = normalizeIndustryNameSecurity(req.exclude_securities[i]);
    if (!s) return Error::Wrap("exclude securities[" + std::to_string(i) + "]", s.error());
    // Only the code is sent.
    QUOTE_TRY(protocol::checkRequestTextValue("exclude_securities[" + std::to_string(i) + "].code", s->code));
    // Codes are joined with commas in input order; no entry is skipped, so each takes a slot.
    if (i > 0) codes.push_back(',');
    codes.append(s->code);
  }
  std::string blocks;
  for (size_t i = 0; i < req.exclude_blocks.size(); ++i) {
    // Excluded block ids must be positive; they go in as upper-case hex, joined by commas.
    if (req.exclude_blocks[i].id <= 0) {
      return Error::New("exclude blocks[" + std::to_string(i) + "] id must be positive");
    }
    if (i > 0) blocks.push_back(',');
    blocks.append(upperHex(req.exclude_blocks[i].id));
  }
  QUOTE_ASSIGN_OR_RETURN(std::string text,
                         buildSortedSecuritiesQuery("id=7&blockid=" + upperHex(req.block.id) + "&reqflag=blockserver",
                                                    req.sort_begin, req.sort_count, req.sort_id, req.sort_order,
                                                    req.func_period));
  const bool bySecurity = !req.exclude_securities.empty();
  const bool byBlock = !req.exclude_blocks.empty();
  // "1" for securities alone, "2" for blocks alone, "3" for both and empty for neither. All three
  // keys are appended even when empty, so with no exclusions the text ends
  // "&excludeoption=&excludecodes=&excludeblockids=".
  std::string_view option = bySecurity && byBlock ? "3" : bySecurity ? "1" : byBlock ? "2" : "";
  text.append("&excludeoption=").append(option);
  text.append("&excludecodes=").append(codes);
  text.append("&excludeblockids=").append(blocks);
  return text;
}

Result<std::string> buildRelatedSecuritiesReq(const RelatedSecuritiesRequest& req) {
  // The full code is made first, with its failure wrapped; then the trimmed code and market are
  // checked, and the full code becomes the link code.
  auto full = fullSecurityCode(req.security);
  if (!full) return Error::Wrap("related security", full.error());
  QUOTE_TRY(protocol::checkRequestTextValue("security.code", TrimSpace(req.security.code)));
  QUOTE_TRY(protocol::checkRequestTextValue("security.market", TrimSpace(req.security.market.String())));
  return buildSortedSecuritiesQuery("id=7&linkcode=" + *full, req.sort_begin, req.sort_count, req.sort_id,
                                    req.sort_order, req.func_period);
}

Result<std::string> buildIndustrySortedSecuritiesReq(const IndustrySortedSecuritiesRequest& req) {
  QUOTE_ASSIGN_OR_RETURN(std::string list, buildSortedSecuritiesBlockCodeList(req.securities));
  // Funcid 21 takes the same market-grouped list under the key codelist; no sort id or period from
  // the request is sent.
  return industrySortedReq("21", "codelist=" + list, req.sort_begin, req.sort_count, req.sort_order);
}

Result<std::string> buildIndustrySortedBlockSecuritiesReq(const IndustrySortedBlockSecuritiesRequest& req) {
  // Funcid 22 takes the block id in upper-case hex.
  if (req.block.id <= 0) return Error::New("block id is required");
  return industrySortedReq("22", "blockid=" + upperHex(req.block.id), req.sort_begin, req.sort_count,
                           req.sort_order);
}

// ---- replies ----

Result<SortedSecuritiesResult> parseSortedSecuritiesText(std::string_view text, const SortedListWindow& window) {
  QUOTE_ASSIGN_OR_RETURN(SortedSecuritiesResult out, sortedResultHead(window));
  // NULs are trimmed from the whole text before whitespace, so NUL padding after the last entry is
  // dropped.
  text = TrimSpace(trimChars(text, kNul));
  for (size_t start = 0; start < text.size();) {
    // Entries end at CR, LF or ';', and each is trimmed of NUL, CR, LF, tab and space. An entry
    // with no comma is skipped, and only the part before the first comma is kept as the code:
    // "SH600000,1.2;SZ000001,3" gives two items with empty names.
    size_t end = text.find_first_of("\r\n;", start);
    if (end == std::string_view::npos) end = text.size();
    // Charged for each entry's bytes before the entry is trimmed.
    QUOTE_TRY(budget::StepBytes(end - start));
    std::string_view entry = TrimSpace(trimChars(text.substr(start, end - start), kEntryTrim));
    // Moves past the separator; at the end of the text this passes size and ends the loop.
    start = end + 1;
    const size_t comma = entry.find(',');
    if (comma == std::string_view::npos) continue;
    std::string_view code = TrimSpace(entry.substr(0, comma));
    if (code.empty()) continue;
    out.securities.push_back(newSortedSecurityItem(code, {}));
  }
  return out;
}

Result<SortedSecuritiesResult> parseSortedSecuritiesHxFile(marketwire::HxFile* hx,
                                                           const SortedListWindow& window) {
  // A null file fails at once.
  if (hx == nullptr) return Error::New("sorted securities HxFile missing");
  // A text reply carries its list in the payload. A page reply without rows has
  // none: its body is no list, and its total count is still worth reading.
  if (hx->rows.empty() && !hx->extension.IsAbsent()) {
    auto text = hxFileTextResponseData(hx, kSortedLabel);
    // A text whose reading the call's end cut short fails the call; one that
    // is no text leaves the rows' reading below.
    if (!text) QUOTE_TRY(budget::Check());
    if (text) {
      // At most one security per entry: counted before the text is read, which is one linear pass.
      const size_t entries = static_cast<size_t>(std::count_if(
          text->begin(), text->end(), [](char c) { return c == '\r' || c == '\n' || c == ';'; }));
      // The separators plus one bound the entries: "a;b" has one separator and counts as 2.
      QUOTE_TRY(budget::Records(entries + 1));
      // Each code is kept twice (security and full code): at most twice the text.
      QUOTE_TRY(budget::Text(2 * uint64_t{text->size()}));
      // The text path returns here without reading extension 34056, so its total count stays 0 and
      // is omitted.
      return parseSortedSecuritiesText(*text, window);
    }
  }
  // The row path: the head, then the total count when present, otherwise 0.
  QUOTE_ASSIGN_OR_RETURN(SortedSecuritiesResult out, sortedResultHead(window));
  QUOTE_ASSIGN_OR_RETURN(ListTotalCount total, marketSecurityListTotalCount(&hx->extensions));
  if (total.present) out.total_count = total.count;
  // Reserves one item per row; rows with a blank code are skipped, so fewer items may be added.
  out.securities.reserve(hx->rows.size());
  for (size_t i = 0; i < hx->rows.size(); ++i) {
    // Charged for every row, skipped rows included.
    QUOTE_TRY(budget::Step());
    QUOTE_ASSIGN_OR_RETURN(std::optional<ListRowCodeName> row, readListRowCodeName(hx->rows[i], i));
    if (!row) continue;
    // Charges for the code twice (security and full code) and the name, before the item is made.
    QUOTE_TRY(budget::Text(2 * row->code.size() + row->name.size()));
    out.securities.push_back(newSortedSecurityItem(row->code, row->name));
  }
  return out;
}

Result<SortedSecuritiesResult> parseIndustrySortedSecuritiesHxFile(marketwire::HxFile* hx,
                                                                   const SortedListWindow& window) {
  // Works on a copy of the window, so the head shows "84" whatever sort id the window held.
  SortedListWindow industry = window;
  industry.sort_id = kIndustrySortID;
  QUOTE_ASSIGN_OR_RETURN(SortedSecuritiesResult out, parseSortedSecuritiesHxFile(hx, industry));
  // Set after the parse, on both the text path and the row path.
  out.total_count = kIndustryTotalCount;
  return out;
}

// ---- the method bodies ----

Result<SortedSecuritiesResult> sortSecurities(const Context& ctx, const SortedSecuritiesRequest& req,
                                              const HxFileQuery& query) {
  // The request text is built as an argument, and a build failure reaches sortedQuery as an error.
  // The window repeats the request's sort fields for the result head.
  return sortedQuery(ctx, query, buildSortedSecuritiesReq(req),
                     {req.sort_begin, req.sort_count, req.sort_id, req.sort_order}, false);
}

Result<SortedSecuritiesResult> rankBlockSecurities(const Context& ctx, const SortedBlockSecuritiesRequest& req,
                                                   const HxFileQuery& query) {
  return sortedQuery(ctx, query, buildSortedBlockSecuritiesReq(req),
                     {req.sort_begin, req.sort_count, req.sort_id, req.sort_order}, false);
}

Result<SortedSecuritiesResult> rankRelatedSecurities(const Context& ctx, const RelatedSecuritiesRequest& req,
                                                     const HxFileQuery& query) {
  return sortedQuery(ctx, query, buildRelatedSecuritiesReq(req),
                     {req.sort_begin, req.sort_count, req.sort_id, req.sort_order}, false);
}

Result<SortedSecuritiesResult> sortSecuritiesByIndustry(const Context& ctx, const IndustrySortedSecuritiesRequest& req,
                                                        const HxFileQuery& query) {
  // The industry window names sort id 84 instead of a request field.
  return sortedQuery(ctx, query, buildIndustrySortedSecuritiesReq(req),
                     {req.sort_begin, req.sort_count, kIndustrySortID, req.sort_order}, true);
}

Result<SortedSecuritiesResult> rankBlockSecuritiesByIndustry(const Context& ctx,
                                                             const IndustrySortedBlockSecuritiesRequest& req,
                                                             const HxFileQuery& query) {
  return sortedQuery(ctx, query, buildIndustrySortedBlockSecuritiesReq(req),
                     {req.sort_begin, req.sort_count, kIndustrySortID, req.sort_order}, true);
}

// ---- the Client members ----

Result<SortedSecuritiesResult> Client::SortSecurities(const Context& ctx, const SortedSecuritiesRequest& req) {
  // Each Client member passes the library's own road as the query.
  return sortSecurities(ctx, req, hxFileRoad());
}

Result<SortedSecuritiesResult> Client::SortSecuritiesByIndustry(const Context& ctx,
                                                                const IndustrySortedSecuritiesRequest& req) {
  return sortSecuritiesByIndustry(ctx, req, hxFileRoad());
}

Result<SortedSecuritiesResult> Client::RankBlockSecurities(const Context& ctx, const SortedBlockSecuritiesRequest& req) {
  return rankBlockSecurities(ctx, req, hxFileRoad());
}

Result<SortedSecuritiesResult> Client::RankBlockSecuritiesByIndustry(const Context& ctx,
                                                                     const IndustrySortedBlockSecuritiesRequest& req) {
  return rankBlockSecuritiesByIndustry(ctx, req, hxFileRoad());
}

Result<SortedSecuritiesResult> Client::RankRelatedSecurities(const Context& ctx, const RelatedSecuritiesRequest& req) {
  return rankRelatedSecurities(ctx, req, hxFileRoad());
}

}  // namespace quote

namespace quote::json {

Status DecodeValue(const RawValue& v, SortedSecuritiesRequest& out) {
  // Maps JSON keys to the request's fields; DecodeObject fills out from v.
  static constexpr auto kFields = std::to_array<Field<SortedSecuritiesRequest>>({
      F<&SortedSecuritiesRequest::securities>("securities"),
      F<&SortedSecuritiesRequest::sort_begin>("sort_begin"),
      F<&SortedSecuritiesRequest::sort_count>("sort_count"),
      F<&SortedSecuritiesRequest::sort_id>("sort_id"),
      F<&SortedSecuritiesRequest::sort_order>("sort_order"),
      F<&SortedSecuritiesRequest::func_period>("func_period"),
  });
  return DecodeObject(v, out, kFields);
}

Status DecodeValue(const RawValue& v, SortedBlockSecuritiesRequest& out) {
  static constexpr auto kFields = std::to_array<Field<SortedBlockSecuritiesRequest>>({
      F<&SortedBlockSecuritiesRequest::block>("block"),
      F<&SortedBlockSecuritiesRequest::sort_begin>("sort_begin"),
      F<&SortedBlockSecuritiesRequest::sort_count>("sort_count"),
      F<&SortedBlockSecuritiesRequest::sort_id>("sort_id"),
      F<&SortedBlockSecuritiesRequest::sort_order>("sort_order"),
      F<&SortedBlockSecuritiesRequest::exclude_securities>("exclude_securities"),
      F<&SortedBlockSecuritiesRequest::exclude_blocks>("exclude_blocks"),
      F<&SortedBlockSecuritiesRequest::func_period>("func_period"),
  });
  return DecodeObject(v, out, kFields);
}

Status DecodeValue(const RawValue& v, RelatedSecuritiesRequest& out) {
  static constexpr auto kFields = std::to_array<Field<RelatedSecuritiesRequest>>({
      F<&RelatedSecuritiesRequest::security>("security"),
      F<&RelatedSecuritiesRequest::sort_begin>("sort_begin"),
      F<&RelatedSecuritiesRequest::sort_count>("sort_count"),
      F<&RelatedSecuritiesRequest::sort_id>("sort_id"),
      F<&RelatedSecuritiesRequest::sort_order>("sort_order"),
      F<&RelatedSecuritiesRequest::func_period>("func_period"),
  });
  return DecodeObject(v, out, kFields);
}

Status DecodeValue(const RawValue& v, IndustrySortedSecuritiesRequest& out) {
  // The industry requests decode no sort_id or func_period key.
  static constexpr auto kFields = std::to_array<Field<IndustrySortedSecuritiesRequest>>({
      F<&IndustrySortedSecuritiesRequest::securities>("securities"),
      F<&IndustrySortedSecuritiesRequest::sort_begin>("sort_begin"),
      F<&IndustrySortedSecuritiesRequest::sort_count>("sort_count"),
      F<&IndustrySortedSecuritiesRequest::sort_order>("sort_order"),
  });
  return DecodeObject(v, out, kFields);
}

Status DecodeValue(const RawValue& v, IndustrySortedBlockSecuritiesRequest& out) {
  static constexpr auto kFields = std::to_array<Field<IndustrySortedBlockSecuritiesRequest>>({
      F<&IndustrySortedBlockSecuritiesRequest::block>("block"),
      F<&IndustrySortedBlockSecuritiesRequest::sort_begin>("sort_begin"),
      F<&IndustrySortedBlockSecuritiesRequest::sort_count>("sort_count"),
      F<&IndustrySortedBlockSecuritiesRequest::sort_order>("sort_order"),
  });
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
