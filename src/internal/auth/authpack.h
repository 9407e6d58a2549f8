// Auth packs: the first request of every quote connection.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/support/result.h"

namespace quote::auth {

// The mac layout: fixed "zh_CN.GBK" marker, 16-bit body length, GBK body.
Result<std::string> BuildMacAuthPackBytes(std::string_view account, std::string_view passport,
                                          std::string_view signature, std::string_view version,
                                          std::string_view mac_address);

// One "key=value\n" line per pair, in order.
std::string dictionaryToINI(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace quote::auth
