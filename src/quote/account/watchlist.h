// The account's cloud watchlist (get, add, replace, remove, clear) and the
// market id conversions of the cloud; every cloud call goes through
// CloudClientAPI.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cloud/api.h"
#include "internal/support/context.h"
#include "internal/support/json_reader.h"
#include "internal/support/result.h"
#include "quote/model/market.h"
#include "quote/model/security.h"

namespace quote {

class JsonWriter;

// What the public cloud methods call: the main connection's cloud::Client, or
// a substitute in tests.
using CloudClientAPI = cloud::ClientAPI;
using CloudRoad = Result<std::shared_ptr<CloudClientAPI>>;
class Client;
// The main connection's cloud client ("nil cloud client" when it has none).
CloudRoad mainCloudRoad(const Client& client);

// ---- requests and results ----

struct AddAccountWatchlistSecuritiesRequest {
  std::vector<Security> securities;
  bool add_to_front = false;
};

struct ReplaceAccountWatchlistSecuritiesRequest {
  int64_t version = 0;
  std::vector<Security> securities;
};

struct RemoveAccountWatchlistSecuritiesRequest {
  std::vector<Security> securities;
};

struct AccountWatchlistSnapshot {
  int64_t status_code = 0;
  std::string status_message;
  std::vector<Security> securities;
  std::string modified_at;
  int64_t version = 0;
  int64_t count = 0;
  int64_t merge_status = 0;
  std::string alert;
  std::string source_securities;
  std::string source_pinned_securities;

  void Write(JsonWriter& w) const;
};

struct AccountWatchlistUpdate {
  int64_t status_code = 0;
  std::string status_message;
  std::vector<Security> securities;
  std::string modified_at;
  int64_t version = 0;
  int64_t count = 0;
  std::string source_securities;
  std::string source_pinned_securities;

  void Write(JsonWriter& w) const;
};

// ---- cloud market ids ----

// A market code or a decimal old id to the cloud's decimal market id.
Result<std::string> cloudMarketID(std::string_view market);
// Trimmed codes with cloud market ids: "securities[i].code is required",
// "securities[i]: <market error>".
Result<std::vector<cloud::Security>> cloudSecurities(const std::vector<Security>& securities);
// Cloud market ids back to market codes where the dictionary knows them;
// anything else passes trimmed. A code put in place of an id counts as text
// made (the only failure: the reply's text limit).
Result<std::vector<Security>> newSecurities(const std::vector<cloud::Security>& securities);
std::vector<Security> parseSelfStockString(std::string_view text);
// Full codes (USHA600000) to code and cloud market id.
Result<std::vector<cloud::Security>> codesToCloudSecurities(const std::vector<std::string>& codes);
struct SpecificDataCodes {
  std::vector<std::string> values;      // 17:600000
  std::vector<std::string> full_codes;  // USHA600000
};
Result<SpecificDataCodes> convertCodesToSpecificDataValues(const std::vector<std::string>& codes);
// 17:600000 back to USHA600000; empty stays empty.
Result<std::string> specificDataRowCodeToFullCode(std::string_view code);

// ---- method bodies (the Client members pass the main connection's cloud) ----

Result<AccountWatchlistSnapshot> getAccountWatchlist(const Context& ctx, const CloudRoad& cloud);
Result<AccountWatchlistUpdate> addAccountWatchlistSecurities(const Context& ctx,
                                                             const AddAccountWatchlistSecuritiesRequest& req,
                                                             const CloudRoad& cloud);
Result<AccountWatchlistUpdate> replaceAccountWatchlistSecurities(const Context& ctx,
                                                                 const ReplaceAccountWatchlistSecuritiesRequest& req,
                                                                 const CloudRoad& cloud);
Result<AccountWatchlistUpdate> removeAccountWatchlistSecurities(const Context& ctx,
                                                                const RemoveAccountWatchlistSecuritiesRequest& req,
                                                                const CloudRoad& cloud);
Result<AccountWatchlistUpdate> clearAccountWatchlist(const Context& ctx, const CloudRoad& cloud);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, AddAccountWatchlistSecuritiesRequest& out);
Status DecodeValue(const RawValue& v, ReplaceAccountWatchlistSecuritiesRequest& out);
Status DecodeValue(const RawValue& v, RemoveAccountWatchlistSecuritiesRequest& out);
}  // namespace quote::json
