// Result records describe their JSON form once, as a table of (key, member,
// flags) in output order; one generic writer walks the table. Keys are plain
// snake_case ASCII, checked when the table is built, so they are written
// without escaping.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/support/json_writer.h"
#include "internal/support/time.h"

namespace quote {

// Left out for false, 0, "", an empty list and an absent optional; a Time is
// always written.
inline constexpr uint8_t kOmitEmpty = 1;

template <typename T>
concept JsonRecord = requires(const T& t, JsonWriter& w) {
  t.Write(w);
};

// A list that is always there: a result whose items may be none, written as
// [] then. A plain std::vector is a list a reply may lack, written as null
// when empty (see WriteRows); std::optional<std::vector> tells an absent list
// (null) from an empty one ([]).
template <typename T>
class PresentList : public std::vector<T> {
 public:
  using std::vector<T>::vector;
  PresentList() = default;
  PresentList(std::vector<T> items) : std::vector<T>(std::move(items)) {}  // NOLINT: a list is always present
};

// ---- one value of each member kind ----

inline void writeJsonValue(JsonWriter& w, bool v) { w.Bool(v); }
inline void writeJsonValue(JsonWriter& w, const std::string& v) { w.String(v); }
inline void writeJsonValue(JsonWriter& w, std::string_view v) { w.String(v); }
inline void writeJsonValue(JsonWriter& w, const Time& v) { w.TimeValue(v); }
// A no-value number (NaN from a packed decimal, an infinity) is written as null.
inline void writeJsonValue(JsonWriter& w, double v) { w.FiniteDouble(v); }
inline void writeJsonValue(JsonWriter& w, float v) { w.FiniteFloat(v); }
template <std::integral I>
requires(!std::same_as<I, bool>) void writeJsonValue(JsonWriter& w, I v) {
  if constexpr (std::is_signed_v<I>) {
    w.Int(static_cast<int64_t>(v));
  } else {
    w.Uint(static_cast<uint64_t>(v));
  }
}
template <JsonRecord R>
void writeJsonValue(JsonWriter& w, const R& r) {
  r.Write(w);
}
template <typename T>
void writeJsonValue(JsonWriter& w, const std::optional<T>& v);
// A list: an empty one is written as null, like a list that was never filled.
template <typename T>
void writeJsonValue(JsonWriter& w, const std::vector<T>& v) {
  if (v.empty()) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const T& e : v) writeJsonValue(w, e);
  w.EndArray();
}
template <typename T>
void writeJsonValue(JsonWriter& w, const PresentList<T>& v) {
  w.BeginArray();
  for (const T& e : v) writeJsonValue(w, e);
  w.EndArray();
}
// An absent value is null. An engaged, empty list is written as [].
template <typename T>
void writeJsonValue(JsonWriter& w, const std::optional<T>& v) {
  if (!v) {
    w.Null();
    return;
  }
  if constexpr (requires {
                  v->empty();
                  v->begin();
                  typename T::value_type;
                } &&
                !std::is_same_v<T, std::string>) {
    if (v->empty()) {
      w.BeginArray();
      w.EndArray();
      return;
    }
  }
  writeJsonValue(w, *v);
}

// ---- emptiness for kOmitEmpty ----

template <typename T>
bool jsonEmpty(const T& v) {
  if constexpr (std::is_same_v<T, Time>) {
    return false;
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (requires { v.has_value(); }) {
    return !v.has_value();
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return false;
  }
}

// ---- the table ----

template <typename R>
struct JsonOut {
  std::string_view key;
  uint8_t flags = 0;
  bool (*empty)(const R&) = nullptr;
  void (*write)(JsonWriter&, const R&) = nullptr;
  // The member when it is a double (it may then be written from its raw cell).
  double R::*number = nullptr;
};

namespace detail {
template <typename M>
struct OutMemberOf;
template <typename C, typename T>
struct OutMemberOf<T C::*> {
  using Class = C;
  using Type = T;
};

constexpr bool plainJsonKey(std::string_view k) {
  if (k.empty()) return false;
  for (char c : k) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}
}  // namespace detail

// `Out<&Tick::price>("price")`, `Out<&Tick::note>("note", kOmitEmpty)`.
template <auto M>
consteval JsonOut<typename detail::OutMemberOf<decltype(M)>::Class> Out(std::string_view key, uint8_t flags = 0) {
  using R = typename detail::OutMemberOf<decltype(M)>::Class;
  if (!detail::plainJsonKey(key)) throw "JSON keys of result records are plain ASCII identifiers";
  double R::*number = nullptr;
  if constexpr (std::is_same_v<typename detail::OutMemberOf<decltype(M)>::Type, double>) number = M;
  return {key, flags, [](const R& r) { return jsonEmpty(r.*M); },
          [](JsonWriter& w, const R& r) { writeJsonValue(w, r.*M); }, number};
}

// Writes the record as an object whose members follow the table's order.
template <typename R, size_t N>
void writeRecord(JsonWriter& w, const R& r, const std::array<JsonOut<R>, N>& table) {
  w.BeginObject();
  for (const JsonOut<R>& m : table) {
    if ((m.flags & kOmitEmpty) != 0 && m.empty(r)) continue;
    w.PlainKey(m.key);
    m.write(w, r);
  }
  w.EndObject();
}

// A method's list result: null for an empty list (a reply without rows), else
// an array of the records, written into one reservation sized for typical rows.
template <typename T>
void WriteRows(JsonWriter& w, const std::vector<T>& rows) {
  if (rows.empty()) {
    w.Null();
    return;
  }
  w.Reserve(w.size() + rows.size() * 128);
  w.BeginArray();
  for (const T& r : rows) writeJsonValue(w, r);
  w.EndArray();
}
// A list that is always present: [] when it has no records.
template <typename T>
void WriteRows(JsonWriter& w, const PresentList<T>& rows) {
  w.Reserve(w.size() + rows.size() * 128);
  writeJsonValue(w, rows);
}

}  // namespace quote
