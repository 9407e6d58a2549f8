/*
 * Asks the block server, through an HxFileQuery, which blocks a security belongs to, and resolves
 * a block name to its block. Request texts carry id 102 with funcid 18 or 4. A membership reply is
 * split at semicolons into pieces of comma fields. Each piece is stripped of NUL and whitespace,
 * and empty or "0,,,0" pieces are skipped. Before parsing, the budget is charged for the records
 * and text the parse will make. The Client members pass hxFileRoad().
 */
#include "quote/blocks/block_server.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "internal/protocol/request_text.h"
#include "internal/support/budget.h"
#include "internal/support/json_writer.h"
#include "internal/support/strquote.h"
#include "internal/support/text.h"
#include "quote/decode/text_payload.h"
#include "quote/model/security.h"

namespace quote {
namespace {

// Sent as the id and funcid fields of the request text; the labels name the reply in
// hxFileTextResponseData errors.
constexpr int64_t kBlockServerReqID = 102;
constexpr int64_t kFuncBlockID = 4;
constexpr int64_t kFuncSecurityBlocks = 18;
constexpr std::string_view kLabelSecurityBlocks = "security block names";
constexpr std::string_view kLabelBlockID = "block id";
constexpr std::string_view kEmptyMembership = "0,,,0";
constexpr std::string_view kRomanThree = "Ⅲ";

// The first N pieces of s at sep, "" past its end: the rest is never held.
template <size_t N>
std::array<std::string_view, N> firstPieces(std::string_view s, char sep) {
  std::array<std::string_view, N> out{};
  for (size_t i = 0; i < N; ++i) {
    const size_t cut = s.find(sep);
    out[i] = s.substr(0, cut);
    if (cut == std::string_view::npos) break;
    s.remove_prefix(cut + 1);
  }
  return out;
}

// Always yields at least one piece: "" gives one empty piece, and "a;" gives "a" and "".
std::vector<std::string_view> splitAt(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    const size_t cut = s.find(sep);
    out.push_back(s.substr(0, cut));
    if (cut == std::string_view::npos) break;
    s.remove_prefix(cut + 1);
  }
  return out;
}

}  // namespace

// ---- result records ----

void SecurityBlockMembership::Write(JsonWriter& w) const {
  // block is always written; index, a non-zero count, and a non-empty kind or source_text are
  // added only when present.
  w.BeginObject();
  w.Key("block");
  block.Write(w);
  if (index) {
    w.Key("index");
    index->Write(w);
  }
  if (count != 0) {
    w.Key("count");
    w.Int(count);
  }
  if (!kind.empty()) {
    w.Key("kind");
    w.String(kind);
  }
  if (!source_text.empty()) {
    w.Key("source_text");
    w.String(source_text);
  }
  w.EndObject();
}

// ---- reply texts ----

std::string_view trimBlockServerText(std::string_view s) {
  while (!s.empty() && s.front() == '\0') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
  return TrimSpace(s);
}

std::string_view stripBlockServerPiece(std::string_view s) {
  // Built with an explicit length of 5 so the leading NUL is part of the set; a plain literal
  // would end at it.
  constexpr std::string_view kEdge("\0\r\n\t ", 5);
  const size_t first = s.find_first_not_of(kEdge);
  if (first == std::string_view::npos) return {};
  s = s.substr(first, s.find_last_not_of(kEdge) - first + 1);
  return TrimSpace(s);
}

// Removes every "Ⅲ" and then trims; the ReplaceAll failure is passed back as the result.
Result<std::string> cleanBlockName(std::string_view name) {
  std::string out(name);
  QUOTE_TRY(ReplaceAll(out, kRomanThree, ""));
  return std::string(TrimSpace(out));
}

// Reads hex, uppercased first, with an optional 0X prefix placed before the sign: "0x-1A" gives
// -26, while "-0x1A" gives 0 because parsing stops at the X. Results are clamped to the int32
// range: "FFFFFFFF" gives 2147483647, "-80000000" gives -2147483648. Empty or invalid text gives
// 0.
int64_t parseMembershipBlockID(std::string_view part) {
  std::string t = ToUpperASCII(part);
  std::string_view s = t;
  if (s.starts_with("0X")) s.remove_prefix(2);
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  uint64_t mag = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), mag, 16);
  if (ptr != s.data() + s.size()) return 0;
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  if (ec == std::errc::result_out_of_range) return neg ? kMin : kMax;
  if (ec != std::errc()) return 0;
  if (neg) return mag > static_cast<uint64_t>(kMax) + 1 ? kMin : -static_cast<int64_t>(mag);
  return mag > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(mag);
}

// Fields are 0 id, 1 name, 2 full index code, 3 count and 4 kind, and any missing field reads as
// empty. The index is set only when splitFullSecurityCode reports a full code, and it shares the
// block's cleaned name. A piece is kept if it has a positive id, a name or an index.
Result<std::vector<SecurityBlockMembership>> parseSecurityBlockMemberships(std::string_view text) {
  std::vector<SecurityBlockMembership> out;
  text = trimBlockServerText(text);
  if (text.empty()) return out;
  for (std::string_view raw : splitAt(text, ';')) {
    QUOTE_TRY(budget::StepBytes(raw.size()));
    std::string_view item = stripBlockServerPiece(raw);
    if (item.empty() || item == kEmptyMembership) continue;
    std::array<std::string_view, 5> parts = firstPieces<5>(item, ',');
    for (auto& p : parts) p = TrimSpace(p);
    auto part = [&](size_t i) { return parts[i]; };

    SecurityBlockMembership m;
    m.block.id = parseMembershipBlockID(part(0));
    QUOTE_ASSIGN_OR_RETURN(m.block.name, cleanBlockName(part(1)));
    SplitCode index = splitFullSecurityCode(part(2));
    if (index.full) m.index = Index{Security{std::move(index.code), Market(std::move(index.market))}, m.block.name};
    // A count that is not decimal becomes 0, so it is left out when written.
    m.count = parseDecimalInt64(part(3)).value_or(0);
    m.kind = std::string(part(4));
    m.source_text = std::string(item);
    if (m.block.id > 0 || !m.block.name.empty() || m.index) out.push_back(std::move(m));
  }
  return out;
}

Status countBlockServerPieces(std::string_view text, std::string_view separators) {
  // One record more than the separators: "a;b;c" counts 3, even if some pieces are later skipped
  // as empty.
  const size_t pieces = 1 + static_cast<size_t>(std::count_if(text.begin(), text.end(), [separators](char c) {
                          return separators.find(c) != std::string_view::npos;
                        }));
  QUOTE_TRY(budget::Records(pieces));
  return budget::Check();
}

// Charges copies times the reply's length, as an upper bound on the strings the parse copies out.
Status countBlockServerText(std::string_view text, uint64_t copies) { return budget::Text(copies * text.size()); }

// ---- methods ----

Result<std::string> queryBlockServerText(const Context& ctx, std::string_view text, std::string_view label,
                                         const HxFileQuery& query) {
  auto hx = query(ctx, text);
  if (!hx) return hx.error();
  return hxFileTextResponseData(&*hx, label);
}

Result<PresentList<SecurityBlockMembership>> listSecurityBlockMemberships(
    const Context& ctx, const SecurityBlockMembershipsRequest& req, const HxFileQuery& query) {
  // The code is trimmed and the market normalized, and both must be non-empty;
  // checkRequestTextValue runs on each before the request text is built.
  std::string_view code = TrimSpace(req.security.code);
  if (code.empty()) return Error::New("security block names code is required");
  std::string market = normalizeMarketCode(req.security.market.String());
  if (market.empty()) return Error::New("security block names market is required");
  QUOTE_TRY(protocol::checkRequestTextValue("security.code", code));
  QUOTE_TRY(protocol::checkRequestTextValue("security.market", market));
  auto text = protocol::buildRequestText(
      {{"id", kBlockServerReqID}, {"funcid", kFuncSecurityBlocks}, {"market", market}, {"code", code}});
  if (!text) return text.error();
  auto reply = queryBlockServerText(ctx, *text, kLabelSecurityBlocks, query);
  if (!reply) return reply.error();
  // The budget is charged on the whole reply before parsing, so an oversized reply fails without
  // any records being built.
  QUOTE_TRY(countBlockServerPieces(*reply, ";"));
  // Name (twice: the block's and its index's), index code, kind and the
  // piece itself as source text.
  QUOTE_TRY(countBlockServerText(*reply, 3));
  QUOTE_ASSIGN_OR_RETURN(auto list, parseSecurityBlockMemberships(*reply));
  return list;
}

Result<Block> resolveBlock(const Context& ctx, const ResolveBlockRequest& req, const HxFileQuery& query) {
  // The name is trimmed before use. A parsed block with an id of zero or less is returned as
  // "block not found" with the trimmed name.
  std::string_view name = TrimSpace(req.name);
  if (name.empty()) return Error::New("block id block_name is required");
  QUOTE_TRY(protocol::checkRequestTextValue("name", name));
  auto text = protocol::buildRequestText({{"id", kBlockServerReqID}, {"funcid", kFuncBlockID}, {"blockname", name}});
  if (!text) return text.error();
  auto reply = queryBlockServerText(ctx, *text, kLabelBlockID, query);
  if (!reply) return reply.error();
  // The result holds the request's name: text made like any other.
  QUOTE_TRY(budget::Text(name.size()));
  auto block = parseBlockIDText(name, *reply);
  if (!block) return block.error();
  if (block->id <= 0) return Error::New("block not found: " + std::string(name));
  return block;
}

// ---- quote::Client ----

Result<PresentList<SecurityBlockMembership>> Client::ListSecurityBlockMemberships(
    const Context& ctx, const SecurityBlockMembershipsRequest& req) {
  // Both members only supply the client's hxFileRoad() as the query.
  return listSecurityBlockMemberships(ctx, req, hxFileRoad());
}

Result<Block> Client::ResolveBlock(const Context& ctx, const ResolveBlockRequest& req) {
  return resolveBlock(ctx, req, hxFileRoad());
}

}  // namespace quote

namespace quote::json {

// The decoders only map fields; trimming and the required-value checks happen in the methods
// above.
Status DecodeValue(const RawValue& v, SecurityBlockMembershipsRequest& out) {
  static constexpr std::array<Field<SecurityBlockMembershipsRequest>, 1> kFields = {
      F<&SecurityBlockMembershipsRequest::security>("security")};
  return DecodeObject(v, out, kFields);
}

Status DecodeValue(const RawValue& v, ResolveBlockRequest& out) {
  static constexpr std::array<Field<ResolveBlockRequest>, 1> kFields = {F<&ResolveBlockRequest::name>("name")};
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
