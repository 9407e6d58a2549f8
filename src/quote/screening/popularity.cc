/*
 * Builds gateway URLs for one security's popularity rank and for the top-ranked list, fetches them
 * through an injected HTTP getter, and parses the JSON replies into records that write themselves
 * as JSON. Inputs are normalized first: the benchmark index falls back to a default code and
 * market, and every market must normalize to a decimal id. Both reply parsers share one envelope
 * reader for the status members and the data object. A nonzero status_code is carried as a status
 * beside the parsed result, and the Client members turn it into their returned error. The json
 * decoders read the request forms.
 */
#include "quote/screening/popularity.h"

#include <array>
#include <map>

#include "internal/support/budget.h"
#include "internal/support/endpoints.h"
#include "internal/support/json_writer.h"
#include "internal/support/strquote.h"
#include "internal/support/text.h"
#include "internal/support/url.h"
#include "quote/core/client.h"
#include "quote/decode/conversions.h"
#include "quote/model/security.h"

namespace quote {

namespace {
constexpr std::string_view kDefaultIndexCode = "1A0001";
constexpr std::string_view kDefaultIndexMarket = "USHI";
}  // namespace

// ---- records ----

void PopularityRankInfo::Write(JsonWriter& w) const {
  // Members equal to zero are left out, so an all-zero rank info writes an empty object.
  w.BeginObject();
  for (auto [key, value] : {std::pair<std::string_view, int64_t>{"rank", rank},
                            {"rank_amount", rank_amount},
                            {"rank_change", rank_change}}) {
    if (value == 0) continue;
    w.Key(key);
    w.Int(value);
  }
  w.EndObject();
}

namespace {
// The URL and message are written only when nonempty, while status_code is always written, even
// when it is zero.
void writeSourceAndStatus(JsonWriter& w, const std::string& url, int64_t code, const std::string& message) {
  if (!url.empty()) {
    w.Key("source_url");
    w.String(url);
  }
  w.Key("status_code");
  w.Int(code);
  if (!message.empty()) {
    w.Key("status_message");
    w.String(message);
  }
}
}  // namespace

void PopularityRankResult::Write(JsonWriter& w) const {
  w.BeginObject();
  writeSourceAndStatus(w, source_url, status_code, status_message);
  w.Key("security");
  security.Write(w);
  w.Key("benchmark");
  benchmark.Write(w);
  w.Key("rank_info");
  rank_info.Write(w);
  w.EndObject();
}

void PopularityRankTopItem::Write(JsonWriter& w) const {
  w.BeginObject();
  if (rank != 0) {
    w.Key("rank");
    w.Int(rank);
  }
  // rank_change is optional, so a present zero is still written, unlike rank, which is dropped at
  // zero.
  if (rank_change) {
    w.Key("rank_change");
    w.Int(*rank_change);
  }
  w.Key("security");
  security.Write(w);
  w.EndObject();
}

void PopularityRankTopResult::Write(JsonWriter& w) const {
  w.BeginObject();
  writeSourceAndStatus(w, source_url, status_code, status_message);
  if (type != 0) {
    w.Key("type");
    w.Int(type);
  }
  w.Key("benchmark");
  benchmark.Write(w);
  if (!items.empty()) {
    w.Key("items");
    w.BeginArray();
    for (const auto& i : items) i.Write(w);
    w.EndArray();
  }
  w.EndObject();
}

// ---- request builders ----

Result<std::string> normalizePopularityRankMarket(std::string_view market) {
  // Only a result that parses as a decimal int64 is accepted, so a successful return is always a
  // numeric market id.
  const std::string m = normalizeNewsMarket(ToUpperASCII(TrimSpace(market)));
  if (m.empty()) return Error::New("empty market");
  if (!parseDecimalInt64(m)) {
    return Error::New("unsupported market " + QuoteText(m) + ": need market_old_id or known market code");
  }
  return m;
}

Result<PopularityIndexParts> normalizePopularityRankIndex(const PopularityIndex& index) {
  // Code and market fall back to their defaults independently, so a request that gives only a
  // market keeps the default code.
  const std::string_view code = index.security.code.empty() ? kDefaultIndexCode : index.security.code;
  const std::string_view market =
      index.security.market.empty() ? kDefaultIndexMarket : std::string_view(index.security.market.String());
  auto id = normalizePopularityRankMarket(market);
  if (!id) return Error::Wrap("invalid popularity index market", id.error());
  // Trimming comes after the fallback, so a code made only of spaces is not replaced by the
  // default and fails here.
  std::string c(TrimSpace(code));
  if (c.empty()) return Error::New("empty popularity index code");
  return PopularityIndexParts{std::move(c), std::move(*id)};
}

namespace {

std::string gatewayURL(std::string_view path, const std::multimap<std::string, std::string>& query) {
  return httpHostBase(HttpHost::kGateway) + std::string(path) + "?" + EncodeQuery(query);
}

// The echoed benchmark is rebuilt from the code and market id that were sent, with an empty name.
PopularityIndex sentIndex(const PopularityIndexParts& p) {
  return PopularityIndex{canonicalSecurityFromProtocolMarket(p.code, p.market_id), {}};
}

}  // namespace

Result<std::string> buildPopularityRankURL(const PopularityRankRequest& req) {
  std::string code(TrimSpace(req.security.code));
  if (code.empty()) return Error::New("empty code");
  auto market = normalizePopularityRankMarket(req.security.market.String());
  if (!market) return market.error();
  auto index = normalizePopularityRankIndex(req.benchmark);
  if (!index) return index.error();
  // A std::multimap keeps its entries in key order, so EncodeQuery receives the parameters sorted
  // by name.
  return gatewayURL("/d/platform/clientapi/popularity/v1/get_stock_rank", {{"index_code", index->code},
                                                                           {"index_market", index->market_id},
                                                                           {"market", *market},
                                                                           {"stock", code}});
}

Result<std::string> buildPopularityRankTopURL(const PopularityRankTopRequest& req) {
  auto index = normalizePopularityRankIndex(req.benchmark);
  if (!index) return index.error();
  // A type of 0 is sent as 1. The same default is echoed into the result by
  // rankSecuritiesByPopularity.
  const int64_t type = req.type == 0 ? 1 : req.type;
  return gatewayURL("/d/platform/clientapi/popularity/v1/get_rank_hundred",
                    {{"index_code", index->code}, {"index_market", index->market_id}, {"type", std::to_string(type)}});
}

// ---- reply parsers ----

namespace {

constexpr std::string_view kReply = "popularity rank response";

// The reply as an object (null reads as an empty one), its status members and
// the object under data.<member> (null when absent).
struct Envelope {
  JsonValue doc;
  int64_t status_code = 0;
  std::string status_message;
  const JsonValue* inner = nullptr;
};

Result<Envelope> readEnvelope(std::string_view body, std::string_view member) {
  // Duplicate keys are refused. A null document returns an envelope with zero status, an empty
  // message and no inner value.
  auto v = ParseJsonValue(body, JsonDuplicates::kRefuse);
  if (!v) return v.error();
  Envelope e;
  e.doc = std::move(*v);
  if (e.doc.IsNull()) return e;
  if (e.doc.AsObject() == nullptr) return Error::New(std::string(kReply) + " is not a JSON object");
  FixedReplyReader r{e.doc, kReply, {}};
  // status_code is read leniently through intFromJSONValue, while status_msg goes through the
  // reader, whose status is checked before data is looked at.
  if (const JsonValue* sc = e.doc.Find("status_code")) e.status_code = intFromJSONValue(*sc);
  e.status_message = std::string(TrimSpace(r.text("status_msg")));
  QUOTE_TRY(r.status);
  const JsonValue* data = e.doc.Find("data");
  // A missing or null data member yields an envelope with no inner value, but a data member that
  // is not an object is an error.
  if (data == nullptr || data->IsNull()) return e;
  if (data->AsObject() == nullptr) return Error::New(std::string(kReply) + " member \"data\" is not an object");
  const JsonValue* inner = data->Find(member);
  if (inner != nullptr && !inner->IsNull()) e.inner = inner;
  return e;
}

}  // namespace

Result<PopularityReply<PopularityRankResult>> parsePopularityRankResponse(std::string_view body) {
  auto e = readEnvelope(body, "rank_info");
  if (!e) return e.error();
  PopularityReply<PopularityRankResult> out;
  out.result.status_code = e->status_code;
  out.result.status_message = e->status_message;
  if (e->inner != nullptr) {
    // Only an object is accepted here. When the member is absent, rank_info keeps its zero
    // defaults.
    if (e->inner->AsObject() == nullptr) return Error::New(std::string(kReply) + " member \"rank_info\" is not an object");
    FixedReplyReader r{*e->inner, kReply, {}};
    out.result.rank_info = {r.integer("rank"), r.integer("rank_amount"), r.integer("rank_change")};
    QUOTE_TRY(r.status);
  }
  // A nonzero status does not fail the parse. It is stored beside the filled result, so the method
  // bodies still return the fields and the Client members decide.
  if (e->status_code != 0) {
    out.status = Error::New("popularity rank status " + std::to_string(e->status_code) + ": " + e->status_message);
  }
  return out;
}

Result<PopularityReply<PopularityRankTopResult>> parsePopularityRankTopResponse(std::string_view body) {
  auto e = readEnvelope(body, "rank_top");
  if (!e) return e.error();
  PopularityReply<PopularityRankTopResult> out;
  out.result.status_code = e->status_code;
  out.result.status_message = e->status_message;
  if (e->inner != nullptr) {
    const JsonValue::Array* list = e->inner->AsArray();
    if (list == nullptr) return Error::New(std::string(kReply) + " member \"rank_top\" is not a list");
    // A null entry is read as this empty object, which yields an item with rank zero, no
    // rank_change and a security built from empty text.
    static const JsonValue kEmpty{JsonValue::Object{}};
    // The list size is charged to the budget before the loop and each entry costs one step, so an
    // oversized or long reply stops with the budget's error.
    QUOTE_TRY(budget::Records(list->size()));
    for (const JsonValue& entry : *list) {
      QUOTE_TRY(budget::Step());
      if (!entry.IsNull() && entry.AsObject() == nullptr) {
        return Error::New(std::string(kReply) + " member \"rank_top\" holds an entry that is not an object");
      }
      FixedReplyReader r{entry.IsNull() ? kEmpty : entry, kReply, {}};
      PopularityRankTopItem item;
      item.rank = r.integer("rank");
      item.rank_change = r.optionalInteger("rank_change");
      const std::string market = r.text("market");
      const std::string code = r.text("code");
      QUOTE_TRY(r.status);
      item.security = canonicalSecurityFromProtocolMarket(code, market);
      // The text of each built security is charged before the item is kept.
      QUOTE_TRY(budget::Text(item.security.code.size() + item.security.market.String().size()));
      out.result.items.push_back(std::move(item));
    }
  }
  if (e->status_code != 0) {
    out.status = Error::New("popularity rank top status " + std::to_string(e->status_code) + ": " + e->status_message);
  }
  return out;
}

// ---- method bodies ----

Result<PopularityReply<PopularityRankResult>> getSecurityPopularityRank(const Context& ctx,
                                                                        const PopularityRankRequest& req,
                                                                        const SorvaiHttpGet& get) {
  auto url = buildPopularityRankURL(req);
  if (!url) return url.error();
  auto body = get(ctx, *url, {});
  if (!body) return body.error();
  auto out = parsePopularityRankResponse(*body);
  if (!out) return out.error();
  // The builder succeeded, so these read again without failing.
  auto market = normalizePopularityRankMarket(req.security.market.String());
  auto index = normalizePopularityRankIndex(req.benchmark);
  // The URL and the request's security and benchmark go into the result.
  QUOTE_TRY(budget::Text(url->size() + req.security.code.size() + market->size() + index->code.size() +
                         index->market_id.size()));
  out->result.source_url = *url;
  out->result.security = canonicalSecurityFromProtocolMarket(req.security.code, *market);
  // The benchmark comes from the normalized index, so defaults filled in for the request appear in
  // the result.
  out->result.benchmark = sentIndex(*index);
  return out;
}

Result<PopularityReply<PopularityRankTopResult>> rankSecuritiesByPopularity(const Context& ctx,
                                                                            const PopularityRankTopRequest& req,
                                                                            const SorvaiHttpGet& get) {
  auto url = buildPopularityRankTopURL(req);
  if (!url) return url.error();
  auto body = get(ctx, *url, {});
  if (!body) return body.error();
  auto out = parsePopularityRankTopResponse(*body);
  if (!out) return out.error();
  // Same benchmark as the builder just accepted, so the result holds a value and is dereferenced
  // unchecked.
  auto index = normalizePopularityRankIndex(req.benchmark);
  // The URL and the request's benchmark go into the result.
  QUOTE_TRY(budget::Text(url->size() + index->code.size() + index->market_id.size()));
  out->result.source_url = *url;
  out->result.type = req.type == 0 ? 1 : req.type;
  out->result.benchmark = sentIndex(*index);
  return out;
}

// ---- Client members ----

Result<PopularityRankResult> Client::GetSecurityPopularityRank(const Context& ctx, const PopularityRankRequest& req) {
  // A fetch or parse error returns directly. A nonzero reply status becomes the error, and the
  // parsed result is dropped.
  QUOTE_ASSIGN_OR_RETURN(auto r, getSecurityPopularityRank(ctx, req, httpGetRoad()));
  if (!r.status) return r.status.error();
  return std::move(r.result);
}

Result<PopularityRankTopResult> Client::RankSecuritiesByPopularity(const Context& ctx,
                                                                   const PopularityRankTopRequest& req) {
  QUOTE_ASSIGN_OR_RETURN(auto r, rankSecuritiesByPopularity(ctx, req, httpGetRoad()));
  if (!r.status) return r.status.error();
  return std::move(r.result);
}

}  // namespace quote

namespace quote::json {

namespace {
// Reads the "security" and "name" members; both request decoders use it for their nested
// benchmark.
Status decodeIndex(const RawValue& v, PopularityIndex& out) {
  static constexpr auto kFields = std::to_array<Field<PopularityIndex>>({
      F<&PopularityIndex::security>("security"),
      F<&PopularityIndex::name>("name"),
  });
  return DecodeObject(v, out, kFields);
}
}  // namespace

Status DecodeValue(const RawValue& v, PopularityRankRequest& out) {
  using R = PopularityRankRequest;
  static constexpr auto kFields = std::to_array<Field<R>>({
      F<&R::security>("security"),
      Field<R>{"benchmark", [](const RawValue& x, R& r) { return decodeIndex(x, r.benchmark); }},
  });
  return DecodeObject(v, out, kFields);
}

Status DecodeValue(const RawValue& v, PopularityRankTopRequest& out) {
  using R = PopularityRankTopRequest;
  static constexpr auto kFields = std::to_array<Field<R>>({
      F<&R::type>("type"),
      Field<R>{"benchmark", [](const RawValue& x, R& r) { return decodeIndex(x, r.benchmark); }},
  });
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
