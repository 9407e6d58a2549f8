/*
 * Answers which indicators a screening question uses: the trimmed question becomes one escaped
 * path segment under the hot-event host, the reply is fetched through the given getter, and each
 * item of each result group becomes a SorvaiField. Every field is charged to the reply's budget as
 * a record, as steps and as text before it joins the result. Write and DecodeValue use the same
 * member names, so a written field can be read back.
 */
#include "quote/screening/sorvai_fields.h"

#include <array>

#include "internal/support/budget.h"
#include "internal/support/endpoints.h"
#include "internal/support/json_writer.h"
#include "internal/support/text.h"
#include "internal/support/url.h"
#include "internal/support/url_path.h"
#include "quote/core/client.h"

namespace quote {

// ---- records ----

void SorvaiField::Write(JsonWriter& w) const {
  // query_key, index_name, show_name, timestamp and index are written even when empty or 0; the
  // other members only when set.
  w.BeginObject();
  if (!query_group.empty()) {
    w.Key("query_group");
    w.String(query_group);
  }
  w.Key("query_key");
  w.String(query_key);
  w.Key("index_name");
  w.String(index_name);
  w.Key("show_name");
  w.String(show_name);
  if (!display_name.empty()) {
    w.Key("display_name");
    w.String(display_name);
  }
  w.Key("timestamp");
  w.String(timestamp);
  w.Key("index");
  w.Int(index);
  if (!unit.empty()) {
    w.Key("unit");
    w.String(unit);
  }
  if (!type.empty()) {
    w.Key("type");
    w.String(type);
  }
  if (tracesource_flag) {
    w.Key("tracesource_flag");
    w.Bool(true);
  }
  w.EndObject();
}

namespace {

// ---- request builders ----

// ---- reply parsers ----

SorvaiField sorvaiFieldFromMap(std::string_view group, const JsonValue& obj) {
  // A member the item lacks leaves its text empty, index 0 and the flag false; display_name is
  // derived last, from the show name, unit and timestamp already read.
  SorvaiField f;
  f.query_group = std::string(TrimSpace(group));
  f.query_key = firstSorvaiText(obj, {"isorvai_name"});
  // With no isorvai_name the trimmed group name is the key: group " pe " gives query_group and
  // query_key both "pe".
  if (f.query_key.empty()) f.query_key = f.query_group;
  auto text = [&](std::string_view name) {
    const JsonValue* m = obj.Find(name);
    return m != nullptr ? sorvaiStringValue(*m) : std::string();
  };
  f.index_name = text("index_name");
  f.show_name = text("show_name");
  f.unit = text("unit");
  f.timestamp = text("timestamp");
  f.type = text("type");
  if (const JsonValue* m = obj.Find("index")) f.index = intFromJSONValue(*m);
  if (const JsonValue* m = obj.Find("tracesource_flag")) f.tracesource_flag = boolFromJSONValue(*m);
  f.display_name = formatSorvaiDisplayName(f.show_name, f.unit, f.timestamp);
  return f;
}

}  // namespace

Result<std::string> buildSorvaiExpressionFieldsURL(std::string_view question) {
  std::string_view q = TrimSpace(question);
  // A blank question fails before the segment check, so no request is built for it.
  if (q.empty()) return Error::New("empty sorvai query");
  QUOTE_TRY(CheckPathSegment("query", q));
  std::string url = httpHostBase(HttpHost::kHotEvent) + "/i/index/index/app/11/q/" + PathSegmentEscape(q);
  // The assembled URL must also parse; the unparsed string is what is returned.
  auto parsed = ParseURL(url);
  if (!parsed) return parsed.error();
  return url;
}

std::string formatSorvaiDisplayName(std::string_view showName, std::string_view unit, std::string_view timestamp) {
  // Only a unit that trims to exactly "%" shows: (" Rise ", " % ", "5") gives "Rise(%)[5]", and a
  // blank timestamp adds no brackets.
  std::string out(TrimSpace(showName));
  if (TrimSpace(unit) == "%") out += "(%)";
  if (std::string_view t = TrimSpace(timestamp); !t.empty()) {
    out += '[';
    out += t;
    out += ']';
  }
  return out;
}

uint64_t sorvaiFieldText(const SorvaiField& f) {
  // index and tracesource_flag add nothing; query_group counts once here, which the parser
  // subtracts because it has already charged the group name.
  return f.query_group.size() + f.query_key.size() + f.index_name.size() + f.show_name.size() + f.display_name.size() +
         f.timestamp.size() + f.unit.size() + f.type.size();
}

Result<std::vector<SorvaiField>> parseSorvaiExpressionFields(const JsonValue& result) {
  std::vector<SorvaiField> out;
  // Every group's items count toward the reply's records before they are
  // built; the group's name goes into each of its fields (twice when a field
  // has no key of its own), so each field counts the texts it holds.
  auto add = [&out](std::string_view group, const JsonValue& items) -> Status {
    QUOTE_ASSIGN_OR_RETURN(std::vector<const JsonValue*> objs, sorvaiAnyMapItems(items));
    QUOTE_TRY(budget::Records(objs.size()));
    const size_t groupText = TrimSpace(group).size();
    for (const JsonValue* obj : objs) {
      QUOTE_TRY(budget::StepBytes(groupText));
      QUOTE_TRY(budget::Text(groupText));
      SorvaiField f = sorvaiFieldFromMap(group, *obj);
      // query_group is the trimmed group, so subtracting its size cannot wrap; a key that fell
      // back to the group is charged again here as its own text.
      QUOTE_TRY(budget::Text(sorvaiFieldText(f) - groupText));
      out.push_back(std::move(f));
    }
    return {};
  };
  // Any result other than an object or a list, null included, gives an empty list without error.
  if (const auto* groups = result.AsObject()) {
    // Groups in the reply's member order.
    for (const auto& [name, value] : *groups) {
      // One step per group, also for a group with no items.
      QUOTE_TRY(budget::Step());
      QUOTE_TRY(add(name, value));
    }
  } else if (result.AsArray() != nullptr) {
    // A bare list is one group with an empty name, so fields without isorvai_name get an empty
    // key.
    QUOTE_TRY(add({}, result));
  }
  return out;
}

Result<std::vector<SorvaiField>> parseSorvaiExpressionFieldsResponse(std::string_view body) {
  auto v = decodeSorvaiReply(body, "empty sorvai expression fields response");
  if (!v) return v.error();
  if (v->AsObject() == nullptr) return Error::New("sorvai expression fields response is not a JSON object");
  const JsonValue* result = v->Find("result");
  // A reply without "result" is no fields, not an error.
  if (result == nullptr) return std::vector<SorvaiField>{};
  return parseSorvaiExpressionFields(*result);
}

Result<std::vector<SorvaiField>> getSorvaiExpressionFields(const Context& ctx, std::string_view question,
                                                           const SorvaiHttpGet& get) {
  auto url = buildSorvaiExpressionFieldsURL(question);
  if (!url) return url.error();
  auto body = get(ctx, *url, {});
  if (!body) return body.error();
  return parseSorvaiExpressionFieldsResponse(*body);
}

// ---- Client members ----

Result<std::vector<SorvaiField>> Client::ListSorvaiExpressionFields(const Context& ctx, const std::string& question) {
  // Runs the URL, GET and parse chain through the client's HTTP getter.
  return getSorvaiExpressionFields(ctx, question, httpGetRoad());
}

}  // namespace quote

namespace quote::json {

Status DecodeValue(const RawValue& v, SorvaiField& out) {
  // The same member names Write uses; DecodeObject reads each into its member.
  static constexpr auto kFields = std::to_array<Field<SorvaiField>>({
      F<&SorvaiField::query_group>("query_group"),
      F<&SorvaiField::query_key>("query_key"),
      F<&SorvaiField::index_name>("index_name"),
      F<&SorvaiField::show_name>("show_name"),
      F<&SorvaiField::display_name>("display_name"),
      F<&SorvaiField::timestamp>("timestamp"),
      F<&SorvaiField::index>("index"),
      F<&SorvaiField::unit>("unit"),
      F<&SorvaiField::type>("type"),
      F<&SorvaiField::tracesource_flag>("tracesource_flag"),
  });
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
