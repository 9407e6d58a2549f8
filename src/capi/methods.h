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
#include "internal/support/json_out.h"
#include "internal/support/json_writer.h"
#include "quote/client.h"
#include "quote/security.h"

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

// One row of the method table: the wire name, the quote::Client method and the
// kind of its argument.
struct MethodRow {
  std::string_view wire_name;
  std::string_view method_name;
  ArgKind kind;
};

// The binder of an implemented method: its name, the argument kind its
// signature takes, and the function that binds params to a call.
struct BinderRow {
  std::string_view method_name;
  ArgKind kind;
  Binder bind;
};

// The binders of the implemented methods (bindings.cc).
std::span<const BinderRow> methodBinders();

// Checks the method table (wire names from method names, byte order) and every
// binder against it: a binder must name a row, take the row's argument kind
// and appear once, and every row must have one. Any mismatch fails start-up.
Status checkMethodTable(std::span<const MethodRow> rows, std::span<const BinderRow> binders);

// Builds the table once (start-up) after checking it.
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
  writeJsonValue(w, value);
}
template <typename T>
void writeResult(JsonWriter& w, const std::vector<T>& rows) {
  WriteRows(w, rows);
}

template <typename R>
Payload payloadOf(R value) {
  return Payload(std::in_place, [v = std::move(value)](JsonWriter& w) { writeResult(w, v); });
}

// The strict form of a text argument: a JSON string, or an object with exactly
// one of text/query/value/link_key.
Result<std::string> bindTextArgument(const std::optional<json::RawValue>& params);
// The strict form of a securities argument: a list of security records, or an
// object whose only member "securities" holds one; null gives no securities.
Result<std::vector<Security>> bindSecuritiesArgument(const std::optional<json::RawValue>& params);

// A record argument, decoded strictly (unknown members are refused) through
// its json::DecodeValue overload.
template <typename Req>
Result<Req> bindRecordArgument(const std::optional<json::RawValue>& params) {
  Req req{};
  if (params && !params->IsNull()) {
    if (params->kind != json::Kind::kObject) return json::ErrInvalidJSON;
    QUOTE_TRY(DecodeValue(*params, req));  // found by ADL through RawValue
  }
  return req;
}

namespace detail {

template <typename M>
struct MethodTraits;
template <typename R>
struct MethodTraits<Result<R> (Client::*)(const Context&)> {
  static constexpr ArgKind kKind = ArgKind::kNone;
};
template <typename R, typename A>
struct MethodTraits<Result<R> (Client::*)(const Context&, const A&)> {
  using Arg = A;
  static constexpr ArgKind kKind = std::is_same_v<A, std::string>             ? ArgKind::kText
                                   : std::is_same_v<A, std::vector<Security>> ? ArgKind::kSecurities
                                                                              : ArgKind::kRecord;
};

template <auto Method>
Result<BoundCall> bindMethod(const std::optional<json::RawValue>& params) {
  using Traits = MethodTraits<decltype(Method)>;
  if constexpr (Traits::kKind == ArgKind::kNone) {
    if (!paramsEmpty(params)) return json::ErrInvalidJSON;
    return BoundCall([](Client& client, const Context& ctx) -> Result<Payload> {
      QUOTE_ASSIGN_OR_RETURN(auto result, (client.*Method)(ctx));
      return payloadOf(std::move(result));
    });
  } else {
    using Arg = typename Traits::Arg;
    // Built in one expression: assigning over a placeholder trips g++ 12's
    // -Wmaybe-uninitialized in release builds for records holding only a list.
    Result<Arg> arg = [&]() -> Result<Arg> {
      if constexpr (Traits::kKind == ArgKind::kText) {
        return bindTextArgument(params);
      } else if constexpr (Traits::kKind == ArgKind::kSecurities) {
        return bindSecuritiesArgument(params);
      } else {
        return bindRecordArgument<Arg>(params);
      }
    }();
    if (!arg) return arg.error();
    return BoundCall([a = std::move(*arg)](Client& client, const Context& ctx) -> Result<Payload> {
      QUOTE_ASSIGN_OR_RETURN(auto result, (client.*Method)(ctx, a));
      return payloadOf(std::move(result));
    });
  }
}

}  // namespace detail

// `Bind<&Client::ListSecurityTicks>("ListSecurityTicks")`: the argument kind
// comes from the method's signature.
template <auto Method>
constexpr BinderRow Bind(std::string_view method_name) {
  return {method_name, detail::MethodTraits<decltype(Method)>::kKind, detail::bindMethod<Method>};
}

}  // namespace quote::capi
