// One screening question answered in one call: its expression fields, the
// securities that match it and the fields' current values for them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/support/json_reader.h"
#include "internal/support/result.h"
#include "quote/model/market.h"
#include "quote/screening/sorvai_fields.h"
#include "quote/screening/sorvai_realtime.h"
#include "quote/screening/sorvai_securities.h"
#include "quote/decode/loose_values.h"

namespace quote {

class JsonWriter;

struct SorvaiQueryRequest {
  std::string query;
  std::vector<Market> markets;  // non-empty: securities selected per market by the quote servers
  int64_t limit = 0;
};

struct SorvaiQueryResult {
  std::string query;
  std::vector<SorvaiField> fields;
  std::vector<SorvaiSecurityMatch> securities;
  std::vector<SorvaiRow> rows;
  void Write(JsonWriter& w) const;
};

// One value request per market (in order of first appearance among the
// securities); nothing asked and no rows when either list is empty.
Result<std::vector<SorvaiRow>> querySorvaiRows(const Context& ctx, const std::vector<Security>& securities,
                                               const std::vector<SorvaiField>& fields, const SorvaiHxQuery& hx);
Result<SorvaiQueryResult> querySorvai(const Context& ctx, const SorvaiQueryRequest& req, const SorvaiHttpGet& get,
                                      const SorvaiHxQuery& hx);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, SorvaiQueryRequest& out);
}  // namespace quote::json
