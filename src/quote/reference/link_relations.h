// Security link relations: the pairs of one section of the block server's
// link file, each side split into market and code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/support/context.h"
#include "internal/support/result.h"
#include "quote/core/road.h"

namespace quote {

class JsonWriter;

struct SecurityLinkRelation {
  std::string link_key;
  std::string source_key;
  std::string target_key;
  std::string source_market;
  std::string source_code;
  std::string target_market;
  std::string target_code;
  void Write(JsonWriter& w) const;
};

inline constexpr std::string_view kStockLinkRequest = "id=103&reqid=19&filename=stocklink.ini&downloadcrc=0";

// The relations of the section named exactly linkKey ("" is the default
// section) in the link file's text, sorted by key.
Result<std::vector<SecurityLinkRelation>> parseSecurityLinkRelations(std::string_view text, std::string_view linkKey);

Result<std::vector<SecurityLinkRelation>> listSecurityLinkRelations(const Context& ctx, const std::string& linkKey,
                                                                    const HxFileQuery& query);

}  // namespace quote
