#include "internal/cloud/specific_data.h"

#include "internal/cloud/client.h"
#include "internal/support/json_reader.h"
#include "internal/support/json_writer.h"
#include "internal/support/text.h"

namespace quote::cloud {

// Reply records (exact member names, others ignored), found by
// argument-dependent lookup from the JSON reader's templates.
namespace {
Status decodeRawObject(const json::RawValue& v, std::map<std::string, std::string>& out) {
  if (v.IsNull()) return {};
  if (v.kind != json::Kind::kObject) return json::ErrInvalidJSON;
  QUOTE_ASSIGN_OR_RETURN(std::vector<json::Member> members, json::Members(v));
  for (json::Member& m : members) out.insert_or_assign(std::move(m.name), std::string(m.value.text));
  return {};
}
}  // namespace

Status DecodeValue(const json::RawValue& v, SpecificDataMetaIndex& out) {
  static constexpr auto kFields = std::to_array<json::Field<SpecificDataMetaIndex>>({
      json::F<&SpecificDataMetaIndex::ValueType>("value_type"),
      json::F<&SpecificDataMetaIndex::IndexID>("index_id"),
      json::F<&SpecificDataMetaIndex::Timestamp>("timestamp"),
      json::F<&SpecificDataMetaIndex::TimeType>("time_type"),
      json::Field<SpecificDataMetaIndex>{"attribute",
                                         [](const json::RawValue& raw, SpecificDataMetaIndex& r) -> Status {
                                           return decodeRawObject(raw, r.Attribute);
                                         }},
  });
  return json::DecodeObject(v, out, kFields, json::Unknown::kIgnore);
}

Status DecodeValue(const json::RawValue& v, SpecificDataValue& out) {
  if (v.IsNull()) return {};
  if (v.kind != json::Kind::kObject) return json::ErrInvalidJSON;
  QUOTE_ASSIGN_OR_RETURN(std::vector<json::Member> members, json::Members(v));
  for (const json::Member& m : members) {
    if (m.name == "idx") {
      QUOTE_TRY(json::DecodeValue(m.value, out.Idx));
    } else if (m.name == "value") {
      out.Value = rawJSONToString(m.value.text);
    }
  }
  return {};
}

Status DecodeValue(const json::RawValue& v, SpecificDataRow& out) {
  static constexpr auto kFields = std::to_array<json::Field<SpecificDataRow>>({
      json::F<&SpecificDataRow::Code>("code"),
      json::F<&SpecificDataRow::Values>("values"),
  });
  return json::DecodeObject(v, out, kFields, json::Unknown::kIgnore);
}

Status DecodeValue(const json::RawValue& v, SpecificDataPayload& out) {
  static constexpr auto kFields = std::to_array<json::Field<SpecificDataPayload>>({
      json::F<&SpecificDataPayload::Indexes>("indexes"),
      json::F<&SpecificDataPayload::Rows>("data"),
      json::F<&SpecificDataPayload::Total>("total"),
  });
  return json::DecodeObject(v, out, kFields, json::Unknown::kIgnore);
}

Status DecodeValue(const json::RawValue& v, SpecificDataResponse& out) {
  static constexpr auto kFields = std::to_array<json::Field<SpecificDataResponse>>({
      json::F<&SpecificDataResponse::Data>("data"),
      json::F<&SpecificDataResponse::StatusMsg>("status_msg"),
      json::F<&SpecificDataResponse::StatusCode>("status_code"),
  });
  return json::DecodeObject(v, out, kFields, json::Unknown::kIgnore);
}

namespace {

void writeFilters(JsonWriter& w, std::string_view key, const std::vector<SpecificCodeFilter>& filters) {
  if (filters.empty()) return;
  w.Key(key);
  w.BeginArray();
  for (const SpecificCodeFilter& f : filters) {
    w.BeginObject();
    if (!f.Type.empty()) {
      w.Key("type");
      w.String(f.Type);
    }
    if (!f.Values.empty()) {
      w.Key("values");
      w.BeginArray();
      for (const std::string& v : f.Values) w.String(v);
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

std::string encodeSpecificDataRequest(const SpecificDataRequest& req) {
  JsonWriter w;
  w.BeginObject();
  const auto& sel = req.CodeSelectors;
  if (sel && (!sel->Include.empty() || !sel->Exclude.empty() || !sel->Intersection.empty())) {
    w.Key("code_selectors");
    w.BeginObject();
    writeFilters(w, "include", sel->Include);
    writeFilters(w, "exclude", sel->Exclude);
    writeFilters(w, "intersection", sel->Intersection);
    w.EndObject();
  }
  if (!req.Indexes.empty()) {
    w.Key("indexes");
    w.BeginArray();
    for (const SpecificIndex& idx : req.Indexes) {
      w.BeginObject();
      writeOptionalString(w, "index_id", idx.IndexID);
      if (!idx.Attribute.empty()) {
        w.Key("attribute");
        w.BeginObject();
        for (const auto& [k, raw] : idx.Attribute) {
          w.Key(k);
          w.Raw(raw);
        }
        w.EndObject();
      }
      writeOptionalString(w, "time_type", idx.TimeType);
      writeOptionalString(w, "timestamp", idx.Timestamp);
      w.EndObject();
    }
    w.EndArray();
  }
  if (req.PageInfo && (!req.PageInfo->PageSize.empty() || !req.PageInfo->PageBegin.empty())) {
    w.Key("page_info");
    w.BeginObject();
    writeOptionalString(w, "page_size", req.PageInfo->PageSize);
    writeOptionalString(w, "page_begin", req.PageInfo->PageBegin);
    w.EndObject();
  }
  if (!req.Sort.empty()) {
    w.Key("sort");
    w.BeginArray();
    for (const SpecificSort& s : req.Sort) {
      w.BeginObject();
      w.Key("idx");
      w.Int(s.Idx);
      writeOptionalString(w, "type", s.Type);
      w.EndObject();
    }
    w.EndArray();
  }
  if (req.Filters) {
    w.Key("filters");
    w.BeginObject();
    w.Key("index_subscript");
    w.Int(req.Filters->IndexSubscript);
    const auto& op = req.Filters->Operator;
    if (op && (!op->Value.empty() || !op->Symbol.empty())) {
      w.Key("operator");
      w.BeginObject();
      if (!op->Value.empty()) {
        w.Key("value");
        w.Raw(op->Value);
      }
      writeOptionalString(w, "symbol", op->Symbol);
      w.EndObject();
    }
    w.EndObject();
  }
  w.EndObject();
  return std::string(w.str());
}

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
  if (!json::ValidateReply(t)) return std::string(t);
  std::string out;
  out.reserve(t.size());
  bool in_string = false, escaped = false;
  for (char c : t) {
    if (in_string) {
      out.push_back(c);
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

Result<SpecificDataResponse> decodeSpecificDataResponse(std::string_view body) {
  QUOTE_ASSIGN_OR_RETURN(json::RawValue root, json::ParseReply(body));
  SpecificDataResponse out;
  QUOTE_TRY(DecodeValue(root, out));
  return out;
}

bool shouldRetrySpecificData(int64_t code, std::string_view message) {
  return code == 401 || ToLowerASCII(TrimSpace(message)).find("cookie") != std::string::npos;
}

Result<SpecificDataResponse> Client::QuerySpecificData(const Context& ctx, const std::string& source_id,
                                                       const SpecificDataRequest* req) {
  return querySpecificData(ctx, source_id, req, true);
}

Result<SpecificDataResponse> Client::querySpecificData(const Context& ctx, const std::string& source_id,
                                                       const SpecificDataRequest* req, bool retry) {
  QUOTE_ASSIGN_OR_RETURN(Session s, session(ctx));
  std::string source = TrimSpace(source_id).empty() ? std::string(kDefaultSpecificDataSourceID) : source_id;
  std::string body = encodeSpecificDataRequest(req != nullptr ? *req : SpecificDataRequest{});
  Result<HttpReply> reply = doRequest(ctx, "POST", cfg_.SpecificDataURL, std::move(body), s.Cookie,
                                      {{"Content-Type", "application/json"}, {"Platform", "zuno"}, {"Source-Id", source}});
  return parseSpecificDataResponse(ctx, source, req, std::move(reply), retry);
}

Result<SpecificDataResponse> Client::parseSpecificDataResponse(const Context& ctx, const std::string& source_id,
                                                               const SpecificDataRequest* req,
                                                               Result<HttpReply> reply, bool retry) {
  if (!reply) return reply.error();
  if (reply->status == 401) {
    return retrySpecificDataAfterRelogin(ctx, source_id, req, std::move(reply->body), 401, retry);
  }
  if (reply->status < 200 || reply->status > 299) {
    return APIError{"query_specific_data", reply->status, "unexpected http status", reply->body}.ToError();
  }
  QUOTE_ASSIGN_OR_RETURN(SpecificDataResponse out, decodeSpecificDataResponse(reply->body));
  out.Raw = std::move(reply->body);
  if (out.StatusCode == 0) return out;
  if (shouldRetrySpecificData(out.StatusCode, out.StatusMsg)) {
    return retrySpecificDataAfterRelogin(ctx, source_id, req, std::move(out.Raw), out.StatusCode, retry);
  }
  return APIError{"query_specific_data", out.StatusCode, out.StatusMsg, out.Raw}.ToError();
}

Result<SpecificDataResponse> Client::retrySpecificDataAfterRelogin(const Context& ctx, const std::string& source_id,
                                                                   const SpecificDataRequest* req, std::string body,
                                                                   int64_t status, bool retry) {
  if (!retry) {
    return APIError{"query_specific_data", status, "specific_data retry exhausted", std::move(body)}.ToError();
  }
  invalidateSession();
  return querySpecificData(ctx, source_id, req, false);
}

}  // namespace quote::cloud
