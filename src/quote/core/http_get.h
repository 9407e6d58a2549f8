// Plain GETs for the market-data HTTP endpoints: status 200 only, bodies of
// at most 64 MiB, optional headers, no login token, cookie or session.
#pragma once

#include "internal/support/limits.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "internal/support/context.h"
#include "internal/support/http.h"
#include "internal/support/json_reader.h"
#include "internal/support/result.h"

namespace quote {

inline constexpr int64_t kHTTPBodyLimit = kMaxPayloadBytes;

using HeaderMap = std::map<std::string, std::string>;

// "user-agent" -> "User-Agent": first letter and every letter after a hyphen
// upper-case, the rest lower-case; a name holding anything but letters, digits
// and token punctuation is returned as it is.
std::string canonicalHeaderKey(std::string_view name);

// GET through `client` (the shared default client when null). Blank header
// names are skipped; the rest are sent under their canonical names (a later
// entry replaces an earlier one of the same name).
Result<std::string> httpGetBytesWithHeadersContextClient(const Context& ctx,
                                                         std::shared_ptr<const HttpClient> client,
                                                         std::string_view url, const HeaderMap& headers);

// GET, then the body as one JSON value under the reply rules (exact-case
// member names, unknown members ignored, repeated names and invalid UTF-8
// refused). The target decodes through its json::DecodeValue overload.
template <typename T>
Status httpGetJSONContextClient(const Context& ctx, std::shared_ptr<const HttpClient> client, std::string_view url,
                                T& target) {
  auto body = httpGetBytesWithHeadersContextClient(ctx, std::move(client), url, {});
  if (!body) return body.error();
  auto v = json::ParseReply(*body);
  if (!v) return v.error();
  return DecodeValue(*v, target);
}

}  // namespace quote
