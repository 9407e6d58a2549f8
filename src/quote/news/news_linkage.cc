/*
 * Fetches the consultation news that the AI host serves for one commodity index and turns the
 * reply, whose shape is not fixed, into news items with their linked securities.
 * buildCommodityStockLinkageNewsURL makes the address, the injected get fetches it, and
 * parseCommodityStockLinkageNewsResponse decodes the body, takes status texts from the top object
 * and hands the whole tree to ItemWalker. ItemWalker visits every array and every object under a
 * set of container names, reads each object as a candidate item, drops repeats by itemKey and runs
 * a SecurityWalker over the item's security member. Every step, record and byte of kept text is
 * drawn from the budget first, so a failed draw ends the whole parse.
 */
#include "quote/news/news_linkage.h"

#include <array>
#include <map>
#include <unordered_set>

#include "internal/support/budget.h"
#include "internal/support/endpoints.h"
#include "internal/support/json_out.h"
#include "internal/support/json_writer.h"
#include "internal/support/text.h"
#include "internal/support/time.h"
#include "internal/support/url.h"
#include "quote/core/client.h"
#include "quote/news/news_dates.h"

namespace quote {

namespace {

// Writes each key with its text in the order given and skips any whose text is empty, so callers
// list only the members that are omitted when empty. Each pointer is dereferenced, so it must
// point at a live string.
void writeTexts(JsonWriter& w, std::initializer_list<std::pair<std::string_view, const std::string*>> members) {
  for (auto [key, value] : members) {
    if (value->empty()) continue;
    w.Key(key);
    w.String(*value);
  }
}

}  // namespace

// ---- records ----

void CommodityIndex::Write(JsonWriter& w) const {
  w.BeginObject();
  w.Key("id");
  w.String(id);
  writeTexts(w, {{"name", &name}});
  w.EndObject();
}

void SorvaiInformationSecurity::Write(JsonWriter& w) const {
  w.BeginObject();
  writeTexts(w, {{"code", &code}, {"market", &market.String()}, {"name", &name}});
  w.EndObject();
}

void SorvaiInformationItem::Write(JsonWriter& w) const {
  w.BeginObject();
  writeTexts(w, {{"id", &id},
                 {"title", &title},
                 {"summary", &summary},
                 {"url", &url},
                 {"source", &source},
                 {"author", &author},
                 {"time", &time}});
  // Written even when no time text was found, unlike every text member.
  w.Key("time_at");
  w.TimeValue(time_at);
  writeTexts(w, {{"kind", &kind}, {"code", &code}, {"market", &market.String()}});
  if (!securities.empty()) {
    w.Key("securities");
    w.BeginArray();
    for (const auto& s : securities) s.Write(w);
    w.EndArray();
  }
  w.EndObject();
}

void CommodityStockLinkageNewsResult::Write(JsonWriter& w) const {
  w.BeginObject();
  w.Key("commodity_index");
  commodity_index.Write(w);
  // The three texts are set only by the fetch path, so a record built elsewhere may write none of
  // them.
  writeTexts(w, {{"source_url", &source_url}, {"status_code", &status_code}, {"status_message", &status_message}});
  w.Key("items");
  writeJsonValue(w, items);
  w.EndObject();
}

// ---- request builders ----

Result<std::string> buildCommodityStockLinkageNewsURL(std::string_view indexID) {
  // Surrounding spaces are dropped first, so an id of only spaces fails like an empty one, and "
  // 123 " is sent as indexid=123.
  std::string_view id = TrimSpace(indexID);
  if (id.empty()) return Error::New("empty commodity stock linkage index id");
  return httpHostBase(HttpHost::kAI) + "/commodity/stocklinkage/info/getconsultation?" +
         EncodeQuery({{"indexid", std::string(id)}});
}

// ---- reply parsers ----

namespace {

// Member names that may hold a code, in the order they are passed to firstSorvaiText. Both item
// reading and security reading use them.
constexpr std::array<std::string_view, 6> kCodeNames = {"code",          "stockCode",    "stock_code",
                                                       "security_code", "securityCode", "symbol"};
constexpr std::array<std::string_view, 5> kMarketNames = {"market", "stockMarket", "stock_market", "market_id",
                                                          "marketID"};
// An item is searched for securities under the first of these it carries, and only that one.
constexpr std::array<std::string_view, 6> kItemSecurityMembers = {"stocks",        "stock",         "securities",
                                                                  "security_list", "related_stock", "relatedStock"};

// The securities of one item, each distinct market:code:name once, each
// counted as a record of the reply before it is kept.
class SecurityWalker {
 public:
  // Takes securities in three shapes: an object with code, market and name members, whose own
  // nested lists are walked as well; an array of any of these; or a text of comma-separated
  // tokens. Numbers, booleans and null add nothing.
  Status walk(const JsonValue& v) {
    QUOTE_TRY(budget::Step());
    switch (v.kind()) {
      case JsonValue::Kind::kObject: {
        std::string code, market, securityName;
        QUOTE_TRY(firstSorvaiText(v, kCodeNames, code));
        QUOTE_TRY(firstSorvaiText(v, kMarketNames, market));
        QUOTE_TRY(firstSorvaiText(v, {"name", "stockName", "stock_name", "security_name", "securityName"},
                                  securityName));
        SorvaiInformationSecurity s{std::move(code), Market(std::move(market)), std::move(securityName)};
        // An object with none of the three texts adds no record but is still searched for nested
        // lists.
        if (!s.code.empty() || !s.market.empty() || !s.name.empty()) QUOTE_TRY(add(std::move(s)));
        // This list adds "list" and "items" and lacks the related_stock names that
        // kItemSecurityMembers accepts.
        for (std::string_view name : {"stocks", "stock", "securities", "security_list", "list", "items"}) {
          // Depth is capped by the parser, so the recursion is bounded.
          if (const JsonValue* m = v.Find(name)) QUOTE_TRY(walk(*m));
        }
        break;
      }
      case JsonValue::Kind::kArray:
        for (const auto& e : *v.AsArray()) QUOTE_TRY(walk(e));
        break;
      case JsonValue::Kind::kString: {
        std::string_view text = *v.AsString();
        size_t start = 0;
        // The loop runs while start is at most the size, so "a,,b," gives the pieces "a", "", "b"
        // and "", the empty ones skipped. After the last piece start moves one past the end and
        // the loop stops.
        while (start <= text.size()) {
          size_t comma = text.find(',', start);
          if (comma == std::string_view::npos) comma = text.size();
          // The piece is searched, trimmed and parsed: steps by its bytes.
          QUOTE_TRY(budget::StepBytes(comma - start));
          std::string_view piece = TrimSpace(text.substr(start, comma - start));
          start = comma + 1;
          if (piece.empty()) continue;
          // A token the security parser reads keeps its code and market id with no name. Any other
          // piece is kept whole as a code with an empty market.
          if (auto s = parseSorvaiSecurityToken(piece, {})) {
            QUOTE_TRY(add({s->code, Market(s->market_id), {}}));
          } else {
            QUOTE_TRY(add({std::string(piece), Market(), {}}));
          }
        }
        break;
      }
      default: break;
    }
    return {};
  }
  // Moves the kept securities out, so it is called once, after walk.
  std::vector<SorvaiInformationSecurity> take() { return std::move(out_); }

 private:
  // Repeats are found by market, code and name joined with colons, so one code seen under two
  // names is kept twice. The byte steps are drawn even for a repeat; the record and text draws are
  // made only for a new security.
  Status add(SorvaiInformationSecurity s) {
    // The key is built and hashed: steps by its bytes.
    const size_t bytes = s.market.String().size() + s.code.size() + s.name.size();
    QUOTE_TRY(budget::StepBytes(bytes));
    std::string key = s.market.String() + ":" + s.code + ":" + s.name;
    if (seen_.contains(key)) return {};
    QUOTE_TRY(budget::Records(1));
    // Its texts go into the result.
    QUOTE_TRY(budget::Text(bytes));
    seen_.insert(std::move(key));
    out_.push_back(std::move(s));
    return {};
  }
  std::vector<SorvaiInformationSecurity> out_;
  std::unordered_set<std::string> seen_;
};

// Reads each field from the member names listed for it. An object with none of id, title, summary
// or url is not an item: it yields an empty optional rather than an error, and ItemWalker still
// searches inside it.
Result<std::optional<SorvaiInformationItem>> sorvaiInformationItemFromMap(const JsonValue& obj) {
  SorvaiInformationItem it;
  // What a member sent as a number makes of it counts as text made.
  QUOTE_TRY(firstSorvaiText(
      obj, {"id", "newsid", "news_id", "seq", "item_id", "itemId", "article_id", "articleId", "rid", "docid", "doc_id"},
      it.id));
  QUOTE_TRY(
      firstSorvaiText(obj, {"title", "newstitle", "news_title", "name", "content_title", "subject"}, it.title));
  QUOTE_TRY(firstSorvaiText(obj, {"summary", "abstract", "digest", "desc", "description", "brief", "content_text"},
                            it.summary));
  QUOTE_TRY(firstSorvaiText(
      obj, {"url", "jump_url", "jumpUrl", "link", "href", "shareUrl", "appUrl", "source_url"}, it.url));
  QUOTE_TRY(firstSorvaiText(obj, {"source", "media", "origin", "from", "source_name", "sourceName"}, it.source));
  QUOTE_TRY(firstSorvaiText(obj, {"author", "editor", "reporter"}, it.author));
  QUOTE_TRY(firstSorvaiText(obj, {"time", "ctime", "createTime", "create_time", "pubtime", "pub_time", "publish_time",
                                  "date", "datetime", "updateTime", "update_time"},
                            it.time));
  // The parsed time comes only from the chosen time text; no other member feeds it.
  it.time_at = parseHotEventDateTime(it.time);
  QUOTE_TRY(firstSorvaiText(obj, {"type", "category", "kind", "source_type", "cat_name", "catName"}, it.kind));
  QUOTE_TRY(firstSorvaiText(obj, kCodeNames, it.code));
  std::string market;
  QUOTE_TRY(firstSorvaiText(obj, kMarketNames, market));
  it.market = Market(std::move(market));
  // Only the first member present is walked, even when it yields nothing: with "stocks": [] and a
  // filled "securities" both sent, the item keeps no securities.
  for (std::string_view name : kItemSecurityMembers) {
    if (const JsonValue* m = obj.Find(name)) {
      SecurityWalker w;
      QUOTE_TRY(w.walk(*m));
      it.securities = w.take();
      break;
    }
  }
  if (it.id.empty() && it.title.empty() && it.summary.empty() && it.url.empty()) {
    return std::optional<SorvaiInformationItem>();
  }
  return std::optional<SorvaiInformationItem>(std::move(it));
}

// One identity for each item: the id if set, else the url, else title|time, else summary|time.
// Bars are then stripped from both ends. A title "" with time "09:30" gives "|09:30", which
// becomes "09:30". An item whose chosen text is only bars, such as an id of "||", gets an empty
// key, and ItemWalker drops it.
std::string itemKey(const SorvaiInformationItem& it) {
  std::string key;
  if (!it.id.empty()) {
    key = it.id;
  } else if (!it.url.empty()) {
    key = it.url;
  } else if (!it.title.empty() || !it.time.empty()) {
    key = it.title + "|" + it.time;
  } else if (!it.summary.empty()) {
    key = it.summary + "|" + it.time;
  }
  const size_t first = key.find_first_not_of('|');
  if (first == std::string::npos) return {};
  return key.substr(first, key.find_last_not_of('|') - first + 1);
}

// The items found anywhere in the reply, each distinct key once, each counted
// as a record of the reply (its securities too) before it is kept.
class ItemWalker {
 public:
  // An array is walked element by element and any other non-object is ignored. An object is read
  // as an item first and then searched under fixed container names, so items nested inside other
  // items are found too, in depth-first order.
  Status walk(const JsonValue& v) {
    QUOTE_TRY(budget::Step());
    if (const auto* a = v.AsArray()) {
      for (const auto& e : *a) QUOTE_TRY(walk(e));
      return {};
    }
    if (v.AsObject() == nullptr) return {};
    // A failed budget draw while reading the item ends the whole walk.
    QUOTE_ASSIGN_OR_RETURN(std::optional<SorvaiInformationItem> it, sorvaiInformationItemFromMap(v));
    if (it) QUOTE_TRY(add(std::move(*it)));
    for (std::string_view name : {"data", "result", "list", "items", "records", "docs", "datas", "rows", "news",
                                  "articles", "article", "data_list", "news_list"}) {
      // Depth is capped by the parser, so the recursion is bounded.
      if (const JsonValue* m = v.Find(name)) QUOTE_TRY(walk(*m));
    }
    return {};
  }
  std::vector<SorvaiInformationItem> take() { return std::move(out_); }

 private:
  // Items that share an itemKey are repeats, and an empty key is dropped like a repeat. The byte
  // steps are drawn before the key is known, so dropped items cost them too.
  Status add(SorvaiInformationItem it) {
    // The key is built, trimmed of its bars and hashed: steps by its bytes.
    QUOTE_TRY(budget::StepBytes(it.id.size() + it.url.size() + it.title.size() + it.summary.size() + it.time.size()));
    std::string key = itemKey(it);
    if (key.empty() || seen_.contains(key)) return {};
    QUOTE_TRY(budget::Records(1));
    // Its texts go into the result (its securities counted as they were
    // kept): a number member is laid out without an exponent, so "1e308"
    // alone makes 309 characters; its time read from the time text is
    // written as text too.
    QUOTE_TRY(budget::Text(it.id.size() + it.title.size() + it.summary.size() + it.url.size() + it.source.size() +
                           it.author.size() + it.time.size() + it.kind.size() + it.code.size() +
                           it.market.String().size() + RFC3339Size(it.time_at)));
    seen_.insert(std::move(key));
    out_.push_back(std::move(it));
    return {};
  }
  std::vector<SorvaiInformationItem> out_;
  std::unordered_set<std::string> seen_;
};

}  // namespace

// Each call has a fresh walker, so repeats are dropped within one value only.
Result<std::vector<SorvaiInformationItem>> parseSorvaiInformationItems(const JsonValue& v) {
  ItemWalker w;
  QUOTE_TRY(w.walk(v));
  return w.take();
}

Result<std::vector<SorvaiInformationSecurity>> parseSorvaiInformationSecurities(const JsonValue& v) {
  SecurityWalker w;
  QUOTE_TRY(w.walk(v));
  return w.take();
}

Result<CommodityStockLinkageNewsResult> parseCommodityStockLinkageNewsResponse(std::string_view indexID,
                                                                               std::string_view indexName,
                                                                               std::string_view body) {
  // Decoded into a fixed record: a repeated member name fails the reply.
  auto v = ParseJsonValue(body, JsonDuplicates::kRefuse);
  // A body that does not parse, including one with a repeated member, fails with the parser's
  // error.
  if (!v) return v.error();
  CommodityStockLinkageNewsResult out;
  // The request's index goes into the result.
  QUOTE_TRY(budget::Text(TrimSpace(indexID).size() + TrimSpace(indexName).size()));
  out.commodity_index = {std::string(TrimSpace(indexID)), std::string(TrimSpace(indexName))};
  if (v->AsObject() != nullptr) {
    // Taken only from a top-level object; a top-level array leaves both texts empty.
    out.status_code = firstSorvaiText(*v, {"status_code", "statusCode", "errorcode", "errcode", "code", "status"});
    out.status_message =
        firstSorvaiText(*v, {"status_msg", "statusMsg", "errormsg", "errmsg", "message", "msg"});
    // The top object is read as an item too, so these texts may be kept twice.
    QUOTE_TRY(budget::Text(out.status_code.size() + out.status_message.size()));
  }
  // The whole reply is walked, not one data member, so items at the top level or under any listed
  // container are found.
  QUOTE_ASSIGN_OR_RETURN(out.items, parseSorvaiInformationItems(*v));
  return out;
}

// ---- method bodies ----

Result<CommodityStockLinkageNewsResult> listCommodityStockLinkageNews(const Context& ctx,
                                                                      const CommodityStockLinkageNewsRequest& req,
                                                                      const SorvaiHttpGet& get) {
  // The id is checked and trimmed while the address is built; the raw id and name are passed on,
  // and the parse trims them again.
  auto url = buildCommodityStockLinkageNewsURL(req.commodity_index.id);
  if (!url) return url.error();
  auto body = get(ctx, *url, {});
  if (!body) return body.error();
  auto out = parseCommodityStockLinkageNewsResponse(req.commodity_index.id, req.commodity_index.name, *body);
  if (!out) return out.error();
  // The address is counted only after the reply has parsed, so a failed fetch or parse draws
  // nothing for it.
  QUOTE_TRY(budget::Text(url->size()));
  out->source_url = *url;
  return out;
}

// ---- Client members ----

Result<CommodityStockLinkageNewsResult> Client::ListCommodityStockLinkageNews(
    const Context& ctx, const CommodityStockLinkageNewsRequest& req) {
  // The free function takes its fetcher as an argument; the client passes its own.
  return listCommodityStockLinkageNews(ctx, req, httpGetRoad());
}

}  // namespace quote

namespace quote::json {

namespace {
// Reads the id and name as sent. The id is trimmed only when the address is built.
Status decodeCommodityIndex(const RawValue& v, CommodityIndex& out) {
  static constexpr auto kFields = std::to_array<Field<CommodityIndex>>({
      F<&CommodityIndex::id>("id"),
      F<&CommodityIndex::name>("name"),
  });
  return DecodeObject(v, out, kFields);
}
}  // namespace

// The request has one member, the commodity index, decoded as an object with id and name.
Status DecodeValue(const RawValue& v, CommodityStockLinkageNewsRequest& out) {
  using R = CommodityStockLinkageNewsRequest;
  static constexpr auto kFields = std::to_array<Field<R>>({
      Field<R>{"commodity_index", [](const RawValue& x, R& r) { return decodeCommodityIndex(x, r.commodity_index); }},
  });
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
