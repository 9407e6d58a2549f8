/*
 * Builds the JSON body of a specific-data query, posts it, and reads the reply into the Specific
 * records. encodeSpecificDataRequest writes only the parts of a request that hold something, and
 * decodeSpecificDataResponse parses the body and passes each nesting level to the DecodeValue
 * overloads below. Client::QuerySpecificData starts a query that may log in again once.
 * parseSpecificDataResponse sends an HTTP 401, or a reply that shouldRetrySpecificData accepts, to
 * retrySpecificDataAfterRelogin, which drops the session and queries again with retry off. Reply
 * values are kept as text through rawJSONToString.
 */
#include "internal/cloud/specific_data.h"

#include "internal/cloud/client.h"
#include "internal/support/budget.h"
#include "internal/support/json_reader.h"
#include "internal/support/json_writer.h"
#include "internal/support/text.h"

namespace quote::cloud {

// Reply records (exact member names, others ignored), found by
// argument-dependent lookup from the JSON reader's templates.
namespace {
// Copies each member of an object into out as its undecoded JSON text, so {"n": 5, "s": "x"} gives
// n as 5 and s as "x" with the quotes kept. A null leaves out as it was, and any other non-object
// fails with ErrInvalidJSON. A name seen twice keeps its last value, and each member draws one
// budget step.
Status decodeRawObject(const json::RawValue& v, std::map<std::string, std::string>& out) {
  if (v.IsNull()) return {};
  if (v.kind != json::Kind::kObject) return json::ErrInvalidJSON;
  QUOTE_ASSIGN_OR_RETURN(std::vector<json::Member> members, json::Members(v));
  for (json::Member& m : members) {
    QUOTE_TRY(budget::Step());
    out.insert_or_assign(std::move(m.name), std::string(m.value.text));
  }
  return {};
}
}  // namespace

Status DecodeValue(const json::RawValue& v, SpecificDataMetaIndex& out) {
  // Four members go through the generic field readers. attribute takes a lambda so that its values
  // stay raw JSON text instead of being decoded. Unknown members are skipped.
  static constexpr auto kFields = std::to_array<json::Field<SpecificDataMetaIndex>>({
      json::F<&SpecificDataMetaIndex::value_type>("value_type"),
      json::F<&SpecificDataMetaIndex::index_id>("index_id"),
      json::F<&SpecificDataMetaIndex::timestamp>("timestamp"),
      json::F<&SpecificDataMetaIndex::time_type>("time_type"),
      json::Field<SpecificDataMetaIndex>{"attribute",
                                         [](const json::RawValue& raw, SpecificDataMetaIndex& r) -> Status {
                                           return decodeRawObject(raw, r.attribute);
                                         }},
  });
  return json::DecodeObject(v, out, kFields, json::Unknown::kIgnore);
}

// Read by hand, not with DecodeObject, so that value can be of any JSON kind: a number such as
// 12.50 is kept as "12.50", a string is unquoted, and null becomes empty. Only idx and value are
// read, and a repeated one keeps its last. A null leaves out untouched.
Status DecodeValue(const json::RawValue& v, SpecificDataValue& out) {
  if (v.IsNull()) return {};
  if (v.kind != json::Kind::kObject) return json::ErrInvalidJSON;
  QUOTE_ASSIGN_OR_RETURN(std::vector<json::Member> members, json::Members(v));
  for (const json::Member& m : members) {
    QUOTE_TRY(budget::Step());
    if (m.name == "idx") {
      QUOTE_TRY(json::DecodeValue(m.value, out.idx));
    } else if (m.name == "value") {
      out.value = rawJSONToString(m.value.text);
    }
  }
  return {};
}

Status DecodeValue(const json::RawValue& v, SpecificDataRow& out) {
  static constexpr auto kFields = std::to_array<json::Field<SpecificDataRow>>({
      json::F<&SpecificDataRow::code>("code"),
      json::F<&SpecificDataRow::values>("values"),
  });
  return json::DecodeObject(v, out, kFields, json::Unknown::kIgnore);
}

Status DecodeValue(const json::RawValue& v, SpecificDataPayload& out) {
  // rows is filled from the member named data.
  static constexpr auto kFields = std::to_array<json::Field<SpecificDataPayload>>({
      json::F<&SpecificDataPayload::indexes>("indexes"),
      json::F<&SpecificDataPayload::rows>("data"),
      json::F<&SpecificDataPayload::total>("total"),
  });
  return json::DecodeObject(v, out, kFields, json::Unknown::kIgnore);
}

Status DecodeValue(const json::RawValue& v, SpecificDataResponse& out) {
  static constexpr auto kFields = std::to_array<json::Field<SpecificDataResponse>>({
      json::F<&SpecificDataResponse::data>("data"),
      json::F<&SpecificDataResponse::status_msg>("status_msg"),
      json::F<&SpecificDataResponse::status_code>("status_code"),
  });
  return json::DecodeObject(v, out, kFields, json::Unknown::kIgnore);
}

namespace {

void writeFilters(JsonWriter& w, std::string_view key, const std::vector<SpecificCodeFilter>& filters) {
  if (filters.empty()) return;
  w.Key(key);
  w.BeginArray();
  // A filter with an empty type and no values is still written as {}, so the array keeps one entry
  // per filter.
  for (const SpecificCodeFilter& f : filters) {
    w.BeginObject();
    if (!f.type.empty()) {
      w.Key("type");
      w.String(f.type);
    }
    if (!f.values.empty()) {
      w.Key("values");
      w.BeginArray();
      for (const std::string& v : f.values) w.String(v);
      w.EndArray();
    }
    w.EndObject();
  }
  w.EndArray();
}

void writeOptionalString(JsonWriter& w, std::string_view key, const std::string& value) {
  if (value.empty()) return;
  w.Key(key);
  w.String(value);
}

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// An empty request gives {}, and a request with only one index whose index_id is x gives
// {"indexes":[{"index_id":"x"}]}.
std::string encodeSpecificDataRequest(const SpecificDataRequest& req) {
  JsonWriter w;
  w.BeginObject();
  const auto& sel = req.code_selectors;
  // Selectors that are present but have all three lists empty are left out, as if absent.
  if (sel && (!sel->include.empty() || !sel->exclude.empty() || !sel->intersection.empty())) {
    w.Key("code_selectors");
    w.BeginObject();
    writeFilters(w, "include", sel->include);
    writeFilters(w, "exclude", sel->exclude);
    writeFilters(w, "intersection", sel->intersection);
    w.EndObject();
  }
  if (!req.indexes.empty()) {
    w.Key("indexes");
    w.BeginArray();
    for (const SpecificIndex& idx : req.indexes) {
      w.BeginObject();
      writeOptionalString(w, "index_id", idx.index_id);
      if (!idx.attribute.empty()) {
        w.Key("attribute");
        w.BeginObject();
        // Attribute values are written raw, so each must already be JSON text such as 5 or a
        // quoted string. The map writes them in key order.
        for (const auto& [k, raw] : idx.attribute) {
          w.Key(k);
          w.Raw(raw);
        }
        w.EndObject();
      }
      writeOptionalString(w, "time_type", idx.time_type);
      writeOptionalString(w, "timestamp", idx.timestamp);
      w.EndObject();
    }
    w.EndArray();
  }
  if (req.page_info && (!req.page_info->page_size.empty() || !req.page_info->page_begin.empty())) {
    w.Key("page_info");
    w.BeginObject();
    writeOptionalString(w, "page_size", req.page_info->page_size);
    writeOptionalString(w, "page_begin", req.page_info->page_begin);
    w.EndObject();
  }
  if (!req.sort.empty()) {
    w.Key("sort");
    w.BeginArray();
    for (const SpecificSort& s : req.sort) {
      w.BeginObject();
      // idx is written even when it is 0, unlike the string members beside it.
      w.Key("idx");
      w.Int(s.idx);
      writeOptionalString(w, "type", s.type);
      w.EndObject();
    }
    w.EndArray();
  }
  if (req.filters) {
    w.Key("filters");
    w.BeginObject();
    // Once filters is set, index_subscript is always written, 0 included. operator is written only
    // when it has a value or a symbol.
    w.Key("index_subscript");
    w.Int(req.filters->index_subscript);
    const auto& op = req.filters->operator_;
    if (op && (!op->value.empty() || !op->symbol.empty())) {
      w.Key("operator");
      w.BeginObject();
      if (!op->value.empty()) {
        w.Key("value");
        // value is raw JSON, as for the attributes.
        w.Raw(op->value);
      }
      writeOptionalString(w, "symbol", op->symbol);
      w.EndObject();
    }
    w.EndObject();
  }
  w.EndObject();
  return std::string(w.str());
}

// A JSON string is decoded with its escapes. If it will not decode, the trimmed text comes back
// with its quotes. Any other text is validated first, and text that is not valid JSON is returned
// trimmed but otherwise unchanged.
std::string rawJSONToString(std::string_view raw) {
  std::string_view t = TrimSpace(raw);
  if (t.empty() || t == "null") return {};
  if (t.front() == '"') {
    json::RawValue v{json::Kind::kString, t};
    Result<std::string> s = json::GetString(v);
    if (s) return std::move(*s);
    return std::string(t);
  }
  // Blanks outside strings go; everything else stays as sent (12.50 stays 12.50).
  {
    // A member of a reply already read and counted.
    budget::Uncounted again;
    if (!json::ValidateReply(t)) return std::string(t);
  }
  // Only blanks outside strings are dropped: { "a b" : [1, 2] } becomes {"a b":[1,2]}.
  std::string out;
  out.reserve(t.size());
  bool in_string = false, escaped = false;
  for (char c : t) {
    if (in_string) {
      out.push_back(c);
      // A backslash inside a string marks the next character as escaped, so the quote after the
      // backslash in "x\"y" does not end the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out.push_back(c);
    } else if (!isJSONSpace(c)) {
      out.push_back(c);
    }
  }
  return out;
}

// A body that fails to parse and a reply that fails to decode both return as errors. raw is left
// empty here and is filled by the caller.
Result<SpecificDataResponse> decodeSpecificDataResponse(std::string_view body) {
  QUOTE_ASSIGN_OR_RETURN(json::RawValue root, json::ParseReply(body));
  SpecificDataResponse out;
  QUOTE_TRY(DecodeValue(root, out));
  return out;
}

bool shouldRetrySpecificData(int64_t code, std::string_view message) {
  // The message is trimmed and lowercased first, so " Cookie expired " matches.
  return code == 401 || ToLowerASCII(TrimSpace(message)).find("cookie") != std::string::npos;
}

Result<SpecificDataResponse> Client::QuerySpecificData(const Context& ctx, const std::string& source_id,
                                                       const SpecificDataRequest* req) {
  // Starts with retry allowed, so one new login and one repeat may follow a refused session.
  return querySpecificData(ctx, source_id, req, true);
}

Result<SpecificDataResponse> Client::querySpecificData(const Context& ctx, const std::string& source_id,
                                                       const SpecificDataRequest* req, bool retry) {
  // A session must be obtained before anything is sent, and its error returns as is.
  QUOTE_ASSIGN_OR_RETURN(Session s, session(ctx));
  // A blank or all-space source_id falls back to the default. Any other source_id is sent
  // untrimmed.
  std::string source = TrimSpace(source_id).empty() ? std::string(kDefaultSpecificDataSourceID) : source_id;
  // A null req sends an empty request, which encodes as {}.
  std::string body = encodeSpecificDataRequest(req != nullptr ? *req : SpecificDataRequest{});
  Result<HttpReply> reply =
      doRequest(ctx, "POST", cfg_.specific_data_url, std::move(body), s.cookie,
                {{"Content-Type", "application/json"}, {"Platform", "zuno"}, {"Source-Id", source}});
  return parseSpecificDataResponse(ctx, source, req, std::move(reply), retry);
}

Result<SpecificDataResponse> Client::parseSpecificDataResponse(const Context& ctx, const std::string& source_id,
                                                               const SpecificDataRequest* req,
                                                               Result<HttpReply> reply, bool retry) {
  // A transport failure returns as is and is never retried.
  if (!reply) return reply.error();
  // An HTTP 401 leads to a new login before the body is read.
  if (reply->status == 401) {
    return retrySpecificDataAfterRelogin(ctx, source_id, req, std::move(reply->body), 401, retry);
  }
  // Any other status outside 200 to 299 fails, and the body is kept in the error.
  if (reply->status < 200 || reply->status > 299) {
    return APIError{"query_specific_data", reply->status, "unexpected http status", reply->body}.ToError();
  }
  QUOTE_ASSIGN_OR_RETURN(SpecificDataResponse out, decodeSpecificDataResponse(reply->body));
  // The whole body is kept in raw, but only after it has decoded.
  out.raw = std::move(reply->body);
  // status_code 0 is success, whatever status_msg says.
  if (out.status_code == 0) return out;
  if (shouldRetrySpecificData(out.status_code, out.status_msg)) {
    return retrySpecificDataAfterRelogin(ctx, source_id, req, std::move(out.raw), out.status_code, retry);
  }
  // Any other nonzero code fails with the reply's code, message and body.
  return APIError{"query_specific_data", out.status_code, out.status_msg, out.raw}.ToError();
}

Result<SpecificDataResponse> Client::retrySpecificDataAfterRelogin(const Context& ctx, const std::string& source_id,
                                                                   const SpecificDataRequest* req, std::string body,
                                                                   int64_t status, bool retry) {
  // The repeated query runs with retry false, so a second refusal ends here with the last status
  // and body instead of looping.
  if (!retry) {
    return APIError{"query_specific_data", status, "specific_data retry exhausted", std::move(body)}.ToError();
  }
  // The session is dropped before the repeat, which calls session(ctx) again.
  invalidateSession();
  return querySpecificData(ctx, source_id, req, false);
}

}  // namespace quote::cloud
