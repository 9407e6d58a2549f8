/*
 * Fetches the concept tags a stock-recommendation service gives one security over a plain HTTP GET
 * and turns the reply into a ranked tag list. getSecurityConceptTags trims the code, builds the
 * URL, calls the given HttpGetQuery with no headers and passes the body to
 * parseSecurityConceptTagsReply. It then puts the request's security and URL on the result, and
 * drops every tag when the reply names another stock. The reply's message travels beside the
 * result as a status, which Client::GetSecurityConceptTags turns into the method's error. Each
 * decode step and each copied text is charged to the call's budget.
 */
#include "quote/reference/concept_tags.h"

#include <array>

#include "internal/support/budget.h"
#include "internal/support/endpoints.h"
#include "internal/support/json_out.h"
#include "internal/support/text.h"
#include "internal/support/url.h"
#include "quote/core/client.h"
#include "quote/core/config.h"
#include "quote/decode/text_payload.h"
#include "quote/model/security.h"

namespace quote {
namespace {

// ---- request and result records ----

constexpr auto kRequestFields = std::to_array<json::Field<SecurityConceptTagsRequest>>({
    json::F<&SecurityConceptTagsRequest::security>("security"),
});

constexpr auto kConceptJson = std::to_array<JsonOut<TagConcept>>({
    Out<&TagConcept::block>("block", kOmitEmpty),
    Out<&TagConcept::name>("name"),
});

constexpr auto kTagJson = std::to_array<JsonOut<SecurityConceptTag>>({
    Out<&SecurityConceptTag::concept_>("concept"),
    Out<&SecurityConceptTag::kind>("kind"),
    Out<&SecurityConceptTag::score>("score", kOmitEmpty),
    Out<&SecurityConceptTag::order>("order", kOmitEmpty),
});

constexpr auto kResultJson = std::to_array<JsonOut<SecurityConceptTagsResult>>({
    Out<&SecurityConceptTagsResult::source_url>("source_url", kOmitEmpty),
    Out<&SecurityConceptTagsResult::security>("security"),
    Out<&SecurityConceptTagsResult::message>("message", kOmitEmpty),
    Out<&SecurityConceptTagsResult::stock>("stock", kOmitEmpty),
    Out<&SecurityConceptTagsResult::isvalid>("isvalid", kOmitEmpty),
    Out<&SecurityConceptTagsResult::bond>("bond", kOmitEmpty),
    Out<&SecurityConceptTagsResult::normal>("normal", kOmitEmpty),
    Out<&SecurityConceptTagsResult::tags>("tags", kOmitEmpty),
});

constexpr std::string_view kConceptPath = "/stockrecommend/company/stock/concept";

// ---- the reply document (exact member names, others ignored) ----

struct ConceptTagsData {
  std::vector<std::string> bond;
  std::vector<std::string> normal;
  std::string stock;
  Value isvalid;
};

// A JSON null leaves out as it was, so a null message or stock reads as empty; any other value
// must be a string.
Status decodeStringOrNull(const json::RawValue& v, std::string& out) {
  if (v.IsNull()) return {};
  QUOTE_ASSIGN_OR_RETURN(out, json::GetString(v));
  return {};
}

// Null leaves the list untouched. An array may hold strings or nulls, and each null becomes an
// empty string in its slot, so positions are kept.
Status decodeStrings(const json::RawValue& v, std::vector<std::string>& out) {
  if (v.IsNull()) return {};
  if (v.kind != json::Kind::kArray) return json::ErrInvalidJSON;
  QUOTE_ASSIGN_OR_RETURN(std::vector<json::RawValue> elems, json::Elements(v));
  out.resize(elems.size());
  for (size_t i = 0; i < elems.size(); ++i) {
    QUOTE_TRY(budget::Step());
    QUOTE_TRY(decodeStringOrNull(elems[i], out[i]));
  }
  return {};
}

// Reads one element of data. A null element gives an all-empty record whose isvalid is an absent
// Value, and unknown member names are skipped. isvalid stays a raw scalar so that
// boolFromJSONValue can decide later what counts as true.
Result<ConceptTagsData> decodeData(const json::RawValue& v) {
  ConceptTagsData d;
  if (v.IsNull()) return d;
  if (v.kind != json::Kind::kObject) return json::ErrInvalidJSON;
  QUOTE_ASSIGN_OR_RETURN(std::vector<json::Member> members, json::Members(v));
  for (const json::Member& m : members) {
    QUOTE_TRY(budget::Step());
    if (m.name == "bond") QUOTE_TRY(decodeStrings(m.value, d.bond));
    if (m.name == "normal") QUOTE_TRY(decodeStrings(m.value, d.normal));
    if (m.name == "stock") QUOTE_TRY(decodeStringOrNull(m.value, d.stock));
    if (m.name == "isvalid") {
      QUOTE_ASSIGN_OR_RETURN(d.isvalid, json::ScalarValue(m.value));
    }
  }
  return d;
}

// The names were counted as records when their lists were read; each tag
// copies its name and kind into the result again.
Status appendTags(std::vector<SecurityConceptTag>& tags, const std::vector<std::string>& names, std::string_view kind,
                  double top) {
  // Scores count down from top by position and orders count up from 1. Bond names [x, y] give
  // (100, 1) and (99, 2), and normal name [z] gives (80, 1), so orders restart for each kind.
  for (size_t i = 0; i < names.size(); ++i) {
    QUOTE_TRY(budget::Text(names[i].size() + kind.size()));
    tags.push_back({TagConcept{std::nullopt, names[i]}, std::string(kind), top - static_cast<double>(i),
                    static_cast<int64_t>(i) + 1});
  }
  return {};
}

}  // namespace

void TagConcept::Write(JsonWriter& w) const { writeRecord(w, *this, kConceptJson); }
void SecurityConceptTag::Write(JsonWriter& w) const { writeRecord(w, *this, kTagJson); }
void SecurityConceptTagsResult::Write(JsonWriter& w) const { writeRecord(w, *this, kResultJson); }

std::string securityConceptTagsURL(std::string_view code) {
  return httpHostBase(HttpHost::kAI) + std::string(kConceptPath) + "?stock=" + QueryEscape(code);
}

// Only the first element of the last data member fills the result, and message may appear anywhere
// among the members. A null document or a null data gives a result holding just the trimmed
// message.
Result<SecurityConceptTagsOutcome> parseSecurityConceptTagsReply(std::string_view body) {
  QUOTE_ASSIGN_OR_RETURN(json::RawValue doc, json::ParseReply(body));
  SecurityConceptTagsOutcome out;
  SecurityConceptTagsResult& r = out.result;
  std::optional<ConceptTagsData> first;
  if (!doc.IsNull()) {
    if (doc.kind != json::Kind::kObject) return json::ErrInvalidJSON;
    QUOTE_ASSIGN_OR_RETURN(std::vector<json::Member> members, json::Members(doc));
    for (const json::Member& m : members) {
      QUOTE_TRY(budget::Step());
      if (m.name == "message") QUOTE_TRY(decodeStringOrNull(m.value, r.message));
      if (m.name != "data" || m.value.IsNull()) continue;
      if (m.value.kind != json::Kind::kArray) return json::ErrInvalidJSON;
      QUOTE_ASSIGN_OR_RETURN(std::vector<json::RawValue> elems, json::Elements(m.value));
      // A repeated data member replaces the earlier one. If the last one is an empty array, no
      // first element remains and the result has no stock or tags.
      first.reset();
      for (size_t i = 0; i < elems.size(); ++i) {
        QUOTE_TRY(budget::Step());
        QUOTE_ASSIGN_OR_RETURN(ConceptTagsData d, decodeData(elems[i]));  // every element must decode
        // Later elements are decoded only so that a malformed one fails the reply; their contents
        // are dropped.
        if (i == 0) first = std::move(d);
      }
    }
  }
  // Trimmed before counting and before the success test, so " Success " passes.
  r.message = std::string(TrimSpace(r.message));
  QUOTE_TRY(budget::Text(r.message.size()));
  if (first) {
    r.stock = std::string(TrimSpace(first->stock));
    QUOTE_TRY(budget::Text(r.stock.size()));
    // When isvalid does not read as true, stock is still kept but bond, normal and tags stay
    // empty.
    r.isvalid = boolFromJSONValue(first->isvalid);
    if (r.isvalid) {
      r.bond = std::move(compactNonEmptyStrings(first->bond));
      r.normal = std::move(compactNonEmptyStrings(first->normal));
      // Charges the compacted lists' own text; appendTags then charges each tag's copies
      // separately.
      for (const auto* list : {&r.bond, &r.normal}) {
        for (const std::string& name : *list) QUOTE_TRY(budget::Text(name.size()));
      }
      QUOTE_TRY(appendTags(r.tags, r.bond, "bond", 100));
      QUOTE_TRY(appendTags(r.tags, r.normal, "normal", 80));
    }
  }
  // The test ignores ASCII case, and an empty message counts as success. Either way the filled
  // result is returned, with any error held only in status.
  if (!r.message.empty() && ToLowerASCII(r.message) != "success") {
    out.status = Error::New("security concept tags message: " + r.message);
  }
  return out;
}

Result<SecurityConceptTagsOutcome> getSecurityConceptTags(const Context& ctx, const SecurityConceptTagsRequest& req,
                                                          const HttpGetQuery& get) {
  // The trimmed code, not the raw one, builds the URL and becomes the result's code; a code of
  // only spaces fails before anything is sent.
  std::string code(TrimSpace(req.security.code));
  if (code.empty()) return Error::New("empty code");
  std::string url = securityConceptTagsURL(code);
  QUOTE_ASSIGN_OR_RETURN(std::string body, get(ctx, url, HeaderMap{}));
  QUOTE_ASSIGN_OR_RETURN(SecurityConceptTagsOutcome out, parseSecurityConceptTagsReply(body));
  SecurityConceptTagsResult& r = out.result;
  // The request's security and the URL made from its code go into the result
  // too: text it counts like any other.
  const std::string_view market = TrimSpace(req.security.market.String());
  QUOTE_TRY(budget::Text(url.size() + code.size() + market.size()));
  r.source_url = std::move(url);
  r.security = Security{code, Market(market)};
  // An empty stock counts as a match. Clearing keeps message, stock and status, so the caller can
  // see which stock was answered.
  if (!r.stock.empty() && r.stock != code) {
    // The service answered for another security: none of its tags apply.
    r.isvalid = false;
    r.bond.clear();
    r.normal.clear();
    r.tags.clear();
  }
  return out;
}

Result<SecurityConceptTagsResult> Client::GetSecurityConceptTags(const Context& ctx,
                                                                 const SecurityConceptTagsRequest& req) {
  // Transport and decoding failures, and a non-success message, all become the method's error; the
  // result reaches the caller only when status holds no error.
  QUOTE_ASSIGN_OR_RETURN(SecurityConceptTagsOutcome out, getSecurityConceptTags(ctx, req, httpGetRoad()));
  if (!out.status) return out.status.error();
  return std::move(out.result);
}

}  // namespace quote

namespace quote::json {
// Only the key security is read into the request.
Status DecodeValue(const RawValue& v, SecurityConceptTagsRequest& out) { return DecodeObject(v, out, kRequestFields); }
}  // namespace quote::json
