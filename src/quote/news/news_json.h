// Loosely typed JSON of the news services, read on the reply parser's raw
// values (its nesting limit bounds every walk): members that may hold any
// JSON value are kept as json::RawValue and turned into text by one rule.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "internal/support/budget.h"
#include "internal/support/json_reader.h"

namespace quote {

// null -> "", true/false, numbers through newsFloatString (3.0 -> "3"),
// texts trimmed, arrays and objects as their trimmed JSON text.
std::string newsAnyString(const json::RawValue& v);
// For a text a result keeps: a number's layout is text the library makes
// (1e308, five bytes of the reply, becomes 309 digits), every other kind is
// the reply's own text. newsAnyText counts a number's text (budget::Text) as
// it is made; the other form adds its size to `made`, for a caller that
// counts the texts of one record together once it is filled (a record's few
// numbers make at most a few KiB before they are counted).
inline Status newsAnyText(const json::RawValue& v, std::string& out) {
  out = newsAnyString(v);
  if (v.kind != json::Kind::kNumber) return {};
  return budget::Text(out.size());
}
inline std::string newsAnyString(const json::RawValue& v, uint64_t& made) {
  std::string s = newsAnyString(v);
  if (v.kind == json::Kind::kNumber) made += s.size();
  return s;
}

// A text member trimmed of white space (null -> "").
std::string trimmedText(const std::string& s);

// f(name, value) for each member of an object, in order, one budget step a
// member (a reply decides how many there are); stops at the first failure.
template <typename F>
Status eachJsonMember(const json::RawValue& object, F&& f) {
  using Fn = std::remove_reference_t<F>;
  return json::VisitMembers(
      object,
      [](void* ctx, std::string_view name, const json::RawValue& value) -> Status {
        QUOTE_TRY(budget::Step());
        return (*static_cast<Fn*>(ctx))(name, value);
      },
      &f);
}

// f(value) for each element of a list, in order, one budget step an element.
template <typename F>
Status eachJsonElement(const json::RawValue& array, F&& f) {
  using Fn = std::remove_reference_t<F>;
  return json::VisitElements(
      array,
      [](void* ctx, const json::RawValue& value) -> Status {
        QUOTE_TRY(budget::Step());
        return (*static_cast<Fn*>(ctx))(value);
      },
      &f);
}

}  // namespace quote
