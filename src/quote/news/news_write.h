// Output-table entries the news records need beyond the shared ones: lists
// that are never absent ([] when empty), markets and maps of texts.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "internal/support/json_out.h"
#include "internal/support/json_writer.h"
#include "quote/model/market.h"

namespace quote {

// A list member written as [] when empty (never null).
template <auto M>
consteval JsonOut<typename detail::OutMemberOf<decltype(M)>::Class> OutArray(std::string_view key) {
  using R = typename detail::OutMemberOf<decltype(M)>::Class;
  return {key, 0, nullptr, [](JsonWriter& w, const R& r) {
            w.BeginArray();
            for (const auto& e : r.*M) writeJsonValue(w, e);
            w.EndArray();
          }};
}

// A market member as its code text.
template <auto M>
consteval JsonOut<typename detail::OutMemberOf<decltype(M)>::Class> OutMarket(std::string_view key,
                                                                              uint8_t flags = 0) {
  using R = typename detail::OutMemberOf<decltype(M)>::Class;
  return {key, flags, [](const R& r) { return (r.*M).empty(); },
          [](JsonWriter& w, const R& r) { w.String((r.*M).String()); }};
}

// A map of texts as an object, keys in byte order.
template <auto M>
consteval JsonOut<typename detail::OutMemberOf<decltype(M)>::Class> OutTextMap(std::string_view key,
                                                                               uint8_t flags = 0) {
  using R = typename detail::OutMemberOf<decltype(M)>::Class;
  return {key, flags, [](const R& r) { return (r.*M).empty(); },
          [](JsonWriter& w, const R& r) {
            w.BeginObject();
            for (const auto& [k, v] : r.*M) {
              w.Key(k);
              w.String(v);
            }
            w.EndObject();
          }};
}

}  // namespace quote
