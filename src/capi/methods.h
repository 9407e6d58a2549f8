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
#include "internal/support/kept_vectors.h"
#include "quote/core/client.h"
#include "quote/core/road.h"
#include "quote/model/security.h"

namespace quote::capi {

enum class ArgKind { kNone, kRecord, kText, kSecurities };

// What a successful call returns: a writer of its `data`, or nothing.
using Payload = std::optional<std::move_only_function<void(JsonWriter&)>>;
// A call whose params are already bound. The writer holds the response so far
// (up to `"data":`): a call that streams its rows writes `data` there itself
// and returns writtenPayload(); it is discarded when the call fails.
using BoundCall = std::move_only_function<Result<Payload>(Client&, const Context&, JsonWriter&)>;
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
// The wire names in ascending byte order.
std::span<const std::string_view> publicMethodNames();

// Invocation under the call lock with a deadline counted from the moment the
// lock is held; maps a failure to its public code. The result is written
// after the lock is released, within the same deadline.
Response runPublicMethod(BoundCall call, std::chrono::milliseconds timeout);

// Tests: the deadline the result is written within, from the call's (null
// restores the call's own), so a test can end the writing and not the call.
using WritingDeadlineHook = Context::Clock::time_point (*)(Context::Clock::time_point call_deadline);
void SetWritingDeadlineForTesting(WritingDeadlineHook hook);

// Tests: sees the library's own error of each public call that fails (the
// host is told only the public code), so a test can tell which limit a call
// reached. Null: nothing is reported.
using FailureObserver = void (*)(const Error& err);
void SetFailureObserverForTesting(FailureObserver observer);
// Hands a failed call's own error to that observer (nothing without one): the
// public methods' failures, and the session methods' (auth, a QR login's job).
void observeFailure(const Error& err);

// How a result becomes `data`: a record writes itself; a list of records is
// an array, or null when the method found no rows; a list that is always
// present is an array ([] when empty).
template <typename T>
void writeResult(JsonWriter& w, const T& value) {
  writeJsonValue(w, value);
}
template <typename T>
void writeResult(JsonWriter& w, const std::vector<T>& rows) {
  WriteRows(w, rows);
}
template <typename T>
void writeResult(JsonWriter& w, const PresentList<T>& rows) {
  WriteRows(w, rows);
}

// Once written, the result's large lists go back for the next call (see
// recycleResult).
template <typename R>
Payload payloadOf(R value) {
  return Payload(std::in_place, [v = std::move(value)](JsonWriter& w) mutable {
    writeResult(w, v);
    recycleResult(v);
  });
}

// `data` is already in the response.
inline Payload writtenPayload() {
  return Payload(std::in_place, [](JsonWriter&) {});
}

// The rows of a streamed call, written into the response page by page as they
// are decoded: an array, or null when there are none (as WriteRows).
template <typename T>
class JsonRowSink final : public RowSink<T> {
 public:
  explicit JsonRowSink(JsonWriter& w) : w_(w), start_(w.mark()) {}
  // A writer that passes the call's deadline stops (see StopAtDeadline): its
  // error goes back as the page's, through the decoder.
  Status Take(std::vector<T>& rows) override {
    if (rows.empty()) return {};
    try {
      if (count_ == 0) w_.BeginArray();
      w_.Reserve(w_.size() + rows.size() * 128);
      for (const T& r : rows) writeJsonValue(w_, r);
    } catch (const WriteStopped& stopped) {
      return stopped.error();
    }
    count_ += rows.size();
    return {};
  }
  Status TakeWire(std::vector<T>& rows, const WireRows<T>& wire) override {
    if constexpr (requires(const T& r) { r.Write(w_, wire, size_t{0}); }) {
      if (rows.empty()) return {};
      try {
        if (count_ == 0) w_.BeginArray();
        w_.Reserve(w_.size() + rows.size() * 128);
        for (size_t i = 0; i < rows.size(); ++i) rows[i].Write(w_, wire, i);
      } catch (const WriteStopped& stopped) {
        return stopped.error();
      }
      count_ += rows.size();
      return {};
    } else {
      return Take(rows);
    }
  }
  void Rewind() override {
    w_.rewind(start_);
    count_ = 0;
  }
  size_t count() const { return count_; }
  void Finish() {
    if (count_ == 0) {
      w_.Null();
    } else {
      w_.EndArray();
    }
  }

 private:
  JsonWriter& w_;
  JsonWriter::Mark start_;
  size_t count_ = 0;
};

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
  using Ret = R;
  static constexpr ArgKind kKind = ArgKind::kNone;
};
template <typename R, typename A>
struct MethodTraits<Result<R> (Client::*)(const Context&, const A&)> {
  using Ret = R;
  using Arg = A;
  static constexpr ArgKind kKind = std::is_same_v<A, std::string>             ? ArgKind::kText
                                   : std::is_same_v<A, std::vector<Security>> ? ArgKind::kSecurities
                                                                              : ArgKind::kRecord;
};
// A method that can stream its rows: the sink is its last argument.
template <typename T, typename A>
struct MethodTraits<Result<std::vector<T>> (Client::*)(const Context&, const A&, RowSink<T>*)>
    : MethodTraits<Result<std::vector<T>> (Client::*)(const Context&, const A&)> {
  using Row = T;
};

template <typename Traits>
Result<typename Traits::Arg> bindArgument(const std::optional<json::RawValue>& params) {
  using Arg = typename Traits::Arg;
  if constexpr (Traits::kKind == ArgKind::kText) {
    return bindTextArgument(params);
  } else if constexpr (Traits::kKind == ArgKind::kSecurities) {
    return bindSecuritiesArgument(params);
  } else {
    return bindRecordArgument<Arg>(params);
  }
}

template <auto Method>
Result<BoundCall> bindMethod(const std::optional<json::RawValue>& params) {
  using Traits = MethodTraits<decltype(Method)>;
  if constexpr (Traits::kKind == ArgKind::kNone) {
    if (!paramsEmpty(params)) return json::ErrInvalidJSON;
    return BoundCall([](Client& client, const Context& ctx, JsonWriter&) -> Result<Payload> {
      QUOTE_ASSIGN_OR_RETURN(auto result, (client.*Method)(ctx));
      return payloadOf(std::move(result));
    });
  } else {
    // Built in one expression: assigning over a placeholder trips g++ 12's
    // -Wmaybe-uninitialized in release builds for records holding only a list.
    Result<typename Traits::Arg> arg = bindArgument<Traits>(params);
    if (!arg) return arg.error();
    return BoundCall([a = std::move(*arg)](Client& client, const Context& ctx, JsonWriter&) -> Result<Payload> {
      if constexpr (requires { typename Traits::Row; }) {
        QUOTE_ASSIGN_OR_RETURN(auto result, (client.*Method)(ctx, a, nullptr));  // rows as one list
        return payloadOf(std::move(result));
      } else {
        QUOTE_ASSIGN_OR_RETURN(auto result, (client.*Method)(ctx, a));
        return payloadOf(std::move(result));
      }
    });
  }
}

// A method that returns the rows of its typed-row road unchanged: the rows go
// into the response as the pages are decoded, never into one list.
template <auto Method>
Result<BoundCall> bindStreamedMethod(const std::optional<json::RawValue>& params) {
  using Traits = MethodTraits<decltype(Method)>;
  using T = typename Traits::Row;
  static_assert(Traits::kKind != ArgKind::kNone, "streamed methods take an argument");
  Result<typename Traits::Arg> arg = bindArgument<Traits>(params);
  if (!arg) return arg.error();
  return BoundCall([a = std::move(*arg)](Client& client, const Context& ctx, JsonWriter& w) -> Result<Payload> {
    JsonRowSink<T> sink(w);
    QUOTE_ASSIGN_OR_RETURN(std::vector<T> rest, (client.*Method)(ctx, a, &sink));
    if (sink.count() == 0) return payloadOf(std::move(rest));  // no rows came through the road
    if (!rest.empty()) return Error::New("streamed rows were changed by the method");
    sink.Finish();
    return writtenPayload();
  });
}

}  // namespace detail

// `Bind<&Client::ListSecurityTicks>("ListSecurityTicks")`: the argument kind
// comes from the method's signature.
template <auto Method>
constexpr BinderRow Bind(std::string_view method_name) {
  return {method_name, detail::MethodTraits<decltype(Method)>::kKind, detail::bindMethod<Method>};
}

// As Bind, for a method that returns the rows of its typed-row road unchanged:
// large replies are written page by page (see bindStreamedMethod).
template <auto Method>
constexpr BinderRow BindStreamed(std::string_view method_name) {
  return {method_name, detail::MethodTraits<decltype(Method)>::kKind, detail::bindStreamedMethod<Method>};
}

// One binder row per method, its name spelled once: QUOTE_BIND(ListSecurityKLines).
#define QUOTE_BIND(Name) ::quote::capi::Bind<&::quote::Client::Name>(#Name)
#define QUOTE_BIND_STREAMED(Name) ::quote::capi::BindStreamed<&::quote::Client::Name>(#Name)

}  // namespace quote::capi
