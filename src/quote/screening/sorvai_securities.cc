/*
 * Turns a free-text screening question into securities by one of two routes. When markets are
 * given, an "id=1601" request text goes through the hx query road and the reply's market/codelist
 * items are split into securities. Otherwise an HTTP GET goes to the pool select endpoint, and
 * PoolWalker collects securities from anywhere in the JSON tree, dropping repeats. A separate path
 * sends the question to a parsing endpoint and turns the tokens of its reply into matches. Each
 * parsing step charges the budget (steps, bytes, records, text) before it builds anything, and
 * QUOTE_TRY returns the first failed charge as the call's error. The Write methods leave out empty
 * optional fields.
 */
#include "quote/screening/sorvai_securities.h"

#include <array>
#include <map>
#include <unordered_set>

#include "internal/protocol/request_text.h"
#include "internal/support/budget.h"
#include "internal/support/endpoints.h"
#include "internal/support/json_writer.h"
#include "internal/support/text.h"
#include "internal/support/url.h"
#include "quote/core/client.h"
#include "quote/model/security.h"
#include "quote/screening/sorvai_fields.h"

namespace quote {

namespace {

// The "num" asked of the pool endpoint when the request's limit is zero or negative.
constexpr int64_t kPoolDefaultSize = 7000;
// The "num" put in the parsed-securities URL when the limit is zero or negative.
constexpr int64_t kParsedDefaultNum = 600;
// Sent instead when no requested market survives normalisation, including when none were
// requested.
constexpr std::array<std::string_view, 4> kDefaultSelectedMarkets{"USHA", "USZA", "USHT", "USZP"};

// Always writes an array, so an empty list comes out as [] rather than the key being left out.
void writeMatches(JsonWriter& w, const std::vector<SorvaiSecurityMatch>& items) {
  w.BeginArray();
  for (const auto& m : items) m.Write(w);
  w.EndArray();
}

}  // namespace

// ---- records ----

void SorvaiSecurityMatch::Write(JsonWriter& w) const {
  // The security is always written; the two source texts only when non-empty.
  w.BeginObject();
  w.Key("security");
  security.Write(w);
  if (!source_market_id.empty()) {
    w.Key("source_market_id");
    w.String(source_market_id);
  }
  if (!source_key.empty()) {
    w.Key("source_key");
    w.String(source_key);
  }
  w.EndObject();
}

// "query", "total" and "items" are always written. On the pool route status_code is a number
// rendered as text, so "0" is written rather than left out.
void SorvaiSecuritiesResult::Write(JsonWriter& w) const {
  w.BeginObject();
  w.Key("query");
  w.String(query);
  if (!markets.empty()) {
    w.Key("markets");
    w.BeginArray();
    for (const auto& m : markets) w.String(m.String());
    w.EndArray();
  }
  if (!status_code.empty()) {
    w.Key("status_code");
    w.String(status_code);
  }
  if (!status_message.empty()) {
    w.Key("status_message");
    w.String(status_message);
  }
  w.Key("total");
  w.Int(total);
  w.Key("items");
  writeMatches(w, items);
  if (!chunks_info.empty()) {
    w.Key("chunks_info");
    w.BeginArray();
    for (const auto& c : chunks_info) w.String(c);
    w.EndArray();
  }
  w.EndObject();
}

void ResolvedSorvaiSecuritiesResult::Write(JsonWriter& w) const {
  w.BeginObject();
  // The four optional texts are always written in this order, and each empty one is left out, so
  // an empty query gives no "query" key here.
  for (auto [key, value] : {std::pair<std::string_view, const std::string*>{"query", &query},
                            {"source_url", &source_url},
                            {"errorcode", &errorcode},
                            {"errormsg", &errormsg}}) {
    if (value->empty()) continue;
    w.Key(key);
    w.String(*value);
  }
  w.Key("items");
  writeMatches(w, items);
  w.EndObject();
}

namespace {

// The securities' texts were counted where they were read, so they move into
// the match rather than being copied again.
SorvaiSecurityMatch matchOf(SorvaiSecurity&& s) {
  // Fields move out of s, which is left emptied: code and market into the Security, then market_id
  // as the source market id, then the source key.
  return {Security{std::move(s.code), std::move(s.market)}, std::move(s.market_id), std::move(s.source_key)};
}

// Items of a result: the first `limit` securities (all when limit <= 0), those
// without code or market left out.
Result<std::vector<SorvaiSecurityMatch>> matchesOf(std::vector<SorvaiSecurity>&& securities, int64_t limit) {
  // Example: with 10 securities, a limit of 3 gives n = 3, and a limit of 0 or -1 keeps all 10.
  size_t n = securities.size();
  // Skipped entries still count toward n, so fewer than limit items can come back.
  if (limit > 0 && static_cast<uint64_t>(limit) < n) n = static_cast<size_t>(limit);
  std::vector<SorvaiSecurityMatch> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // Charged for every entry looked at, kept or skipped.
    QUOTE_TRY(budget::Step());
    SorvaiSecurity& s = securities[i];
    if (s.code.empty() || s.market.empty()) continue;
    out.push_back(matchOf(std::move(s)));
  }
  return out;
}

// ---- the security pool walk ----

// An object's market is inherited by everything under it: it is read and
// normalised once, where the object names it, and what the members inherit is
// that outcome, never a copy of the text or a fresh look at it per item.
class PoolWalker {
 public:
  // Scalars are split into tokens in the inherited market, and null adds nothing.
  Status walk(const JsonValue& v, const SorvaiDefaultMarket& market) {
    QUOTE_TRY(budget::Step());
    switch (v.kind()) {
      case JsonValue::Kind::kNull: return {};
      case JsonValue::Kind::kString: return tokens(*v.AsString(), market);
      case JsonValue::Kind::kNumber:
      case JsonValue::Kind::kBool: return tokens(sorvaiStringValue(v), market);
      case JsonValue::Kind::kArray:
        // Depth is capped by the parser, so the recursion is bounded.
        for (const auto& e : *v.AsArray()) QUOTE_TRY(walk(e, market));
        return {};
      case JsonValue::Kind::kObject: {
        // A market named by this object replaces the inherited one for the object and everything
        // under it, and it is normalised only once here.
        std::optional<SorvaiDefaultMarket> named;
        if (std::string text = sorvaiSecurityMarketFromMap(v); !text.empty()) {
          QUOTE_TRY(budget::StepBytes(text.size()));
          named = sorvaiDefaultMarket(text);
        }
        const SorvaiDefaultMarket& own = named ? *named : market;
        // The object itself may be a security, in its own or inherited market, besides holding
        // lists of them.
        if (auto s = sorvaiSecurityFromMapInMarket(v, own)) {
          // A security made from an object's members is one of the reply's records.
          QUOTE_TRY(budget::Records(1));
          QUOTE_TRY(add(std::move(*s)));
        }
        // The first member with a non-empty text is the code list. A list or
        // an object there has a text of its own, so the search stops at it,
        // but it is not split: rendering it would only read garbage (a list
        // under "stock_list" is walked below).
        for (std::string_view name : {"codelist", "code_list", "stocklist", "stock_list"}) {
          const JsonValue* m = v.Find(name);
          if (m == nullptr) continue;
          if (m->AsArray() != nullptr || m->AsObject() != nullptr) break;
          if (std::string list = sorvaiStringValue(*m); !list.empty()) {
            QUOTE_TRY(budget::StepBytes(list.size()));
            QUOTE_TRY(tokens(list, own));
            break;
          }
        }
        // Every member present is walked, in this order. A security reached through several
        // members is kept once, because add drops repeats.
        for (std::string_view name : {"codes", "securities", "security_list", "stocks", "stock_list", "result", "data",
                                      "list", "item", "items"}) {
          if (const JsonValue* m = v.Find(name)) QUOTE_TRY(walk(*m, own));
        }
        return {};
      }
    }
    return {};
  }

  // Leaves the walker empty, so it is called once, after walk.
  std::vector<SorvaiSecurity> take() { return std::move(out_); }

 private:
  // The split counts every token toward the reply's records.
  Status tokens(std::string_view text, const SorvaiDefaultMarket& market) {
    // A split failure stops the whole walk. Tokens that do not parse as a security in this market
    // are skipped.
    QUOTE_ASSIGN_OR_RETURN(std::vector<std::string> pieces, splitSorvaiParsedSecurityToken(text));
    for (const auto& token : pieces) {
      QUOTE_TRY(budget::StepBytes(token.size()));
      if (auto s = parseSorvaiSecurityTokenInMarket(token, market)) QUOTE_TRY(add(std::move(*s)));
    }
    return {};
  }
  // A security that is kept counts its texts; the key made to find repeats
  // is a pass over them.
  Status add(SorvaiSecurity s) {
    // Example: market "USHA" and code "X" give the full code "USHAX" when the reply had none.
    if (s.full_code.empty() && !s.market.empty() && !s.code.empty()) s.full_code = s.market.String() + s.code;
    // Without a full code the key is "market:code", so a security missing its market keys as ":X",
    // and one missing both keys as ":", which is dropped.
    std::string key = !s.full_code.empty() ? s.full_code : s.market.String() + ":" + s.code;
    QUOTE_TRY(budget::StepBytes(key.size()));
    if (key.empty() || key == ":") return {};
    // The first occurrence wins, and later repeats are dropped even if they carry more fields.
    if (seen_.contains(key)) return {};
    // Text is counted only for securities that are kept.
    QUOTE_TRY(countSorvaiSecurityText(s));
    seen_.insert(std::move(key));
    out_.push_back(std::move(s));
    return {};
  }

  std::vector<SorvaiSecurity> out_;
  std::unordered_set<std::string> seen_;
};

// The names are tried in order. Callers treat 0 as no total found.
int64_t poolTotalIn(const JsonValue& obj) {
  return firstSorvaiInt(obj, {"total", "count", "total_num", "totalNum", "num"});
}

}  // namespace

// The walk starts with no market, so a security gets its market only from an enclosing object that
// names one or from its own token.
Result<std::vector<SorvaiSecurity>> sorvaiSecurityPoolSecurities(const JsonValue& reply) {
  PoolWalker w;
  QUOTE_TRY(w.walk(reply, SorvaiDefaultMarket{}));
  return w.take();
}

// The URL is parsed only as a check: on success it is returned unchanged, and a parse failure
// becomes the error.
Result<std::string> buildSorvaiHTTPQueryURLWithBase(std::string_view question, int64_t size, std::string_view base) {
  std::multimap<std::string, std::string> q{{"num", std::to_string(size)}, {"query", std::string(TrimSpace(question))}};
  std::string url = std::string(base) + "/d/platform/dynamicplate/stocks/self/v3/select?" + EncodeQuery(q);
  auto parsed = ParseURL(url);
  if (!parsed) return parsed.error();
  return url;
}

Result<SorvaiSecurityPool> parseSorvaiSecurityPoolResponse(std::string_view question, std::string_view body) {
  auto v = decodeSorvaiReply(body, "empty sorvai security pool response");
  if (!v) return v.error();
  SorvaiSecurityPool pool;
  // Charged before the trimmed question is copied into the pool.
  QUOTE_TRY(budget::Text(TrimSpace(question).size()));
  pool.condition = std::string(TrimSpace(question));
  if (v->AsObject() != nullptr) {
    const JsonValue& obj = *v;
    // Status fields are read only from an object reply; an array reply keeps the defaults.
    pool.status_code = firstSorvaiInt(obj, {"status_code", "statusCode", "errorcode", "errcode", "err_code"});
    pool.status_message =
        firstSorvaiText(obj, {"status_msg", "statusMsg", "errormsg", "errmsg", "err_msg", "message", "msg"});
    QUOTE_TRY(budget::Text(pool.status_message.size()));
    pool.total = poolTotalIn(obj);
    // Example: with no top-level total but data.total = 40, 40 is used. The search stops at the
    // first non-zero value, so a total under "result" is read only when "data" gave none.
    for (std::string_view inner : {"data", "result"}) {
      if (pool.total != 0) break;
      if (const JsonValue* m = obj.Find(inner); m != nullptr && m->AsObject() != nullptr) pool.total = poolTotalIn(*m);
    }
  }
  // Securities are walked from the whole reply whatever its shape, so an array reply still yields
  // them.
  QUOTE_ASSIGN_OR_RETURN(pool.securities, sorvaiSecurityPoolSecurities(*v));
  // Without a total the count of kept, de-duplicated securities stands in for it, so total can
  // still exceed the items a limit returns.
  if (pool.total == 0) pool.total = static_cast<int64_t>(pool.securities.size());
  return pool;
}

Result<std::vector<Market>> normalizeSorvaiSelectedMarkets(const std::vector<Market>& markets) {
  std::vector<Market> out;
  // Repeats are looked up, not searched for: a request of many markets is
  // one pass over them, and the pass looks at the deadline as it goes.
  std::unordered_set<std::string> seen;
  for (const auto& m : markets) {
    QUOTE_TRY(budget::StepBytes(m.String().size()));
    std::string code = normalizeSorvaiSecurityMarket(m.String()).market;
    // insert(...).second is false on a repeat. Markets that normalise to empty are dropped too.
    if (code.empty() || !seen.insert(code).second) continue;
    out.emplace_back(std::move(code));
  }
  if (out.empty()) {
    for (std::string_view d : kDefaultSelectedMarkets) out.emplace_back(d);
  }
  return out;
}

Result<std::string> buildSorvaiSelectedSecuritiesReq(std::string_view question, const std::vector<Market>& markets) {
  std::string_view q = TrimSpace(question);
  if (q.empty()) return Error::New("empty sorvai query");
  // The question goes into a request text unescaped: separators would add keys.
  QUOTE_TRY(protocol::checkRequestTextValue("query", q));
  QUOTE_ASSIGN_OR_RETURN(std::vector<Market> normalized, normalizeSorvaiSelectedMarkets(markets));
  std::string joined;
  for (const auto& m : normalized) {
    if (!joined.empty()) joined += ',';
    joined += m.String();
  }
  // Market names are also placed into the text unescaped, so the joined list is checked as well.
  QUOTE_TRY(protocol::checkRequestTextValue("markets", joined));
  // Example: question "pe<10" with markets USHA, USZA gives
  // "id=1601&market=USHA,USZA&querykey=pe<10".
  return "id=1601&market=" + joined + "&querykey=" + std::string(q);
}

Result<SorvaiSelectedSecuritiesResult> parseSorvaiSelectedSecuritiesResponse(std::string_view body) {
  auto v = decodeSorvaiReply(body, "empty sorvai selected securities response");
  if (!v) return v.error();
  if (v->AsObject() == nullptr) return Error::New("sorvai selected securities response is not a JSON object");
  SorvaiSelectedSecuritiesResult r;
  // A missing member reads as empty text.
  auto text = [&](std::string_view name) {
    const JsonValue* m = v->Find(name);
    return m != nullptr ? sorvaiStringValue(*m) : std::string();
  };
  r.errorcode = text("errorcode");
  r.errormsg = text("errormsg");
  QUOTE_TRY(budget::Text(r.errorcode.size() + r.errormsg.size()));
  if (const JsonValue* c = v->Find("chunks_info")) {
    QUOTE_ASSIGN_OR_RETURN(r.chunks_info, sorvaiStringList(*c));
  }
  const JsonValue* result = v->Find("result");
  // A reply without "result" gives no securities and is not an error. A non-zero errorcode is
  // turned into an error only by the caller.
  if (result == nullptr) return r;
  QUOTE_ASSIGN_OR_RETURN(std::vector<const JsonValue*> items, sorvaiMapItems(*result));
  for (const JsonValue* item : items) {
    QUOTE_TRY(budget::Step());
    // The item's market is normalised once for all of its codes.
    const JsonValue* market = item->Find("market");
    const std::string marketText = market != nullptr ? sorvaiStringValue(*market) : std::string();
    QUOTE_TRY(budget::StepBytes(marketText.size()));
    SorvaiMarket m = normalizeSorvaiSecurityMarket(marketText);
    // An item whose market normalises to empty is skipped along with all its codes.
    if (m.market.empty()) continue;
    const JsonValue* list = item->Find("codelist");
    const std::string codes = list != nullptr ? sorvaiStringValue(*list) : std::string();
    size_t start = 0;
    // With `<=`, the piece after the last comma is also read. Example: "a,,b," yields "a", "",
    // "b", "" and keeps only a and b. An empty list runs once and yields nothing.
    while (start <= codes.size()) {
      size_t comma = codes.find(',', start);
      if (comma == std::string::npos) comma = codes.size();
      QUOTE_TRY(budget::StepBytes(comma - start));
      std::string code(TrimSpace(std::string_view(codes).substr(start, comma - start)));
      start = comma + 1;
      if (code.empty()) continue;
      // Every code of every market's list is one of the reply's records, and
      // the market's text goes into each of them (code, market, full code,
      // key), counted before they are built.
      QUOTE_TRY(budget::Records(1));
      // Code c and market m are stored as code (c), market (m), full code (m+c) and key (m+":"+c),
      // which is 3m+3c+1 bytes, plus the market id's copy.
      QUOTE_TRY(budget::Text(3 * (m.market.size() + code.size()) + 1 + m.market_id.size()));
      SorvaiSecurity s;
      s.full_code = m.market + code;
      s.source_key = m.market + ":" + code;
      s.code = std::move(code);
      s.market_id = m.market_id;
      s.market = Market(m.market);
      r.securities.push_back(std::move(s));
    }
  }
  return r;
}

namespace {

// The request is built before anything is sent, so an empty or badly formed question fails without
// a query.
Result<SorvaiSelectedSecuritiesResult> getSorvaiSelectedSecurities(const Context& ctx, std::string_view question,
                                                                   const std::vector<Market>& markets,
                                                                   const SorvaiHxQuery& hx) {
  auto text = buildSorvaiSelectedSecuritiesReq(question, markets);
  if (!text) return text.error();
  auto body = querySorvaiExtBytesContext(ctx, *text, hx);
  if (!body) return body.error();
  auto r = parseSorvaiSelectedSecuritiesResponse(*body);
  if (!r) return r.error();
  // The request's question and markets go into the result too.
  QUOTE_TRY(budget::Text(TrimSpace(question).size()));
  r->query = std::string(TrimSpace(question));
  // Normalised again, with the same outcome the request used, so the result reports the markets
  // actually sent.
  QUOTE_ASSIGN_OR_RETURN(r->markets, normalizeSorvaiSelectedMarkets(markets));
  for (const Market& m : r->markets) QUOTE_TRY(budget::Text(m.String().size()));
  // Only an empty errorcode or "0" counts as success. The error is raised after parsing, and the
  // parsed result is dropped.
  if (!r->errorcode.empty() && r->errorcode != "0") {
    return Error::New("sorvai selected securities status " + r->errorcode + ": " + r->errormsg);
  }
  return r;
}

Result<SorvaiSecurityPool> getSorvaiSecurityPool(const Context& ctx, std::string_view question, int64_t limit,
                                                 const SorvaiHttpGet& get) {
  // A non-positive limit asks for kPoolDefaultSize securities; matchesOf then returns all of them.
  const int64_t size = limit > 0 ? limit : kPoolDefaultSize;
  auto url = buildSorvaiHTTPQueryURLWithBase(question, size, httpHostBase(HttpHost::kGatewayTLS));
  if (!url) return url.error();
  // The GET is given an empty third argument.
  auto body = get(ctx, *url, {});
  if (!body) return body.error();
  return parseSorvaiSecurityPoolResponse(question, *body);
}

}  // namespace

Result<SorvaiSecuritiesResult> querySorvaiSecurities(const Context& ctx, const SorvaiSecuritiesRequest& req,
                                                     const SorvaiHttpGet& get, const SorvaiHxQuery& hx) {
  std::string_view q = TrimSpace(req.query);
  if (q.empty()) return Error::New("empty sorvai query");
  SorvaiSecuritiesResult out;
  // Any requested market selects the hx route, and the pool route is used only when none are
  // given.
  if (!req.markets.empty()) {
    auto r = getSorvaiSelectedSecurities(ctx, q, req.markets, hx);
    if (!r) return r.error();
    out.query = std::move(r->query);
    out.markets = std::move(r->markets);
    out.status_code = std::move(r->errorcode);
    out.status_message = std::move(r->errormsg);
    // total counts every parsed security, and only items is cut to the limit.
    out.total = static_cast<int64_t>(r->securities.size());
    QUOTE_ASSIGN_OR_RETURN(out.items, matchesOf(std::move(r->securities), req.limit));
    out.chunks_info = std::move(r->chunks_info);
    return out;
  }
  // The trimmed question is passed on, so the pool's condition is the trimmed text.
  auto pool = getSorvaiSecurityPool(ctx, q, req.limit, get);
  if (!pool) return pool.error();
  out.query = std::move(pool->condition);
  // The pool's integer status is rendered as text, so success appears as "0".
  out.status_code = std::to_string(pool->status_code);
  out.status_message = std::move(pool->status_message);
  out.total = pool->total;
  QUOTE_ASSIGN_OR_RETURN(out.items, matchesOf(std::move(pool->securities), req.limit));
  return out;
}

Result<SorvaiSecuritiesResult> querySorvaiSecuritiesMethod(const Context& ctx, const SorvaiSecuritiesRequest& req,
                                                           const SorvaiHttpGet& get, const SorvaiHxQuery& hx) {
  if (!req.markets.empty()) {
    // Only a failure of this call matters here; it stops the query, wrapped with the "prepare"
    // context.
    auto fields = getSorvaiExpressionFields(ctx, req.query, get);
    if (!fields) return Error::Wrap("prepare sorvai selected query", fields.error());
  }
  return querySorvaiSecurities(ctx, req, get, hx);
}

// ---- question parsing ----

Result<std::string> buildSorvaiParsedSecuritiesURL(std::string_view question, int64_t limit,
                                                   std::string_view stockSuffix) {
  std::string_view q = TrimSpace(question);
  if (q.empty()) return Error::New("empty sorvai query");
  std::string suffix(TrimSpace(stockSuffix));
  // An empty or all-space suffix becomes "number".
  if (suffix.empty()) suffix = "number";
  std::multimap<std::string, std::string> query{
      {"num", std::to_string(limit > 0 ? limit : kParsedDefaultNum)},
      {"query", std::string(q)},
      {"stock_suffix", suffix},
  };
  // The limit falls back to kParsedDefaultNum; the URL is then parsed as a check, the same way the
  // pool URL is.
  std::string url = httpHostBase(HttpHost::kHotEvent) + "/i/index/index/app/19/?" + EncodeQuery(query);
  auto parsed = ParseURL(url);
  if (!parsed) return parsed.error();
  return url;
}

namespace {

// Appends the tokens of v to out; the split counts each token as a record,
// and a token made from an object's members counts here.
Status appendParsedSecurityTokens(const JsonValue& v, std::vector<std::string>& out) {
  // One budget step is charged per value visited, at every depth.
  QUOTE_TRY(budget::Step());
  auto split = [&](std::string_view text) -> Status {
    QUOTE_ASSIGN_OR_RETURN(std::vector<std::string> pieces, splitSorvaiParsedSecurityToken(text));
    for (auto& t : pieces) out.push_back(std::move(t));
    return {};
  };
  switch (v.kind()) {
    case JsonValue::Kind::kNull: return {};
    case JsonValue::Kind::kString: return split(*v.AsString());
    case JsonValue::Kind::kNumber:
    case JsonValue::Kind::kBool: return split(sorvaiStringValue(v));
    case JsonValue::Kind::kArray:
      // Depth is capped by the parser, so the recursion is bounded.
      for (const auto& e : *v.AsArray()) QUOTE_TRY(appendParsedSecurityTokens(e, out));
      return {};
    case JsonValue::Kind::kObject: {
      // The first of these members that is present is followed and the rest of the object is
      // ignored, so a null there gives no tokens.
      for (std::string_view name : {"data", "codes", "list", "result"}) {
        if (const JsonValue* m = v.Find(name)) return appendParsedSecurityTokens(*m, out);
      }
      const JsonValue* codeV = v.Find("code");
      std::string code = codeV != nullptr ? sorvaiStringValue(*codeV) : std::string();
      std::string market = firstSorvaiText(v, {"market", "market_id", "marketID"});
      // Example: code "A1" and market "M" make the token "A1.M". Both must be non-empty, or the
      // object's text is split instead.
      if (!code.empty() && !market.empty()) {
        QUOTE_TRY(budget::Records(1));
        QUOTE_TRY(budget::StepBytes(code.size() + market.size()));
        out.push_back(code + "." + market);
        return {};
      }
      // An object with neither a list member nor a code and market pair is rendered as text and
      // split.
      return split(sorvaiStringValue(v));
    }
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> sorvaiParsedSecurityTokens(const JsonValue& v) {
  std::vector<std::string> out;
  // A failure anywhere in the tree discards any tokens gathered before it.
  QUOTE_TRY(appendParsedSecurityTokens(v, out));
  return out;
}

Result<SorvaiParsedSecurities> parseSorvaiParsedSecuritiesResponse(std::string_view question, std::string_view body) {
  auto v = decodeSorvaiReply(body, "empty sorvai parsed securities response");
  if (!v) return v.error();
  if (v->AsObject() == nullptr) return Error::New("sorvai parsed securities response is not a JSON object");
  SorvaiParsedSecurities out;
  ResolvedSorvaiSecuritiesResult& r = out.result;
  r.query = std::string(TrimSpace(question));
  // firstSorvaiText tries each listed name in order; errormsg falls back to errmsg, then msg.
  r.errorcode = firstSorvaiText(*v, {"errorcode"});
  r.errormsg = firstSorvaiText(*v, {"errormsg", "errmsg", "msg"});
  QUOTE_TRY(budget::Text(r.query.size() + r.errorcode.size() + r.errormsg.size()));
  if (const JsonValue* result = v->Find("result")) {
    QUOTE_ASSIGN_OR_RETURN(std::vector<std::string> tokens, sorvaiParsedSecurityTokens(*result));
    for (const auto& token : tokens) {
      QUOTE_TRY(budget::StepBytes(token.size()));
      // Tokens that parseSorvaiOldIDSecurity rejects are skipped, and only accepted ones are
      // counted.
      if (auto s = parseSorvaiOldIDSecurity(token)) {
        QUOTE_TRY(countSorvaiSecurityText(*s));
        r.items.push_back(matchOf(std::move(*s)));
      }
    }
  }
  // The status error is stored beside the result rather than returned, so the parsed items reach
  // the caller, which decides.
  if (!r.errorcode.empty() && r.errorcode != "0") {
    out.status = Error::New("sorvai parsed securities status " + r.errorcode + ": " + r.errormsg);
  }
  return out;
}

Result<SorvaiParsedSecurities> resolveSorvaiSecurities(const Context& ctx, const ResolveSorvaiSecuritiesRequest& req,
                                                       const SorvaiHttpGet& get) {
  auto url = buildSorvaiParsedSecuritiesURL(req.query, req.limit, req.stock_suffix);
  if (!url) return url.error();
  auto body = get(ctx, *url, {});
  if (!body) return body.error();
  auto parsed = parseSorvaiParsedSecuritiesResponse(req.query, *body);
  if (!parsed) return parsed.error();
  // The URL is kept as source_url only after a successful parse.
  QUOTE_TRY(budget::Text(url->size()));
  parsed->result.source_url = std::move(*url);
  return parsed;
}

// ---- Client members ----

Result<SorvaiSecuritiesResult> Client::QuerySorvaiSecurities(const Context& ctx, const SorvaiSecuritiesRequest& req) {
  // Binds the HTTP GET road and the hx file road into the query.
  return querySorvaiSecuritiesMethod(ctx, req, httpGetRoad(), hxFileRoad());
}

Result<ResolvedSorvaiSecuritiesResult> Client::ResolveSorvaiSecurities(const Context& ctx,
                                                                       const ResolveSorvaiSecuritiesRequest& req) {
  QUOTE_ASSIGN_OR_RETURN(SorvaiParsedSecurities r, resolveSorvaiSecurities(ctx, req, httpGetRoad()));
  // A non-zero reply status becomes this method's error, and the parsed items are dropped.
  if (!r.status) return r.status.error();
  return std::move(r.result);
}

}  // namespace quote

namespace quote::json {

// Only query, markets and limit are read from the JSON object, each under its own name.
Status DecodeValue(const RawValue& v, SorvaiSecuritiesRequest& out) {
  static constexpr auto kFields = std::to_array<Field<SorvaiSecuritiesRequest>>({
      F<&SorvaiSecuritiesRequest::query>("query"),
      F<&SorvaiSecuritiesRequest::markets>("markets"),
      F<&SorvaiSecuritiesRequest::limit>("limit"),
  });
  return DecodeObject(v, out, kFields);
}

// Only query, limit and stock_suffix are read from the JSON object.
Status DecodeValue(const RawValue& v, ResolveSorvaiSecuritiesRequest& out) {
  static constexpr auto kFields = std::to_array<Field<ResolveSorvaiSecuritiesRequest>>({
      F<&ResolveSorvaiSecuritiesRequest::query>("query"),
      F<&ResolveSorvaiSecuritiesRequest::limit>("limit"),
      F<&ResolveSorvaiSecuritiesRequest::stock_suffix>("stock_suffix"),
  });
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
