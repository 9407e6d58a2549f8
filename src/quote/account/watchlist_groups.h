// The account's watchlist groups kept in the cloud block store: list them,
// create, delete and rename a group, replace, add or remove its securities.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quote/account/watchlist.h"

namespace quote {

// name is trimmed and must not be empty after trimming; securities may be empty, and each one is
// converted to a cloud market id before the call.
struct CreateAccountWatchlistGroupRequest {
  std::string name;
  std::vector<Security> securities;
};

// group_id must be greater than zero, or the call fails before reaching the cloud.
struct DeleteAccountWatchlistGroupRequest {
  int64_t group_id = 0;
};

struct RenameAccountWatchlistGroupRequest {
  int64_t group_id = 0;
  std::string name;
};

// Shared by replace, add and remove. All three need a positive group_id; add and remove also need
// a non-empty securities list, while replace passes an empty one on.
struct AccountWatchlistGroupSecuritiesRequest {
  int64_t group_id = 0;
  std::vector<Security> securities;
};

// One cloud block as returned to callers. source_name is copied from the block's xn field, and
// securities are converted back to market codes where the dictionary knows them.
struct AccountWatchlistGroup {
  int64_t id = 0;
  std::string name;
  std::string source_name;
  std::vector<Security> securities;
  int64_t version = 0;

  void Write(JsonWriter& w) const;
};

// The whole snapshot that every group operation returns. version, group_order_version and
// group_order are copied from the cloud snapshot as they are.
struct AccountWatchlistGroups {
  int64_t version = 0;
  int64_t group_order_version = 0;
  std::vector<int64_t> group_order;
  std::map<int64_t, AccountWatchlistGroup> groups;

  // "groups" is an object keyed by the ids in decimal, in the byte order of
  // those keys.
  void Write(JsonWriter& w) const;
};

// Each operation returns the full set of groups after the call, not just the changed group.
Result<AccountWatchlistGroups> getAccountWatchlistGroups(const Context& ctx, const CloudRoad& cloud);
Result<AccountWatchlistGroups> createAccountWatchlistGroup(const Context& ctx,
                                                           const CreateAccountWatchlistGroupRequest& req,
                                                           const CloudRoad& cloud);
Result<AccountWatchlistGroups> deleteAccountWatchlistGroup(const Context& ctx,
                                                           const DeleteAccountWatchlistGroupRequest& req,
                                                           const CloudRoad& cloud);
Result<AccountWatchlistGroups> renameAccountWatchlistGroup(const Context& ctx,
                                                           const RenameAccountWatchlistGroupRequest& req,
                                                           const CloudRoad& cloud);
Result<AccountWatchlistGroups> replaceAccountWatchlistGroupSecurities(
    const Context& ctx, const AccountWatchlistGroupSecuritiesRequest& req, const CloudRoad& cloud);
Result<AccountWatchlistGroups> addAccountWatchlistGroupSecurities(const Context& ctx,
                                                                  const AccountWatchlistGroupSecuritiesRequest& req,
                                                                  const CloudRoad& cloud);
Result<AccountWatchlistGroups> removeAccountWatchlistGroupSecurities(
    const Context& ctx, const AccountWatchlistGroupSecuritiesRequest& req, const CloudRoad& cloud);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, CreateAccountWatchlistGroupRequest& out);
Status DecodeValue(const RawValue& v, DeleteAccountWatchlistGroupRequest& out);
Status DecodeValue(const RawValue& v, RenameAccountWatchlistGroupRequest& out);
Status DecodeValue(const RawValue& v, AccountWatchlistGroupSecuritiesRequest& out);
}  // namespace quote::json
