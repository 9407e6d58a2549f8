// Small JSON output helpers of the news records: texts left out when empty,
// lists that are never absent and lists left out when empty.
#pragma once

#include <string_view>
#include <vector>

#include "internal/support/json_writer.h"

namespace quote {

inline void writeText(JsonWriter& w, std::string_view key, std::string_view value) {
  if (value.empty()) return;
  w.Key(key);
  w.String(value);
}

// Written as [] when empty.
template <typename T>
void writeList(JsonWriter& w, std::string_view key, const std::vector<T>& list) {
  w.Key(key);
  w.BeginArray();
  for (const T& x : list) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      w.String(x);
    } else {
      x.Write(w);
    }
  }
  w.EndArray();
}

// Left out when empty.
template <typename T>
void writeListOmitEmpty(JsonWriter& w, std::string_view key, const std::vector<T>& list) {
  if (!list.empty()) writeList(w, key, list);
}

}  // namespace quote
