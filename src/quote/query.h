// The request roads shared by the public methods: build a request text from
// the method's record, run it on the right connection, parse the reply; the
// client check of the watchlist methods; the client's HTTP GETs.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "quote/client.h"
#include "quote/http_get.h"

namespace quote {

template <typename Req>
using RequestBuilder = std::function<Result<std::string>(const Req&)>;
template <typename Raw>
using QueryExecutor = std::function<Result<Raw>(Client&, const Context&, std::string_view)>;
template <typename Req, typename Raw, typename Res>
using ResultParser = std::function<Result<Res>(const Req&, Raw&)>;

// The two executors in use.
inline Result<marketwire::HxFile> executeHxQuery(Client& c, const Context& ctx, std::string_view text) {
  return c.queryDataContext(ctx, text);
}
inline Result<marketwire::HqFile> executeHqQuery(Client& c, const Context& ctx, std::string_view text) {
  return c.queryDataHqFileContext(ctx, text);
}

// Checks, in order: a client, a builder, an executor, a parser; then builds
// (nothing is sent when that fails), executes and parses. Every failure is
// returned unchanged.
template <typename Req, typename Raw, typename Res>
Result<Res> queryBuiltParsedContext(Client* c, const Context& ctx, const Req& req, const RequestBuilder<Req>& build,
                                    const QueryExecutor<Raw>& execute, const ResultParser<Req, Raw, Res>& parse) {
  auto client = Client::base(c);
  if (!client) return client.error();
  if (!build) return Error::New("nil request builder");
  if (!execute) return Error::New("nil query executor");
  if (!parse) return Error::New("nil result parser");
  auto text = build(req);
  if (!text) return text.error();
  auto raw = execute(**client, ctx, *text);
  if (!raw) return raw.error();
  return parse(req, *raw);
}

// The same road whose result is the executor's reply itself.
template <typename Req, typename Raw>
Result<Raw> queryBuiltContext(Client* c, const Context& ctx, const Req& req, const RequestBuilder<Req>& build,
                              const QueryExecutor<Raw>& execute) {
  return queryBuiltParsedContext<Req, Raw, Raw>(
      c, ctx, req, build, execute, [](const Req&, Raw& raw) -> Result<Raw> { return std::move(raw); });
}

template <typename Res>
Result<Res> withClientResult(Client* c, const std::function<Result<Res>(Client&)>& fn) {
  auto client = Client::base(c);
  if (!client) return client.error();
  if (!fn) return Error::New("nil client result function");
  return fn(**client);
}

// GETs through the client's configured HTTP client (the shared default one
// when it has none); no token, cookie or session of the login is sent.
inline Result<std::string> httpGetBytesWithHeadersContext(Client* c, const Context& ctx, std::string_view url,
                                                          const HeaderMap& headers) {
  std::shared_ptr<const HttpClient> http = c != nullptr ? c->config().HTTPClient : nullptr;
  return httpGetBytesWithHeadersContextClient(ctx, std::move(http), url, headers);
}

template <typename T>
Status httpGetJSONContext(Client* c, const Context& ctx, std::string_view url, T& target) {
  std::shared_ptr<const HttpClient> http = c != nullptr ? c->config().HTTPClient : nullptr;
  return httpGetJSONContextClient(ctx, std::move(http), url, target);
}

}  // namespace quote
