// Industries and security relations from the block server: the industry of
// each security (completed from block memberships), the members of an
// industry, futures linked to securities, and A/H counterparts.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/marketwire/hx_file.h"
#include "internal/support/context.h"
#include "internal/support/json_reader.h"
#include "internal/support/json_out.h"
#include "internal/support/result.h"
#include "quote/blocks/block_server.h"
#include "quote/model/market.h"

namespace quote {

class JsonWriter;

// An industry by its index security.
struct Industry {
  Security security;
  std::string name;  // left out when empty

  void Write(JsonWriter& w) const;
  friend bool operator==(const Industry&, const Industry&) = default;
};

struct SecurityIndustryMappingsRequest {
  std::vector<Security> securities;
};

struct SecurityRequest {
  Security security;
};

struct IndustryChildrenRequest {
  Industry industry;  // only its security is used
};

struct SecurityAHRelationsRequest {
  Security security;
};

struct SecurityIndustryMapping {
  Security security;
  Industry industry;
  std::string source_text;  // left out when empty

  void Write(JsonWriter& w) const;
  friend bool operator==(const SecurityIndustryMapping&, const SecurityIndustryMapping&) = default;
};

struct IndustryChild {
  Industry industry;
  std::string full_code;
  std::string source_text;  // left out when empty

  void Write(JsonWriter& w) const;
  friend bool operator==(const IndustryChild&, const IndustryChild&) = default;
};

struct SecurityFuturesRelation {
  Security security;
  std::string full_code;
  std::string link_text;    // left out when empty
  std::string source_text;  // left out when empty

  void Write(JsonWriter& w) const;
  friend bool operator==(const SecurityFuturesRelation&, const SecurityFuturesRelation&) = default;
};

// Also the element of the A/H relations.
struct FuturesRelatedSecurity {
  Security security;
  std::string full_code;
  std::string source_text;  // left out when empty

  void Write(JsonWriter& w) const;
  friend bool operator==(const FuturesRelatedSecurity&, const FuturesRelatedSecurity&) = default;
};
struct SecurityAHRelation : FuturesRelatedSecurity {};

// "USHA(600000,600001);USZA(000001)": markets and codes sorted, repeats
// removed. Fails with "empty securities" or the normalisation errors.
Result<std::string> buildIndustryNameCodeList(std::span<const Security> securities);

struct IndustryNameCode {
  Security security;
  std::string full_code;  // market + code; the code alone without a market
};
// Never fails: a market that does not normalise is used upper-cased as given;
// a full code keeps a given market.
IndustryNameCode normalizeIndustryNameCode(std::string_view market, std::string_view code);

// Reply readers. Malformed entries are skipped; they fail only once the
// call's deadline has passed (each entry draws its steps as it is made), and
// the rows reader also at the text limit: it counts what each mapping keeps
// before making it, a number laid out as up to a few hundred digits.
Result<std::vector<SecurityIndustryMapping>> industryMappingsFromRows(std::span<const NamedRow> rows);
Result<std::vector<SecurityIndustryMapping>> industryMappingsFromText(std::string_view text);
Result<std::vector<IndustryChild>> parseIndustryChildren(std::string_view text);
Result<std::vector<SecurityFuturesRelation>> parseSecurityFuturesRelations(std::string_view text);
Result<std::vector<FuturesRelatedSecurity>> parseBlockContent(std::string_view text);
// The text parseBlockContent makes, counted before it runs: each item keeps
// its group's market three times (security, full code, source) beside its own
// text, so a long market before many items counts once per item.
Status countBlockContentText(std::string_view text);
Result<std::vector<SecurityAHRelation>> parseSecurityAHRelations(std::string_view text);

Result<PresentList<SecurityIndustryMapping>> listSecurityIndustryMappings(
    const Context& ctx, const SecurityIndustryMappingsRequest& req, const HxFileQuery& query);
Result<SecurityIndustryMapping> getSecurityIndustry(const Context& ctx, const SecurityRequest& req,
                                                    const HxFileQuery& query);
Result<PresentList<IndustryChild>> listIndustryChildren(const Context& ctx, const IndustryChildrenRequest& req,
                                                        const HxFileQuery& query);
Result<PresentList<SecurityFuturesRelation>> listSecurityFuturesRelations(const Context& ctx,
                                                                          std::span<const Security> securities,
                                                                          const HxFileQuery& query);
Result<PresentList<FuturesRelatedSecurity>> listFuturesRelatedSecurities(const Context& ctx,
                                                                         const HxFileQuery& query);
Result<PresentList<SecurityAHRelation>> listSecurityAHRelations(const Context& ctx,
                                                                const SecurityAHRelationsRequest& req,
                                                                const HxFileQuery& query);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, Industry& out);
Status DecodeValue(const RawValue& v, SecurityIndustryMappingsRequest& out);
Status DecodeValue(const RawValue& v, SecurityRequest& out);
Status DecodeValue(const RawValue& v, IndustryChildrenRequest& out);
Status DecodeValue(const RawValue& v, SecurityAHRelationsRequest& out);
}  // namespace quote::json
