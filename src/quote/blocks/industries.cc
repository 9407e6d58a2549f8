/*
 * Builds the block server's requests for industry names, industry members, futures links, a fixed
 * futures block and A/H counterparts, sends each through the given HxFileQuery, and turns the
 * reply into result records that can be written as JSON. Each list method follows the same order:
 * normalise and check the caller's securities, build the request text, query, count the reply's
 * pieces and text against the budget, then run the matching reply reader. Industry mappings may
 * also lack an industry code; those are completed with one membership query per mapping through
 * listSecurityBlockMemberships. The Client methods pass hxFileRoad() as the query, and the json
 * decoders read the request types.
 */
#include "quote/blocks/industries.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "internal/protocol/field_names.h"
#include "internal/protocol/request_text.h"
#include "internal/support/budget.h"
#include "internal/support/json_writer.h"
#include "internal/support/text.h"
#include "quote/decode/text_payload.h"
#include "quote/model/security.h"

namespace quote {
namespace {

// Every request text here carries this id; the funcid constants below choose the reply, and each
// label names that reply in the "response data missing" error from queryBlockServerText.
constexpr int64_t kBlockServerReqID = 102;
constexpr int kIndustryNameInstanceDigits = 7;
constexpr int64_t kFuncAHRelations = 5;
constexpr int64_t kFuncIndustryChildren = 10;
constexpr int64_t kFuncIndustryNames = 14;
constexpr int64_t kFuncFuturesLinked = 15;
constexpr int64_t kFuncFuturesLinkBlock = 16;
constexpr std::string_view kFuturesLinkBlockName = "CHINAFUTURELINK";
constexpr std::string_view kLabelIndustryChildren = "industry detail securities";
constexpr std::string_view kLabelFuturesLinked = "future linked securities";
constexpr std::string_view kLabelFuturesLinkBlock = "future related stocks";
constexpr std::string_view kLabelAHRelations = "AH relative security";

// Row member names tried in order; the first non-empty value wins.
constexpr std::array<std::string_view, 2> kMarketAliases = {"market", "市场"};
constexpr std::array<std::string_view, 3> kCodeAliases = {"code", "代码", "股票代码"};
constexpr std::array<std::string_view, 5> kIndustryNameAliases = {"industry", "所属行业", "行业", "Velquin行业",
                                                                  "细分行业"};
// A value found under these names is normalised with an empty market, so the industry's market can
// only come from a full code.
constexpr std::array<std::string_view, 3> kIndustryCodeAliases = {"相关行情所属行业", "所属Velquin行业代码",
                                                                  "Velquin行业代码"};

// Splits at any of the separators; empty pieces are kept (callers skip them).
std::vector<std::string_view> splitAny(std::string_view s, std::string_view separators) {
  // Each pass takes the text up to the next separator. When none is left, find_first_of gives npos
  // and substr takes the rest, so the last piece is always pushed: "a,;b" with ",;" gives "a", "",
  // "b", and "" gives one empty piece.
  std::vector<std::string_view> out;
  while (true) {
    const size_t cut = s.find_first_of(separators);
    out.push_back(s.substr(0, cut));
    if (cut == std::string_view::npos) break;
    s.remove_prefix(cut + 1);
  }
  return out;
}

// Both the code and the market's text must be non-blank after trimming. Mappings are kept, and
// memberships are looked up, only when this holds.
bool hasCodeAndMarket(const Security& s) {
  return !TrimSpace(s.code).empty() && !TrimSpace(s.market.String()).empty();
}

// The first alias whose value is not empty, as text: what a value that is
// not a text makes of it (a number laid out in digits) counts as text made.
template <size_t N>
Status firstAlias(const NamedRow& row, const std::array<std::string_view, N>& aliases, std::string& out) {
  for (std::string_view name : aliases) {
    auto it = row.find(name);
    if (it == row.end()) continue;
    QUOTE_TRY(newsAnyText(it->second, out));
    if (!out.empty()) return {};
  }
  // Cleared so that a row lacking every alias does not keep the previous row's value, because
  // industryMappingsFromRows reuses the same strings for every row.
  out.clear();
  return {};
}

// Caller text bound for a V2 request text must not carry its separators.
Status checkSecurityValues(std::string_view path, const Security& s) {
  // The path, such as "securities[2]", goes before ".code" or ".market" so that the error names
  // the offending value.
  QUOTE_TRY(protocol::checkRequestTextValue(std::string(path) + ".code", s.code));
  return protocol::checkRequestTextValue(std::string(path) + ".market", s.market.String());
}

// Trims NULs and white space around the whole text, splits at comma, semicolon and newline, strips
// each piece and drops the empty ones. For example, " A,;B\n" gives "A" and "B".
std::vector<std::string_view> relationTokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  for (std::string_view raw : splitAny(trimBlockServerText(text), ",;\n")) {
    std::string_view t = stripBlockServerPiece(raw);
    if (!t.empty()) tokens.push_back(t);
  }
  return tokens;
}

// A byte list is decoded with decodeInfoResponseText and a string is taken as it is. Any other
// value becomes whatever text newsAnyText makes of it.
Result<std::string> extensionText(const marketwire::HxFile& hx) {
  if (const auto* bytes = hx.extension.GetIf<ByteList>()) return decodeInfoResponseText(*bytes);
  if (const auto* text = hx.extension.GetIf<std::string>()) return *text;
  std::string out;
  QUOTE_TRY(newsAnyText(hx.extension, out));
  return out;
}

// ASCII A to Z only, so digits or lower case make it false. An empty view gives true, but the only
// caller passes four bytes.
bool isUpperLetters(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Empty values are not written at all, which gives the "left out when empty" fields of the
// records.
void writeOptionalText(JsonWriter& w, std::string_view key, std::string_view v) {
  if (v.empty()) return;
  w.Key(key);
  w.String(v);
}

}  // namespace

// ---- result records ----

void Industry::Write(JsonWriter& w) const {
  // The security is always written; the name only when it is non-empty.
  w.BeginObject();
  w.Key("security");
  security.Write(w);
  writeOptionalText(w, "name", name);
  w.EndObject();
}

void SecurityIndustryMapping::Write(JsonWriter& w) const {
  w.BeginObject();
  w.Key("security");
  security.Write(w);
  w.Key("industry");
  industry.Write(w);
  writeOptionalText(w, "source_text", source_text);
  w.EndObject();
}

void IndustryChild::Write(JsonWriter& w) const {
  w.BeginObject();
  w.Key("industry");
  industry.Write(w);
  w.Key("full_code");
  w.String(full_code);
  writeOptionalText(w, "source_text", source_text);
  w.EndObject();
}

void SecurityFuturesRelation::Write(JsonWriter& w) const {
  w.BeginObject();
  w.Key("security");
  security.Write(w);
  w.Key("full_code");
  w.String(full_code);
  writeOptionalText(w, "link_text", link_text);
  writeOptionalText(w, "source_text", source_text);
  w.EndObject();
}

void FuturesRelatedSecurity::Write(JsonWriter& w) const {
  w.BeginObject();
  w.Key("security");
  security.Write(w);
  w.Key("full_code");
  w.String(full_code);
  writeOptionalText(w, "source_text", source_text);
  w.EndObject();
}

// ---- code lists and codes ----

Result<std::string> buildIndustryNameCodeList(std::span<const Security> securities) {
  // The std::map sorts markets and each std::set sorts codes and drops repeats, so the same
  // securities in any order build the same list.
  std::map<std::string, std::set<std::string>> groups;  // byte order, repeats removed
  for (const Security& s : securities) {
    // One security that fails to normalise fails the whole list. Blank codes are skipped, so input
    // made only of blank codes ends in "empty securities".
    auto n = normalizeIndustryNameSecurity(s);
    if (!n) return n.error();
    std::string_view code = TrimSpace(n->code);
    if (code.empty()) continue;
    groups[n->market.String()].emplace(code);
  }
  if (groups.empty()) return Error::New("empty securities");
  std::string out;
  for (const auto& [market, codes] : groups) {
    if (!out.empty()) out.push_back(';');
    out.append(market).push_back('(');
    bool first = true;
    for (const std::string& c : codes) {
      if (!first) out.push_back(',');
      first = false;
      out.append(c);
    }
    out.push_back(')');
  }
  return out;
}

IndustryNameCode normalizeIndustryNameCode(std::string_view market, std::string_view code) {
  // The market goes through normalizeMarketCode first. normalizeIndustryNameMarket replaces it
  // only when that yields a value; otherwise the first result stands.
  std::string m = normalizeMarketCode(market);
  if (auto n = normalizeIndustryNameMarket(m)) m = n->String();
  std::string c(TrimSpace(code));
  SplitCode split = splitFullSecurityCode(c);
  // When splitFullSecurityCode reports a full code, its code part replaces the text. Its market
  // fills in only an empty market, so a market given by the caller wins.
  if (split.full) {
    c = std::move(split.code);
    if (m.empty()) m = std::move(split.market);
  }
  IndustryNameCode out;
  // full_code stays empty for an empty code, and it is the bare code when there is no market.
  if (!c.empty()) out.full_code = m + c;
  out.security = Security{std::move(c), Market(std::move(m))};
  return out;
}

// ---- reply readers ----

Result<std::vector<SecurityIndustryMapping>> industryMappingsFromRows(std::span<const NamedRow> rows) {
  std::vector<SecurityIndustryMapping> out;
  std::string market, code, industryName, industryCode;
  for (const NamedRow& row : rows) {
    // One step per row, empty rows included, so a reply of many rows ends at the call's deadline.
    QUOTE_TRY(budget::Step());
    if (row.empty()) continue;
    QUOTE_TRY(firstAlias(row, kMarketAliases, market));
    QUOTE_TRY(firstAlias(row, kCodeAliases, code));
    QUOTE_TRY(firstAlias(row, kIndustryNameAliases, industryName));
    QUOTE_TRY(firstAlias(row, kIndustryCodeAliases, industryCode));
    SecurityIndustryMapping m;
    m.security = normalizeIndustryNameCode(market, code).security;
    m.industry.security = normalizeIndustryNameCode("", industryCode).security;
    m.industry.name = industryName;
    // A row with only a market keeps none of the three texts, so it is dropped.
    if (m.security.code.empty() && industryName.empty() && m.industry.security.code.empty()) continue;
    // The texts the mapping keeps: its security and its industry.
    QUOTE_TRY(budget::Text(m.security.code.size() + m.security.market.String().size() + m.industry.name.size() +
                           m.industry.security.code.size() + m.industry.security.market.String().size()));
    out.push_back(std::move(m));
  }
  return out;
}

// Each line is read as "code,industry name,industry code". Codes are normalised with no market, so
// only a full code brings a market.
Result<std::vector<SecurityIndustryMapping>> industryMappingsFromText(std::string_view text) {
  std::vector<SecurityIndustryMapping> out;
  if (TrimSpace(text).empty()) return out;
  for (std::string_view line : splitAny(text, "\n")) {
    // Blank lines draw their bytes too, so the whole text is paid for in one pass.
    QUOTE_TRY(budget::StepBytes(line.size()));
    while (line.ends_with('\r')) line.remove_suffix(1);
    line = TrimSpace(line);
    if (line.empty()) continue;
    // Only the first three pieces are read: the rest of the line is never split.
    std::array<std::string_view, 3> parts{};
    std::string_view rest = line;
    // A line with fewer commas leaves the later parts empty. In "600000,Bank,881155,x" the third
    // part is "881155" and ",x" is ignored.
    for (size_t i = 0; i < parts.size(); ++i) {
      const size_t cut = rest.find(',');
      parts[i] = rest.substr(0, cut);
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
    auto part = [&](size_t i) { return TrimSpace(parts[i]); };
    if (part(0).empty() && part(1).empty() && part(2).empty()) continue;
    SecurityIndustryMapping m;
    m.security = normalizeIndustryNameCode("", part(0)).security;
    m.industry.name = std::string(part(1));
    m.industry.security = normalizeIndustryNameCode("", part(2)).security;
    // The source keeps the trimmed line, CR already removed.
    m.source_text = std::string(line);
    out.push_back(std::move(m));
  }
  return out;
}

Result<std::vector<IndustryChild>> parseIndustryChildren(std::string_view text) {
  std::vector<IndustryChild> out;
  for (std::string_view token : relationTokens(text)) {
    QUOTE_TRY(budget::StepBytes(token.size()));
    IndustryNameCode n = normalizeIndustryNameCode("", token);
    // Tokens whose full code is five bytes or shorter are dropped, as in parseSecurityAHRelations.
    if (n.full_code.size() <= 5) continue;
    IndustryChild child;
    child.industry.security = std::move(n.security);
    child.full_code = std::move(n.full_code);
    child.source_text = std::string(token);
    out.push_back(std::move(child));
  }
  return out;
}

Result<std::vector<SecurityFuturesRelation>> parseSecurityFuturesRelations(std::string_view text) {
  std::vector<SecurityFuturesRelation> out;
  text = trimBlockServerText(text);
  if (text.empty()) return out;
  // Records are separated by newline or ';' and read as "code,link". Only the first comma splits,
  // so the link keeps any later commas; a record with no comma or an empty half is skipped.
  for (std::string_view raw : splitAny(text, "\n;")) {
    QUOTE_TRY(budget::StepBytes(raw.size()));
    std::string_view record = stripBlockServerPiece(raw);
    if (record.empty()) continue;
    const size_t comma = record.find(',');
    if (comma == std::string_view::npos) continue;
    std::string_view first = TrimSpace(record.substr(0, comma));
    std::string_view link = TrimSpace(record.substr(comma + 1));
    if (first.empty() || link.empty()) continue;
    IndustryNameCode n = normalizeIndustryNameCode("", first);
    out.push_back({std::move(n.security), std::move(n.full_code), std::string(link), std::string(record)});
  }
  return out;
}

Status countBlockContentText(std::string_view text) {
  // Uses the same separators and the same group checks as parseBlockContent, so only the groups it
  // would read are counted.
  text = trimBlockServerText(text);
  uint64_t total = 0;
  for (std::string_view raw : splitAny(text, ";\n")) {
    QUOTE_TRY(budget::Step());
    std::string_view group = stripBlockServerPiece(raw);
    const size_t open = group.find('(');
    const size_t close = group.rfind(')');
    if (open == std::string_view::npos || open == 0 || close == std::string_view::npos || close <= open) continue;
    std::string_view items = group.substr(open + 1, close - open - 1);
    // The number of items is one more than the commas, so empty items that the parser skips are
    // still counted and the count errs high.
    const uint64_t count = 1 + static_cast<uint64_t>(std::count(items.begin(), items.end(), ','));
    // Per item: the market three times and two brackets; the items' own
    // bytes three times (code, full code, source).
    total += count * (3 * uint64_t{open} + 2) + 3 * uint64_t{items.size()};
    if (total > budget::kMaxTextBytes) break;  // counted below: fails there
  }
  // Also reached after the early break, so an oversized total fails here and not inside the loop.
  return budget::Text(total);
}

Result<std::vector<FuturesRelatedSecurity>> parseBlockContent(std::string_view text) {
  std::vector<FuturesRelatedSecurity> out;
  text = trimBlockServerText(text);
  if (text.empty()) return out;
  // Each group is "MARKET(item,item,...)". rfind takes the last ')', and a group with no market
  // before '(' is skipped.
  for (std::string_view raw : splitAny(text, ";\n")) {
    std::string_view group = stripBlockServerPiece(raw);
    if (group.empty()) continue;
    const size_t open = group.find('(');
    const size_t close = group.rfind(')');
    if (open == std::string_view::npos || open == 0 || close == std::string_view::npos || close <= open) continue;
    std::string_view market = TrimSpace(group.substr(0, open));
    for (std::string_view rawItem : splitAny(group.substr(open + 1, close - open - 1), ",")) {
      // The item copies its group's market: steps by both.
      QUOTE_TRY(budget::StepBytes(market.size() + rawItem.size()));
      std::string_view item = stripBlockServerPiece(rawItem);
      if (item.empty()) continue;
      IndustryNameCode n = normalizeIndustryNameCode(market, item);
      if (n.security.code.empty() || n.full_code.empty()) continue;
      // The source is rebuilt per item from the trimmed market: "USHA(600000, 600001)" gives
      // sources "USHA(600000)" and "USHA(600001)".
      std::string source = std::string(market) + "(" + std::string(item) + ")";
      out.push_back({std::move(n.security), std::move(n.full_code), std::move(source)});
    }
  }
  return out;
}

Result<std::vector<SecurityAHRelation>> parseSecurityAHRelations(std::string_view text) {
  std::vector<SecurityAHRelation> out;
  std::unordered_set<std::string> seen;
  // Drops entries whose trimmed market or code is blank and repeats of the same trimmed
  // market:code. The full code joins the untrimmed texts.
  auto emit = [&](Security s, std::string source) {
    std::string market(TrimSpace(s.market.String()));
    std::string code(TrimSpace(s.code));
    if (market.empty() || code.empty()) return;
    if (!seen.insert(market + ":" + code).second) return;
    std::string full = s.market.String() + s.code;
    out.push_back({{std::move(s), std::move(full), std::move(source)}});
  };
  QUOTE_ASSIGN_OR_RETURN(std::vector<FuturesRelatedSecurity> entries, parseBlockContent(text));
  // When the reply reads as block content, only that form is used; the token form below runs only
  // when no group gave an item.
  if (!entries.empty()) {
    for (auto& e : entries) {
      QUOTE_TRY(budget::StepBytes(e.security.code.size() + e.security.market.String().size()));
      emit(std::move(e.security), std::move(e.source_text));
    }
    return out;
  }
  for (std::string_view token : relationTokens(text)) {
    QUOTE_TRY(budget::StepBytes(token.size()));
    IndustryNameCode n = normalizeIndustryNameCode("", token);
    if (n.full_code.size() <= 5) continue;
    // A token with no market and a letter prefix gets one: with no market found, "abcd123456"
    // gives market "ABCD" and code "123456". Tokens left without a market are then dropped by
    // emit.
    if (n.security.market.empty() && n.full_code.size() > 4) {
      std::string prefix = ToUpperASCII(std::string_view(n.full_code).substr(0, 4));
      if (isUpperLetters(prefix)) {
        n.security = Security{n.full_code.substr(4), Market(std::move(prefix))};
      }
    }
    emit(std::move(n.security), std::string(token));
  }
  return out;
}

// ---- methods ----

Result<PresentList<SecurityIndustryMapping>> listSecurityIndustryMappings(
    const Context& ctx, const SecurityIndustryMappingsRequest& req, const HxFileQuery& query) {
  // The code list is built first, so empty input and normalisation errors are reported before any
  // value check or query.
  auto codeList = buildIndustryNameCodeList(req.securities);
  if (!codeList) return codeList.error();
  for (size_t i = 0; i < req.securities.size(); ++i) {
    auto n = normalizeIndustryNameSecurity(req.securities[i]);
    if (n) QUOTE_TRY(checkSecurityValues("securities[" + std::to_string(i) + "]", *n));
  }
  auto text =
      protocol::buildV2QueryReq(kBlockServerReqID, kIndustryNameInstanceDigits,
                                {{"funcid", kFuncIndustryNames}, {"codelist", *codeList}, {"induestry", "name"}});
  if (!text) return text.error();
  auto hx = query(ctx, *text);
  if (!hx) return hx.error();
  auto named = protocol::ParseFieldNames(hx->rows);
  if (!named) return named.error();
  QUOTE_ASSIGN_OR_RETURN(std::vector<SecurityIndustryMapping> mappings, industryMappingsFromRows(*named));
  // Without rows, per line of the extension its pieces and the line itself.
  if (mappings.empty()) {
    QUOTE_ASSIGN_OR_RETURN(const std::string lines, extensionText(*hx));
    QUOTE_TRY(countBlockServerPieces(lines, "\n"));
    QUOTE_TRY(countBlockServerText(lines, 3));
    QUOTE_ASSIGN_OR_RETURN(mappings, industryMappingsFromText(lines));
  }

  // Requested securities by code, to give a market to reply rows that lack one.
  std::unordered_map<std::string, std::vector<Security>> byCode;
  for (const Security& s : req.securities) {
    auto n = normalizeIndustryNameSecurity(s);
    if (!n || TrimSpace(n->code).empty()) continue;
    byCode[std::string(TrimSpace(n->code))].push_back(*n);
  }

  std::vector<SecurityIndustryMapping> out;
  for (SecurityIndustryMapping& m : mappings) {
    QUOTE_TRY(budget::Step());
    if (TrimSpace(m.security.market.String()).empty()) {
      auto it = byCode.find(std::string(TrimSpace(m.security.code)));
      // Only a code requested once gives its market. With two requested markets for one code, the
      // mapping keeps a blank market, gets no membership lookup and is then dropped unless it
      // already has an industry.
      if (it != byCode.end() && it->second.size() == 1) {
        // The request's security, copied into the mapping.
        const Security& s = it->second.front();
        QUOTE_TRY(budget::Text(s.code.size() + s.market.String().size()));
        m.security = s;
      }
    }
    // An industry with a name but no code costs one more query per mapping: the security's
    // memberships are listed, and the first block with the same cleaned name whose index has a
    // code and market supplies it.
    if (m.industry.security.code.empty() && hasCodeAndMarket(m.security)) {
      auto memberships = listSecurityBlockMemberships(ctx, SecurityBlockMembershipsRequest{m.security}, query);
      if (!memberships) {
        // One failed lookup fails the whole call, with the security named in the error.
        return Error::Wrap("resolve canonical industry for " + m.security.market.String() + "/" + m.security.code,
                           memberships.error());
      }
      QUOTE_ASSIGN_OR_RETURN(const std::string wanted, cleanBlockName(m.industry.name));
      for (const SecurityBlockMembership& b : *memberships) {
        // An empty cleaned name can match nothing, so the loop is left at once, after the query
        // was already made.
        if (wanted.empty()) break;
        // A step per membership and its name's bytes, so a reply of many
        // memberships ends at the call's deadline.
        QUOTE_ASSIGN_OR_RETURN(const std::string name, cleanBlockName(b.block.name));
        if (name != wanted) continue;
        if (!b.index || !hasCodeAndMarket(b.index->security)) continue;
        // Another reply's security, copied into the mapping.
        QUOTE_TRY(budget::Text(b.index->security.code.size() + b.index->security.market.String().size()));
        m.industry.security = b.index->security;
        break;
      }
    }
    // Mappings whose industry still lacks a code or market are dropped, including those whose
    // lookup found nothing.
    if (hasCodeAndMarket(m.industry.security)) out.push_back(std::move(m));
  }
  return out;
}

Result<SecurityIndustryMapping> getSecurityIndustry(const Context& ctx, const SecurityRequest& req,
                                                    const HxFileQuery& query) {
  // A request for one security; since the list keeps only mappings with an industry, the first one
  // is returned, and an empty list gives "industry not found".
  auto mappings = listSecurityIndustryMappings(ctx, SecurityIndustryMappingsRequest{{req.security}}, query);
  if (!mappings) return mappings.error();
  for (SecurityIndustryMapping& m : *mappings) {
    if (hasCodeAndMarket(m.industry.security)) return std::move(m);
  }
  return Error::New("industry not found for " + std::string(TrimSpace(req.security.market.String())) + "/" +
                    std::string(TrimSpace(req.security.code)));
}

Result<PresentList<IndustryChild>> listIndustryChildren(const Context& ctx, const IndustryChildrenRequest& req,
                                                        const HxFileQuery& query) {
  // The industry's security must make a full code; that full code is what the request sends.
  auto full = fullSecurityCode(req.industry.security);
  if (!full) return full.error();
  QUOTE_TRY(checkSecurityValues("industry.security",
                                Security{std::string(TrimSpace(req.industry.security.code)),
                                         Market(normalizeMarketCode(req.industry.security.market.String()))}));
  auto text = protocol::buildRequestText(
      {{"id", kBlockServerReqID}, {"funcid", kFuncIndustryChildren}, {"code", *full}, {"industry", "details"}});
  if (!text) return text.error();
  auto reply = queryBlockServerText(ctx, *text, kLabelIndustryChildren, query);
  if (!reply) return reply.error();
  // Counted with the separators relationTokens splits at, before parseIndustryChildren builds
  // anything.
  QUOTE_TRY(countBlockServerPieces(*reply, ",;\n"));
  // Per token: its security, full code and the token itself.
  QUOTE_TRY(countBlockServerText(*reply, 3));
  QUOTE_ASSIGN_OR_RETURN(auto list, parseIndustryChildren(*reply));
  return list;
}

Result<PresentList<SecurityFuturesRelation>> listSecurityFuturesRelations(const Context& ctx,
                                                                          std::span<const Security> securities,
                                                                          const HxFileQuery& query) {
  auto codeList = buildIndustryNameCodeList(securities);
  if (!codeList) return codeList.error();
  for (size_t i = 0; i < securities.size(); ++i) {
    auto n = normalizeIndustryNameSecurity(securities[i]);
    if (n) QUOTE_TRY(checkSecurityValues("securities[" + std::to_string(i) + "]", *n));
  }
  auto text =
      protocol::buildRequestText({{"id", kBlockServerReqID}, {"funcid", kFuncFuturesLinked}, {"codelist", *codeList}});
  if (!text) return text.error();
  auto reply = queryBlockServerText(ctx, *text, kLabelFuturesLinked, query);
  if (!reply) return reply.error();
  // The same separators parseSecurityFuturesRelations splits at.
  QUOTE_TRY(countBlockServerPieces(*reply, "\n;"));
  // Per record: its security and full code from the first piece, the link
  // and the record itself.
  QUOTE_TRY(countBlockServerText(*reply, 3));
  QUOTE_ASSIGN_OR_RETURN(auto list, parseSecurityFuturesRelations(*reply));
  return list;
}

Result<PresentList<FuturesRelatedSecurity>> listFuturesRelatedSecurities(const Context& ctx,
                                                                         const HxFileQuery& query) {
  // Takes no input: the block name is fixed, so the request text is the same on every call.
  auto text = protocol::buildRequestText(
      {{"id", kBlockServerReqID}, {"funcid", kFuncFuturesLinkBlock}, {"blockname", kFuturesLinkBlockName}});
  if (!text) return text.error();
  auto reply = queryBlockServerText(ctx, *text, kLabelFuturesLinkBlock, query);
  if (!reply) return reply.error();
  // Items are separated by commas inside groups, so commas are counted as separators too.
  QUOTE_TRY(countBlockServerPieces(*reply, ",;\n"));
  QUOTE_TRY(countBlockContentText(*reply));
  QUOTE_ASSIGN_OR_RETURN(auto list, parseBlockContent(*reply));
  return list;
}

Result<PresentList<SecurityAHRelation>> listSecurityAHRelations(const Context& ctx,
                                                                const SecurityAHRelationsRequest& req,
                                                                const HxFileQuery& query) {
  // Code and market are both required; the market is normalised before the check and the request.
  std::string_view code = TrimSpace(req.security.code);
  if (code.empty()) return Error::New("AH relative security code is required");
  std::string market = normalizeMarketCode(req.security.market.String());
  if (market.empty()) return Error::New("AH relative security market is required");
  QUOTE_TRY(checkSecurityValues("security", Security{std::string(code), Market(market)}));
  auto text = protocol::buildRequestText(
      {{"id", kBlockServerReqID}, {"funcid", kFuncAHRelations}, {"market", market}, {"code", code}});
  if (!text) return text.error();
  auto reply = queryBlockServerText(ctx, *text, kLabelAHRelations, query);
  if (!reply) return reply.error();
  QUOTE_TRY(countBlockServerPieces(*reply, ",;\n"));
  // The block content's text, and its full codes once more; or per token
  // its security, full code and the token itself.
  QUOTE_TRY(countBlockContentText(*reply));
  QUOTE_TRY(countBlockServerText(*reply, 3));
  QUOTE_ASSIGN_OR_RETURN(auto list, parseSecurityAHRelations(*reply));
  return list;
}

// ---- quote::Client ----

Result<PresentList<SecurityIndustryMapping>> Client::ListSecurityIndustryMappings(
    const Context& ctx, const SecurityIndustryMappingsRequest& req) {
  // Each Client method runs the matching function above with hxFileRoad() as the query.
  return listSecurityIndustryMappings(ctx, req, hxFileRoad());
}

Result<SecurityIndustryMapping> Client::GetSecurityIndustry(const Context& ctx, const SecurityRequest& req) {
  return getSecurityIndustry(ctx, req, hxFileRoad());
}

Result<PresentList<IndustryChild>> Client::ListIndustryChildren(const Context& ctx,
                                                                const IndustryChildrenRequest& req) {
  return listIndustryChildren(ctx, req, hxFileRoad());
}

Result<PresentList<SecurityFuturesRelation>> Client::ListSecurityFuturesRelations(
    const Context& ctx, const std::vector<Security>& securities) {
  return listSecurityFuturesRelations(ctx, securities, hxFileRoad());
}

Result<PresentList<FuturesRelatedSecurity>> Client::ListFuturesRelatedSecurities(const Context& ctx) {
  return listFuturesRelatedSecurities(ctx, hxFileRoad());
}

Result<PresentList<SecurityAHRelation>> Client::ListSecurityAHRelations(const Context& ctx,
                                                                        const SecurityAHRelationsRequest& req) {
  return listSecurityAHRelations(ctx, req, hxFileRoad());
}

}  // namespace quote

namespace quote::json {

// Each decoder pairs a JSON key with the member it fills and leaves the reading to DecodeObject.
Status DecodeValue(const RawValue& v, Industry& out) {
  static constexpr std::array<Field<Industry>, 2> kFields = {F<&Industry::security>("security"),
                                                             F<&Industry::name>("name")};
  return DecodeObject(v, out, kFields);
}

Status DecodeValue(const RawValue& v, SecurityIndustryMappingsRequest& out) {
  static constexpr std::array<Field<SecurityIndustryMappingsRequest>, 1> kFields = {
      F<&SecurityIndustryMappingsRequest::securities>("securities")};
  return DecodeObject(v, out, kFields);
}

Status DecodeValue(const RawValue& v, SecurityRequest& out) {
  static constexpr std::array<Field<SecurityRequest>, 1> kFields = {F<&SecurityRequest::security>("security")};
  return DecodeObject(v, out, kFields);
}

// Reads only the "industry" key; listIndustryChildren uses only its security.
Status DecodeValue(const RawValue& v, IndustryChildrenRequest& out) {
  static constexpr std::array<Field<IndustryChildrenRequest>, 1> kFields = {
      F<&IndustryChildrenRequest::industry>("industry")};
  return DecodeObject(v, out, kFields);
}

Status DecodeValue(const RawValue& v, SecurityAHRelationsRequest& out) {
  static constexpr std::array<Field<SecurityAHRelationsRequest>, 1> kFields = {
      F<&SecurityAHRelationsRequest::security>("security")};
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
