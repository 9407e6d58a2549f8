// The public method table: wire name -> quote::Client method, how its params
// bind to the method's argument, and how the bound call runs.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "capi/envelope.h"
#include "internal/support/context.h"
#include "internal/support/json_writer.h"
#include "quote/client.h"
#include "quote/rows.h"

namespace quote::capi {

enum class ArgKind { kNone, kRecord, kText, kSecurities };

// What a successful call returns: a writer of its `data`, or nothing.
using Payload = std::optional<std::move_only_function<void(JsonWriter&)>>;
// A call whose params are already bound.
using BoundCall = std::move_only_function<Result<Payload>(Client&, const Context&)>;
using Binder = Result<BoundCall> (*)(const std::optional<json::RawValue>& params);

struct PublicMethod {
  std::string_view wire_name;
  std::string_view method_name;
  ArgKind kind;
  Binder bind;
};

// "ListSecurityKLines" -> "list_security_k_lines".
std::string toSnakeCase(std::string_view method);

// The binder of a method whose implementation has landed, or nullptr (the
// method then binds by argument shape and is not available yet).
Binder findMethodBinder(std::string_view method_name);

// Builds the table once (start-up); checks every wire name against its method.
Status buildPublicMethods();
const PublicMethod* findPublicMethod(std::string_view wire_name);
// The 80 wire names in ascending byte order.
std::span<const std::string_view> publicMethodNames();

// Invocation under the call lock with a deadline counted from the moment the
// lock is held; maps a failure to its public code.
Response runPublicMethod(BoundCall call, std::chrono::milliseconds timeout);

// How a result becomes `data`: a record writes itself; a list of records is
// an array, or null when the method found no rows.
template <typename T>
void writeResult(JsonWriter& w, const T& value) {
  value.Write(w);
}
template <typename T>
void writeResult(JsonWriter& w, const std::vector<T>& rows) {
  WriteRows(w, rows);
}

template <typename R>
Payload payloadOf(R value) {
  return Payload(std::in_place, [v = std::move(value)](JsonWriter& w) { writeResult(w, v); });
}

// A method taking one request record, decoded strictly (unknown members are
// refused): Result<R> (Client::*)(const Context&, const Req&).
template <typename Req, auto Method>
Result<BoundCall> bindRecord(const std::optional<json::RawValue>& params) {
  Req req{};
  if (params && !params->IsNull()) {
    if (params->kind != json::Kind::kObject) return json::ErrInvalidJSON;
    QUOTE_TRY(DecodeValue(*params, req));  // found by ADL through RawValue
  }
  return BoundCall([req = std::move(req)](Client& client, const Context& ctx) -> Result<Payload> {
    auto result = (client.*Method)(ctx, req);
    if (!result) return result.error();
    return payloadOf(std::move(*result));
  });
}

// The strict form of a text argument: a JSON string, or an object with exactly
// one of text/query/value/link_key.
Result<std::string> bindTextArgument(const std::optional<json::RawValue>& params);

}  // namespace quote::capi
