/*
 * Builds the request texts of four reference queries, sends each through a query function the
 * caller passes in, and turns the replies into records. The pattern search gets back one text
 * payload: it is split into lines, each line becomes a SecurityCandidate, and the list is then
 * filtered by market. Resolving codes, listing a block's securities and listing the linked
 * securities' change rates get back row pages instead, and a decoder for each record type appends
 * them one page at a time. Each step charges the call's budget before it makes the text or records
 * that the charge covers. The Client members bind each free function to the library's own road.
 */
#include "quote/lists/security_search.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "internal/protocol/request_text.h"
#include "internal/support/budget.h"
#include "internal/support/json_out.h"
#include "internal/support/json_writer.h"
#include "internal/support/strquote.h"
#include "internal/support/text.h"
#include "quote/core/road.h"
#include "quote/decode/text_payload.h"
#include "quote/lists/market_securities.h"
#include "quote/model/security.h"

namespace quote {
namespace {

// Request ids that open each text; the block request and the linked-security request both use 7.
constexpr int64_t kSearchReqID = 8;
constexpr int64_t kResolveReqID = 9;
constexpr int64_t kBlockRowsReqID = 7;
// Passed as is to buildV2QueryReq by both row requests.
constexpr int kBlockRowsInstanceDigits = 7;
constexpr uint32_t kFieldCode = 5;
constexpr uint32_t kFieldName = 55;
constexpr uint32_t kFieldChangeRate = 199112;
// The linked-security request sorts by the same field that ConceptPerformanceDecoder reads as each
// row's change rate.
constexpr std::string_view kRelatedSortID = "199112";
constexpr std::string_view kSearchLabel = "security candidate search";
// This market is matched exactly, with no normalization, and shown with the fixed name below
// instead of a dictionary entry.
constexpr std::string_view kSpecialMarket = "SPECIAL";
constexpr std::string_view kSpecialMarketDisplay = "功能";
// Counted for each candidate's market display name: the short names of the
// library's own market table are a few characters.
constexpr size_t kMaxMarketDisplayBytes = 64;

// ---- result records ----

constexpr auto kSecurityCandidateJson = std::to_array<JsonOut<SecurityCandidate>>({
    Out<&SecurityCandidate::security>("security"),
    Out<&SecurityCandidate::full_code>("full_code"),
    Out<&SecurityCandidate::name>("name"),
    Out<&SecurityCandidate::code_display>("code_display", kOmitEmpty),
    Out<&SecurityCandidate::market_display>("market_display", kOmitEmpty),
});
// None of these keys carries kOmitEmpty, so empty names and full codes are still written.
constexpr auto kResolvedSecurityJson = std::to_array<JsonOut<ResolvedSecurity>>({
    Out<&ResolvedSecurity::security>("security"),
    Out<&ResolvedSecurity::full_code>("full_code"),
    Out<&ResolvedSecurity::name>("name"),
});
constexpr auto kBlockConstituentJson = std::to_array<JsonOut<BlockConstituent>>({
    Out<&BlockConstituent::security>("security"),
    Out<&BlockConstituent::full_code>("full_code"),
    Out<&BlockConstituent::name>("name"),
});
constexpr auto kRelatedSecurityPerformanceJson = std::to_array<JsonOut<RelatedSecurityPerformance>>({
    Out<&RelatedSecurityPerformance::security>("security"),
    Out<&RelatedSecurityPerformance::change_rate>("change_rate"),
});

// ---- reply helpers ----

std::string marketDisplay(std::string_view market) {
  // The special market must match in exact case. Any other market is normalized before the lookup,
  // and a market the dictionary lacks gets an empty display, which kOmitEmpty then leaves out of
  // the JSON.
  if (market == kSpecialMarket) return std::string(kSpecialMarketDisplay);
  const MarketInfo* info = marketDictionary().FindInfo(normalizeMarketCode(market));
  return info != nullptr ? info->short_name : std::string();
}

SecurityCandidate parseSecurityCandidateLine(std::string_view line) {
  // Up to four parts, split on '|'. The loop stops once the fourth part is taken, so for
  // "a|b|c|d|e" the "e" is dropped, and parts that a short line lacks stay empty views.
  std::array<std::string_view, 4> parts{};
  size_t n = 0;
  for (size_t start = 0; n < parts.size();) {
    size_t bar = line.find('|', start);
    parts[n++] = line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  const auto [code, name, market, display] = parts;
  SecurityCandidate c;
  c.security = Security{std::string(code), Market(market)};
  // Market first, then code: code "600000" in market "SH" gives "SH600000", and an empty market
  // leaves just the code.
  c.full_code = std::string(market).append(code);
  c.name = std::string(name);
  // The display code falls back to the code, so it is empty only when the code is.
  c.code_display = std::string(display.empty() ? code : display);
  c.market_display = marketDisplay(market);
  return c;
}

// Field 5 of a row as a security; it must carry a known market prefix.
Status readFullCodeField(marketwire::HxPage& page, int64_t row, std::string& fullCode, Security& security) {
  std::optional<std::string> text = page.String(row, kFieldCode);
  if (!text) return Error::New("field 5 missing");
  // The security split from it.
  QUOTE_TRY(budget::Text(text->size()));
  SplitCode split = splitFullSecurityCode(*text);
  if (!split.full) return Error::New("field 5 is not a full security code: " + QuoteText(*text));
  security = Security{std::move(split.code), Market(std::move(split.market))};
  // The split holds its own strings, so the original text can still be moved into the full code.
  fullCode = std::move(*text);
  return {};
}

// Shared by ResolvedSecurity and BlockConstituent, which both carry security, full_code and name;
// a missing name becomes an empty string, not an error.
template <typename Row>
Status decodeCodeNameRow(marketwire::HxPage& page, int64_t row, Row& out) {
  QUOTE_TRY(readFullCodeField(page, row, out.full_code, out.security));
  out.name = page.String(row, kFieldName).value_or(std::string());
  // The full code kept beside the security, and the name.
  return budget::Text(out.full_code.size() + out.name.size());
}

// Block ids go into request texts as lower-case hexadecimal digits.
std::string lowerHex(int64_t id) {
  char buf[16];
  // Sixteen bytes hold the longest 64-bit value in base 16, and std::to_chars writes lower-case
  // digits: id 0x1A2B gives "1a2b". Each caller checks that the id is positive before calling.
  auto res = std::to_chars(buf, buf + sizeof buf, static_cast<uint64_t>(id), 16);
  return std::string(buf, res.ptr);
}

Status checkBlockRowsSortWindow(std::string_view sortOrder, std::string_view sortID) {
  // Both values go into the text after "=", where a separator in either would change the request's
  // keys.
  QUOTE_TRY(protocol::checkRequestTextValue("sort_order", sortOrder));
  return protocol::checkRequestTextValue("sort_id", sortID);
}

}  // namespace

void SecurityCandidate::Write(JsonWriter& w) const { writeRecord(w, *this, kSecurityCandidateJson); }
void ResolvedSecurity::Write(JsonWriter& w) const { writeRecord(w, *this, kResolvedSecurityJson); }
void BlockConstituent::Write(JsonWriter& w) const { writeRecord(w, *this, kBlockConstituentJson); }
void RelatedSecurityPerformance::Write(JsonWriter& w) const {
  writeRecord(w, *this, kRelatedSecurityPerformanceJson);
}

// ---- request texts ----

Result<std::string> buildSecuritySearchReq(const SearchSecuritiesRequest& req) {
  // Only the trimmed pattern is checked and sent: "  abc " gives "id=8&pattern=abc".
  std::string_view pattern = TrimSpace(req.pattern);
  if (pattern.empty()) return Error::New("pattern is required");
  QUOTE_TRY(protocol::checkRequestTextValue("pattern", pattern));
  return "id=" + std::to_string(kSearchReqID) + "&pattern=" + std::string(pattern);
}

Result<std::string> buildResolveSecuritiesReq(const ResolveSecuritiesRequest& req) {
  std::string list;
  for (size_t i = 0; i < req.codes.size(); ++i) {
    // Blank codes are skipped, but an error still names the code's original index. For example, {"
    // 600000 ", "", "000001"} gives "id=9&codelist=600000,000001", and a bad third code is
    // reported as codes[2].
    std::string_view code = TrimSpace(req.codes[i]);
    if (code.empty()) continue;
    QUOTE_TRY(protocol::checkRequestTextValue("codes[" + std::to_string(i) + "]", code));
    if (!list.empty()) list.push_back(',');
    list.append(code);
  }
  if (list.empty()) return Error::New("codes are required");
  return "id=" + std::to_string(kResolveReqID) + "&codelist=" + list;
}

Result<std::string> buildBlockConstituentsReq(const BlockConstituentsRequest& req) {
  // The order is only trimmed, not upper-cased: a blank order becomes "D" and any other text is
  // sent as given.
  std::string_view order = TrimSpace(req.sort_order);
  if (order.empty()) order = "D";
  // A blank sort id becomes "55".
  std::string sortID = marketSecurityListSortID(req.sort_id);
  // The id is checked after the defaults are made, and then both sort values are checked for
  // separators. sort_begin and sort_count are numbers and go in unchecked.
  if (req.block.id <= 0) return Error::New("block id must be positive");
  QUOTE_TRY(checkBlockRowsSortWindow(order, sortID));
  return protocol::buildV2QueryReq(kBlockRowsReqID, kBlockRowsInstanceDigits,
                                   {{"sortbegin", req.sort_begin},
                                    {"sortcount", req.sort_count},
                                    {"sortorder", order},
                                    {"sortid", sortID},
                                    {"blockid", lowerHex(req.block.id)},
                                    {"reqflag", "blockserver"}});
}

Result<std::string> buildRelatedSecurityPerformancesReq(const RelatedSecurityPerformancesRequest& req) {
  // The full code is made before the parts are checked, so a security it rejects fails with its
  // error wrapped. The window is fixed at begin 0, count 0, descending.
  auto full = fullSecurityCode(req.security);
  if (!full) return Error::Wrap("related security performances", full.error());
  QUOTE_TRY(protocol::checkRequestTextValue("security.code", TrimSpace(req.security.code)));
  QUOTE_TRY(protocol::checkRequestTextValue("security.market", TrimSpace(req.security.market.String())));
  return protocol::buildV2QueryReq(
      kBlockRowsReqID, kBlockRowsInstanceDigits,
      {{"sortbegin", 0}, {"sortcount", 0}, {"sortorder", "D"}, {"sortid", kRelatedSortID}, {"linkcode", *full}});
}

// ---- replies ----

Result<std::vector<SecurityCandidate>> parseSecurityCandidates(std::string_view text) {
  std::vector<SecurityCandidate> out;
  // Using <= lets a text with no final newline still yield its last line, and an empty text runs
  // once over an empty line. A trailing newline gives a last empty line, which is skipped.
  for (size_t start = 0; start <= text.size();) {
    size_t lf = text.find('\n', start);
    std::string_view raw = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    // The line is trimmed and copied into its candidate: its steps as it is made.
    QUOTE_TRY(budget::StepBytes(raw.size()));
    std::string_view line = TrimSpace(raw);
    if (!line.empty()) out.push_back(parseSecurityCandidateLine(line));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return out;
}

Result<std::vector<SecurityCandidate>> filterSecurityCandidates(std::vector<SecurityCandidate> candidates,
                                                                std::string_view market) {
  // The wanted market is trimmed and lower-cased once; a blank one keeps every candidate.
  const std::string want = ToLowerASCII(TrimSpace(market));
  if (want.empty()) return candidates;
  size_t kept = 0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const std::string& m = candidates[i].security.market.String();
    // Each market is lower-cased to compare: steps over its bytes.
    QUOTE_TRY(budget::StepBytes(m.size()));
    if (ToLowerASCII(m) != want) continue;
    // Kept candidates are compacted to the front in their original order; the index test avoids
    // moving an element onto itself.
    if (kept != i) candidates[kept] = std::move(candidates[i]);
    ++kept;
  }
  // Drops the tail that the compaction left behind.
  candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(kept), candidates.end());
  return candidates;
}

Status SecurityMatchDecoder::AppendHxPage(marketwire::HxPage& page) {
  // DecoderItems hands each row a slot, and decodeCodeNameRow fills it from the page.
  return items_.appendPageRows(
      page, [&](int64_t row, ResolvedSecurity& slot) { return decodeCodeNameRow(page, row, slot); });
}

Status BlockConstituentDecoder::AppendHxPage(marketwire::HxPage& page) {
  return items_.appendPageRows(
      page, [&](int64_t row, BlockConstituent& slot) { return decodeCodeNameRow(page, row, slot); });
}

Status ConceptPerformanceDecoder::AppendHxPage(marketwire::HxPage& page) {
  return items_.appendPageRows(page, [&](int64_t row, RelatedSecurityPerformance& slot) -> Status {
    std::string fullCode;
    // Field 5 is read only to check and split it: the record keeps the security and drops the full
    // code.
    QUOTE_TRY(readFullCodeField(page, row, fullCode, slot.security));
    std::optional<double> rate = page.Float64(row, kFieldChangeRate);
    // Unlike a missing name, a missing change rate fails the row.
    if (!rate) return Error::New("field 199112 missing");
    slot.change_rate = *rate;
    return {};
  });
}

// ---- the method bodies ----

Result<std::vector<SecurityCandidate>> searchSecurities(const Context& ctx, const SearchSecuritiesRequest& req,
                                                        const HxFileQuery& query) {
  QUOTE_ASSIGN_OR_RETURN(std::string text, buildSecuritySearchReq(req));
  QUOTE_ASSIGN_OR_RETURN(marketwire::HxFile hx, query(ctx, text));
  auto payload = hxFileTextResponseData(&hx, kSearchLabel);
  if (!payload) return Error::Wrap("security candidate search response", payload.error());
  // At most one candidate per line: counted before the text is read, which is one linear pass.
  const size_t lines = static_cast<size_t>(std::count(payload->begin(), payload->end(), '\n')) + 1;
  // For "a\nb\n" this is 3, which bounds the lines parseSecurityCandidates walks; the last of the
  // three is empty.
  QUOTE_TRY(budget::Records(lines));
  // A candidate keeps its line's code up to three times (security, full code,
  // display), its market twice and its name once: at most three times the
  // text, and each the short name of its market.
  QUOTE_TRY(budget::Text(3 * uint64_t{payload->size()} + lines * kMaxMarketDisplayBytes));
  // The budget is checked once, after both charges and before any candidate is made.
  QUOTE_TRY(budget::Check());
  QUOTE_ASSIGN_OR_RETURN(std::vector<SecurityCandidate> candidates, parseSecurityCandidates(*payload));
  // The filter runs on the parsed list, so every line is parsed even when most candidates are then
  // dropped.
  return filterSecurityCandidates(std::move(candidates), req.market.String());
}

Result<std::vector<ResolvedSecurity>> resolveSecurities(const Context& ctx, const ResolveSecuritiesRequest& req,
                                                        const RowsQuery<ResolvedSecurity>& query) {
  QUOTE_ASSIGN_OR_RETURN(std::string text, buildResolveSecuritiesReq(req));
  // The query drives the decoder over each reply page; on success the decoder's records are moved
  // out into the result.
  SecurityMatchDecoder decoder;
  QUOTE_TRY(query(ctx, text, decoder));
  return std::move(decoder.Result());
}

Result<std::vector<BlockConstituent>> listBlockConstituents(const Context& ctx, const BlockConstituentsRequest& req,
                                                            const RowsQuery<BlockConstituent>& query) {
  QUOTE_ASSIGN_OR_RETURN(std::string text, buildBlockConstituentsReq(req));
  BlockConstituentDecoder decoder;
  QUOTE_TRY(query(ctx, text, decoder));
  return std::move(decoder.Result());
}

Result<std::vector<RelatedSecurityPerformance>> listRelatedSecurityPerformances(
    const Context& ctx, const RelatedSecurityPerformancesRequest& req,
    const RowsQuery<RelatedSecurityPerformance>& query) {
  QUOTE_ASSIGN_OR_RETURN(std::string text, buildRelatedSecurityPerformancesReq(req));
  ConceptPerformanceDecoder decoder;
  QUOTE_TRY(query(ctx, text, decoder));
  return std::move(decoder.Result());
}

// ---- the Client members ----

Result<std::vector<SecurityCandidate>> Client::SearchSecurities(const Context& ctx,
                                                                const SearchSecuritiesRequest& req) {
  // Each Client member passes the library's own road as the query, which the free functions take
  // as a parameter.
  return searchSecurities(ctx, req, hxFileRoad());
}

Result<std::vector<ResolvedSecurity>> Client::ResolveSecurities(const Context& ctx,
                                                                const ResolveSecuritiesRequest& req) {
  return resolveSecurities(ctx, req, rowsRoad<ResolvedSecurity>());
}

Result<std::vector<BlockConstituent>> Client::ListBlockConstituents(const Context& ctx,
                                                                    const BlockConstituentsRequest& req) {
  return listBlockConstituents(ctx, req, rowsRoad<BlockConstituent>());
}

Result<std::vector<RelatedSecurityPerformance>> Client::ListRelatedSecurityPerformances(
    const Context& ctx, const RelatedSecurityPerformancesRequest& req) {
  return listRelatedSecurityPerformances(ctx, req, rowsRoad<RelatedSecurityPerformance>());
}

}  // namespace quote

namespace quote::json {

Status DecodeValue(const RawValue& v, SearchSecuritiesRequest& out) {
  // Maps JSON keys to request fields; DecodeObject fills out from the object v.
  static constexpr auto kFields = std::to_array<Field<SearchSecuritiesRequest>>({
      F<&SearchSecuritiesRequest::pattern>("pattern"),
      F<&SearchSecuritiesRequest::market>("market"),
  });
  return DecodeObject(v, out, kFields);
}

Status DecodeValue(const RawValue& v, ResolveSecuritiesRequest& out) {
  static constexpr auto kFields = std::to_array<Field<ResolveSecuritiesRequest>>({
      F<&ResolveSecuritiesRequest::codes>("codes"),
  });
  return DecodeObject(v, out, kFields);
}

Status DecodeValue(const RawValue& v, BlockConstituentsRequest& out) {
  static constexpr auto kFields = std::to_array<Field<BlockConstituentsRequest>>({
      F<&BlockConstituentsRequest::block>("block"),
      F<&BlockConstituentsRequest::sort_begin>("sort_begin"),
      F<&BlockConstituentsRequest::sort_count>("sort_count"),
      F<&BlockConstituentsRequest::sort_order>("sort_order"),
      F<&BlockConstituentsRequest::sort_id>("sort_id"),
  });
  return DecodeObject(v, out, kFields);
}

Status DecodeValue(const RawValue& v, RelatedSecurityPerformancesRequest& out) {
  static constexpr auto kFields = std::to_array<Field<RelatedSecurityPerformancesRequest>>({
      F<&RelatedSecurityPerformancesRequest::security>("security"),
  });
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
