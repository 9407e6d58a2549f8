// Replies of the security list requests as the quote servers send them: hx
// pages of code (5) and name (55) rows with an optional change rate (199112)
// and total count (extension 34056), and text replies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/wire_fixtures.h"

namespace quote::testing {

struct ListRow {
  ListRow(std::string c, std::optional<std::string> n = std::nullopt, std::optional<uint32_t> rate = std::nullopt)
      : code(std::move(c)), name(std::move(n)), change_rate(rate) {}

  std::string code;                    // field 5
  std::optional<std::string> name;     // field 55 (the page lacks it when no row has one)
  std::optional<uint32_t> change_rate;  // field 199112, a packed decimal word
};

// One page of the rows; total adds extension 34056 as an unsigned 32-bit value.
HxPageSpec ListPage(const std::vector<ListRow>& rows, std::optional<uint32_t> total = std::nullopt);
// A reply body with one item per page.
std::string ListReplyBody(const std::vector<HxPageSpec>& pages);
// A reply body whose one item is text (data format 2).
std::string TextReplyBody(std::string_view text);
// A reply body without data (the no-data reply).
std::string EmptyReplyBody();

// The request text with its instance digits replaced by "N" (they are random).
std::string WithoutInstance(std::string_view text);
// The texts the server received whose request id is `id` ("id=7"), instance
// digits replaced.
std::vector<std::string> RequestsWithID(const std::vector<std::string>& texts, std::string_view id);

}  // namespace quote::testing
