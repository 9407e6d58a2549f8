// Reference questions to the quote servers: securities by search pattern,
// codes resolved to full codes and names, the securities of a block, and the
// change rates of the securities linked to one security.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/marketwire/hx_page.h"
#include "internal/support/context.h"
#include "internal/support/json_reader.h"
#include "internal/support/result.h"
#include "quote/model/market.h"
#include "quote/core/client.h"
#include "quote/decode/rows_packet.h"

namespace quote {

class JsonWriter;

struct SearchSecuritiesRequest {
  std::string pattern;
  Market market;  // optional filter
};

struct ResolveSecuritiesRequest {
  std::vector<std::string> codes;
};

struct BlockConstituentsRequest {
  Block block;
  int64_t sort_begin = 0;
  int64_t sort_count = 0;
  std::string sort_order;
  std::string sort_id;
};

struct RelatedSecurityPerformancesRequest {
  Security security;
};

struct SecurityCandidate {
  Security security;
  std::string full_code;
  std::string name;
  std::string code_display;    // omitted when empty
  std::string market_display;  // omitted when empty
  void Write(JsonWriter& w) const;
};

struct ResolvedSecurity {
  Security security;
  std::string full_code;
  std::string name;
  void Write(JsonWriter& w) const;
};

struct BlockConstituent {
  Security security;
  std::string full_code;
  std::string name;
  void Write(JsonWriter& w) const;
};

struct RelatedSecurityPerformance {
  Security security;
  double change_rate = 0;  // no value: null
  void Write(JsonWriter& w) const;
};

// ---- request texts ----

// "id=8&pattern=<trimmed pattern>". Fails with "pattern is required".
Result<std::string> buildSecuritySearchReq(const SearchSecuritiesRequest& req);
// "id=9&codelist=<trimmed non-empty codes joined by ,>". Fails with "codes are required".
Result<std::string> buildResolveSecuritiesReq(const ResolveSecuritiesRequest& req);
// Id 7, 7 instance digits, zip version 3, the sort window and the block id in
// lower-case hex with reqflag=blockserver. Fails with "block id must be positive".
Result<std::string> buildBlockConstituentsReq(const BlockConstituentsRequest& req);
// Id 7 with the full code as link code, sorted by 199112 descending. Fails
// with "related security performances: <full code error>".
Result<std::string> buildRelatedSecurityPerformancesReq(const RelatedSecurityPerformancesRequest& req);

// ---- replies ----

// Lines of "code|name|market|display code"; blank lines skipped, empty parts
// absent, parts after the fourth ignored. Fails only once the call's deadline
// has passed: each line draws its steps as it is copied.
Result<std::vector<SecurityCandidate>> parseSecurityCandidates(std::string_view text);
// Candidates of the market (letter case ignored); all of them for a blank
// market. Fails only once the call's deadline has passed.
Result<std::vector<SecurityCandidate>> filterSecurityCandidates(std::vector<SecurityCandidate> candidates,
                                                                std::string_view market);

// Field 5 must be a full code ("field 5 missing", "field 5 is not a full
// security code: \"..\""); names come from field 55 (empty when absent),
// change rates from field 199112 ("field 199112 missing").
class SecurityMatchDecoder final : public HxPageDecoder<ResolvedSecurity> {
 public:
  Status AppendHxPage(marketwire::HxPage& page) override;
  void Reset() override { items_.Reset(); }
  std::vector<ResolvedSecurity>& Result() override { return items_.Result(); }

 private:
  DecoderItems<ResolvedSecurity> items_;
};

class BlockConstituentDecoder final : public HxPageDecoder<BlockConstituent> {
 public:
  Status AppendHxPage(marketwire::HxPage& page) override;
  void Reset() override { items_.Reset(); }
  std::vector<BlockConstituent>& Result() override { return items_.Result(); }

 private:
  DecoderItems<BlockConstituent> items_;
};

class ConceptPerformanceDecoder final : public HxPageDecoder<RelatedSecurityPerformance> {
 public:
  Status AppendHxPage(marketwire::HxPage& page) override;
  void Reset() override { items_.Reset(); }
  std::vector<RelatedSecurityPerformance>& Result() override { return items_.Result(); }

 private:
  DecoderItems<RelatedSecurityPerformance> items_;
};

// ---- the method bodies ----

Result<std::vector<SecurityCandidate>> searchSecurities(const Context& ctx, const SearchSecuritiesRequest& req,
                                                        const HxFileQuery& query);
Result<std::vector<ResolvedSecurity>> resolveSecurities(const Context& ctx, const ResolveSecuritiesRequest& req,
                                                        const RowsQuery<ResolvedSecurity>& query);
Result<std::vector<BlockConstituent>> listBlockConstituents(const Context& ctx, const BlockConstituentsRequest& req,
                                                            const RowsQuery<BlockConstituent>& query);
Result<std::vector<RelatedSecurityPerformance>> listRelatedSecurityPerformances(
    const Context& ctx, const RelatedSecurityPerformancesRequest& req,
    const RowsQuery<RelatedSecurityPerformance>& query);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, SearchSecuritiesRequest& out);
Status DecodeValue(const RawValue& v, ResolveSecuritiesRequest& out);
Status DecodeValue(const RawValue& v, BlockConstituentsRequest& out);
Status DecodeValue(const RawValue& v, RelatedSecurityPerformancesRequest& out);
}  // namespace quote::json
