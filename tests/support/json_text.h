// Pieces of expected response texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quote::testing {

// A URL as a response's JSON text holds it: the writer escapes '&' as \u0026.
inline std::string JsonURL(std::string url) {
  for (size_t p = 0; (p = url.find('&', p)) != std::string::npos; p += 6) url.replace(p, 1, "\\u0026");
  return url;
}

// `n` copies of `element` as a JSON list, between `before` and `after`.
inline std::string LongList(std::string_view before, std::string_view element, size_t n, std::string_view after) {
  std::string out(before);
  out.reserve(before.size() + n * (element.size() + 1) + after.size() + 2);
  out += '[';
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += element;
  }
  out += ']';
  out += after;
  return out;
}

}  // namespace quote::testing
