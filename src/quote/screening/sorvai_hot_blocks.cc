/*
 * Lists the hot-list service's current concept or industry blocks. The kind picks the URL, the
 * body comes through the given getter, and the parser reads the status envelope and then each
 * plate_list entry into a SorvaiHotBlock. Entries whose code is not a positive decimal id do not
 * become items; their non-empty codes are kept in unresolved_codes. The source URL is set only
 * after a successful parse, and Write puts the whole result out as JSON.
 */
#include "quote/screening/sorvai_hot_blocks.h"

#include <array>

#include "internal/support/budget.h"
#include "internal/support/endpoints.h"
#include "internal/support/json_writer.h"
#include "internal/support/strquote.h"
#include "internal/support/text.h"
#include "quote/core/client.h"
#include "quote/decode/field_values.h"

namespace quote {

// ---- records ----

void SorvaiHotBlock::Write(JsonWriter& w) const {
  w.BeginObject();
  w.Key("block");
  block.Write(w);
  // Members go out in a fixed order; order and source_market_id only when nonzero.
  if (order != 0) {
    w.Key("order");
    w.Int(order);
  }
  // rate then tag, each only when non-empty.
  for (auto [key, value] : {std::pair<std::string_view, const std::string*>{"rate", &rate}, {"tag", &tag}}) {
    if (value->empty()) continue;
    w.Key(key);
    w.String(*value);
  }
  if (source_market_id != 0) {
    w.Key("source_market_id");
    w.Int(source_market_id);
  }
  if (!hot_tag.empty()) {
    w.Key("hot_tag");
    w.String(hot_tag);
  }
  if (etf) {
    w.Key("etf");
    etf->Write(w);
  }
  if (!etf_name.empty()) {
    w.Key("etf_name");
    w.String(etf_name);
  }
  w.EndObject();
}

std::vector<std::string> SorvaiHotBlocksResult::Names(int64_t limit) const {
  std::vector<std::string> out;
  for (const auto& item : items) {
    // The limit is checked against names kept, so blank names do not use it up: limit 2 over "A",
    // " ", "B", "C" gives A and B.
    if (limit > 0 && out.size() >= static_cast<uint64_t>(limit)) break;
    if (std::string_view n = TrimSpace(item.block.name); !n.empty()) out.emplace_back(n);
  }
  return out;
}

void SorvaiHotBlocksResult::Write(JsonWriter& w) const {
  w.BeginObject();
  if (!source_url.empty()) {
    w.Key("source_url");
    w.String(source_url);
  }
  // kind and status_code are written even when empty or 0.
  w.Key("kind");
  w.String(kind);
  w.Key("status_code");
  w.Int(status_code);
  if (!status_message.empty()) {
    w.Key("status_message");
    w.String(status_message);
  }
  if (!success.empty()) {
    w.Key("success");
    w.String(success);
  }
  if (!items.empty()) {
    w.Key("items");
    w.BeginArray();
    for (const auto& b : items) b.Write(w);
    w.EndArray();
  }
  if (!unresolved_codes.empty()) {
    w.Key("unresolved_codes");
    w.BeginArray();
    for (const auto& c : unresolved_codes) w.String(c);
    w.EndArray();
  }
  w.EndObject();
}

// ---- request builders ----

Result<std::string> buildSorvaiHotBlocksURL(std::string_view kind) {
  // Exact comparison: "Concept" or " concept" fails, so only these two texts reach the URL path.
  if (kind != "concept" && kind != "industry") {
    return Error::New("unsupported sorvai hot block kind " + QuoteText(kind));
  }
  return httpHostBase(HttpHost::kHotList) + "/open/api/hot_list/v1/hot_plate/" + std::string(kind) + "/data.txt";
}

// ---- reply parsers ----

namespace {

Result<JsonValue> decodeSorvaiRecommendationResponse(std::string_view body) {
  auto v = decodeSorvaiReply(body, "empty sorvai recommendation response");
  if (!v) return v.error();
  // Any JSON that is not an object, a list or a text included, fails here.
  if (v->AsObject() == nullptr) return Error::New("sorvai recommendation response is not a JSON object");
  return v;
}

}  // namespace

Result<SorvaiHotBlocksResult> parseSorvaiHotBlocksResponse(std::string_view body, std::string_view kind) {
  auto v = decodeSorvaiRecommendationResponse(body);
  if (!v) return v.error();
  SorvaiHotBlocksResult out;
  // The kind is charged as text before it is copied into the result.
  QUOTE_TRY(budget::Text(kind.size()));
  out.kind = std::string(kind);
  FixedReplyReader env{*v, "sorvai recommendation response", {}};
  if (const JsonValue* sc = v->Find("status_code")) out.status_code = intFromJSONValue(*sc);
  out.status_message = env.text("status_msg");
  if (const JsonValue* s = v->Find("success")) out.success = sorvaiStringValue(*s);
  QUOTE_TRY(budget::Text(out.success.size()));
  // Whatever error the envelope reader holds after status_msg is read returns here, before data is
  // looked at.
  QUOTE_TRY(env.status);

  const JsonValue* data = v->Find("data");
  // A missing or null data or plate_list gives the status-only result without error; a member of
  // another kind fails.
  if (data == nullptr || data->IsNull()) return out;
  if (data->AsObject() == nullptr) return Error::New("sorvai recommendation response member \"data\" is not an object");
  const JsonValue* list = data->Find("plate_list");
  if (list == nullptr || list->IsNull()) return out;
  if (list->AsArray() == nullptr) {
    return Error::New("sorvai recommendation response member \"plate_list\" is not a list");
  }
  // A null entry reads as an empty object: every member empty or 0, so its blank code skips it
  // without an unresolved code.
  static const JsonValue kEmptyEntry{JsonValue::Object{}};
  // The whole list is charged as records before any entry is built.
  QUOTE_TRY(budget::Records(list->AsArray()->size()));
  for (const JsonValue& e : *list->AsArray()) {
    QUOTE_TRY(budget::Step());
    if (!e.IsNull() && e.AsObject() == nullptr) {
      return Error::New("sorvai recommendation response member \"plate_list\" holds an entry that is not an object");
    }
    FixedReplyReader r{e.IsNull() ? kEmptyEntry : e, "sorvai recommendation response", {}};
    const std::string code(TrimSpace(r.text("code")));
    SorvaiHotBlock b;
    b.block.name = std::string(TrimSpace(r.text("name")));
    b.order = r.integer("order");
    b.rate = std::string(TrimSpace(r.text("rate")));
    b.tag = std::string(TrimSpace(r.text("tag")));
    b.source_market_id = r.integer("market_id");
    b.hot_tag = std::string(TrimSpace(r.text("hot_tag")));
    b.etf_name = std::string(TrimSpace(r.text("etf_name")));
    const std::string etfCode = r.text("etf_product_id");
    const int64_t etfMarket = r.integer("etf_market_id");
    // Errors the entry reader recorded are checked once, after all its members are read.
    QUOTE_TRY(r.status);
    auto id = parseDecimalInt64(code);
    // Codes "0", "-5" and "x12" are recorded as unresolved and skipped; a blank code is skipped
    // silently.
    if (!id || *id <= 0) {
      if (!code.empty()) out.unresolved_codes.push_back(code);
      continue;
    }
    b.block.id = *id;
    // A missing etf_market_id is 0 and goes in as "0"; the ETF's texts are charged only when a
    // security comes back.
    if (auto etf = sorvaiSecurityFromCodeMarket(etfCode, std::to_string(etfMarket), {})) {
      QUOTE_TRY(budget::Text(etf->code.size() + etf->market.String().size()));
      b.etf = Security{etf->code, etf->market};
    }
    out.items.push_back(std::move(b));
  }
  return out;
}

// ---- method bodies ----

Result<SorvaiHotBlocksResult> listSorvaiHotBlocks(const Context& ctx, const SorvaiHotBlocksRequest& req,
                                                  const SorvaiHttpGet& get) {
  auto url = buildSorvaiHotBlocksURL(req.kind);
  if (!url) return url.error();
  auto body = get(ctx, *url, {});
  if (!body) return body.error();
  auto out = parseSorvaiHotBlocksResponse(*body, req.kind);
  if (!out) return out.error();
  // Set only after parsing succeeds, so a failed parse returns no URL.
  out->source_url = *url;
  return out;
}

// ---- Client members ----

Result<SorvaiHotBlocksResult> Client::ListSorvaiHotBlocks(const Context& ctx, const SorvaiHotBlocksRequest& req) {
  return listSorvaiHotBlocks(ctx, req, httpGetRoad());
}

}  // namespace quote

namespace quote::json {

Status DecodeValue(const RawValue& v, SorvaiHotBlocksRequest& out) {
  // kind is decoded as given; buildSorvaiHotBlocksURL rejects anything but the two exact kinds.
  static constexpr auto kFields = std::to_array<Field<SorvaiHotBlocksRequest>>({
      F<&SorvaiHotBlocksRequest::kind>("kind"),
  });
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
