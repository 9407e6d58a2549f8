// Random request instance numbers and grouping of full security codes.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/support/result.h"

namespace quote::codec {

// Fills the whole span with random bytes or fails.
using RandomFill = std::function<Status(std::span<uint8_t>)>;

// Reads from the kernel's cryptographic source (getrandom), retrying short reads.
Status cryptoRandomFill(std::span<uint8_t> out);

// Exactly `count` decimal digits, uniformly distributed (rejection sampling; the
// first digit is 1..9 when non_zero_first). A count <= 0 gives "" without
// reading the source. A failing source is an error, never a short or empty text.
Result<std::string> randDecimalString(int count, bool non_zero_first);
// The same drawing from a given source (tests use a scripted one).
Result<std::string> randDecimalString(int count, bool non_zero_first, const RandomFill& fill);

// Groups full codes (4-byte market code + security code) by their first four
// bytes, after trimming white space. Codes of 4 bytes or fewer are skipped. The
// market code is used as written (no case change, no dictionary check);
// duplicates stay and each group keeps input order. Groups have no order.
using CodeGroups = std::unordered_map<std::string, std::vector<std::string>>;
CodeGroups GroupCodesByMarket(std::span<const std::string> codes);
CodeGroups GroupCodesByMarket(std::span<const std::string_view> codes);

}  // namespace quote::codec
