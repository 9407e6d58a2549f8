// Pieces of expected response texts.
#pragma once

#include <string>

namespace quote::testing {

// A URL as a response's JSON text holds it: the writer escapes '&' as \u0026.
inline std::string JsonURL(std::string url) {
  for (size_t p = 0; (p = url.find('&', p)) != std::string::npos; p += 6) url.replace(p, 1, "\\u0026");
  return url;
}

}  // namespace quote::testing
