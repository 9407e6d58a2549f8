// The key=value pairs of a request text, in order, for tests that look at
// single fields of a built text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quote::testing {

inline std::vector<std::pair<std::string, std::string>> RequestFields(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view f = text.substr(0, amp);
    size_t eq = f.find('=');
    out.emplace_back(std::string(f.substr(0, eq)), eq == std::string_view::npos ? "" : std::string(f.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace quote::testing
