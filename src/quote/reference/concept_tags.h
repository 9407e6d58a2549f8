// Security concept tags: the bond and normal concepts that the
// stock-recommendation service tags a security with, ranked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/context.h"
#include "internal/support/json_reader.h"
#include "internal/support/result.h"
#include "quote/model/market.h"
#include "quote/core/road.h"

namespace quote {

class JsonWriter;

struct SecurityConceptTagsRequest {
  Security security;  // only the code is sent
};

// A concept block; the tags fill only its name.
struct TagConcept {
  std::optional<Block> block;  // left out when absent
  std::string name;
  void Write(JsonWriter& w) const;
};

struct SecurityConceptTag {
  TagConcept concept_;  // JSON key "concept" (a C++ keyword)
  std::string kind;  // "bond" or "normal"
  double score = 0;
  int64_t order = 0;
  void Write(JsonWriter& w) const;
};

struct SecurityConceptTagsResult {
  std::string source_url;
  Security security;
  std::string message;
  std::string stock;
  bool isvalid = false;
  std::vector<std::string> bond;
  std::vector<std::string> normal;
  std::vector<SecurityConceptTag> tags;
  void Write(JsonWriter& w) const;
};

// The filled result beside the service's own status: a message other than
// "success" gives "security concept tags message: <message>" with the result.
struct SecurityConceptTagsOutcome {
  SecurityConceptTagsResult result;
  Status status;
};

// "<AI host>/stockrecommend/company/stock/concept?stock=<escaped code>".
std::string securityConceptTagsURL(std::string_view code);
// Fails only when the body is not the reply document.
Result<SecurityConceptTagsOutcome> parseSecurityConceptTagsReply(std::string_view body);

// Validation, transport and decoding failures give no result.
Result<SecurityConceptTagsOutcome> getSecurityConceptTags(const Context& ctx, const SecurityConceptTagsRequest& req,
                                                          const HttpGetQuery& get);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, SecurityConceptTagsRequest& out);
}  // namespace quote::json
