/*
 * Turns the cloud block store's group snapshot into AccountWatchlistGroups and runs the group
 * operations against it. Each operation first checks its request (positive group_id, a name that
 * is not empty after trimming, a non-empty securities list for add and remove) and converts
 * securities with cloudSecurities. Only after that does it check that a cloud client is present.
 * So a bad request reports its own error even when there is no cloud client. Every cloud call
 * returns a whole BlockSnapshot, which groupsOf copies into the result, converting each group's
 * securities back with newSecurities.
 */
#include "quote/account/watchlist_groups.h"

#include <algorithm>

#include "internal/support/budget.h"
#include "internal/support/json_out.h"
#include "internal/support/json_writer.h"
#include "internal/support/text.h"
#include "quote/core/client.h"

namespace quote {
namespace {

// Field table for AccountWatchlistGroup::Write, written in this order; source_name is dropped when
// it is empty, and the other four fields are always written.
constexpr auto kGroupJson = std::to_array<JsonOut<AccountWatchlistGroup>>({
    Out<&AccountWatchlistGroup::id>("id"),
    Out<&AccountWatchlistGroup::name>("name"),
    Out<&AccountWatchlistGroup::source_name>("source_name", kOmitEmpty),
    Out<&AccountWatchlistGroup::securities>("securities"),
    Out<&AccountWatchlistGroup::version>("version"),
});

// Error texts shared by the operations below, returned before any cloud call is made.
Error groupIDError() { return Error::New("group_id must be positive"); }
Error nameError() { return Error::New("name is required"); }
Error securitiesError() { return Error::New("securities is required"); }

// A copy of groups and securities already counted when the reply was read.
Result<AccountWatchlistGroups> newAccountWatchlistGroups(const cloud::BlockSnapshot& s) {
  AccountWatchlistGroups out;
  out.version = s.version;
  out.group_order_version = s.order_version;
  out.group_order = s.order;
  // Each group costs one step plus one per security, charged before conversion; a group of 3
  // securities costs 4 steps. A budget or conversion failure drops the whole result, not just that
  // group. The map key is the snapshot's key, while the record's id comes from e.id.
  for (const auto& [id, e] : s.blocks) {
    QUOTE_TRY(budget::Steps(1 + e.securities.size()));
    QUOTE_ASSIGN_OR_RETURN(std::vector<Security> securities, newSecurities(e.securities));
    out.groups[id] = AccountWatchlistGroup{e.id, e.name, e.xn, std::move(securities), e.version};
  }
  return out;
}

// Passes the cloud call's error through unchanged; only a successful snapshot is converted.
Result<AccountWatchlistGroups> groupsOf(Result<cloud::BlockSnapshot> snapshot) {
  if (!snapshot) return snapshot.error();
  return newAccountWatchlistGroups(*snapshot);
}

}  // namespace

// Uses kGroupJson, so the field order and the omitted empty source_name come from that table.
void AccountWatchlistGroup::Write(JsonWriter& w) const { writeRecord(w, *this, kGroupJson); }

// The map keeps ids in numeric order, but the keys are sorted again as decimal strings. Ids 9 and
// 10 are written as "10" then "9", and a negative id such as "-5" comes before any digit-led key.
void AccountWatchlistGroups::Write(JsonWriter& w) const {
  w.BeginObject();
  w.Key("version");
  w.Int(version);
  w.Key("group_order_version");
  w.Int(group_order_version);
  w.Key("group_order");
  writeJsonValue(w, group_order);
  w.Key("groups");
  std::vector<std::pair<std::string, const AccountWatchlistGroup*>> keyed;
  // keyed points into groups, so it stays valid only for this call; groups is not changed while
  // writing.
  for (const auto& [id, g] : groups) keyed.emplace_back(std::to_string(id), &g);
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  w.BeginObject();
  for (const auto& [key, g] : keyed) {
    w.Key(key);
    g->Write(w);
  }
  w.EndObject();
  w.EndObject();
}

// There is no request to check, so a missing cloud client is the first and only early error.
Result<AccountWatchlistGroups> getAccountWatchlistGroups(const Context& ctx, const CloudRoad& cloud) {
  if (!cloud) return cloud.error();
  return groupsOf((*cloud)->QueryBlocks(ctx));
}

Result<AccountWatchlistGroups> createAccountWatchlistGroup(const Context& ctx,
                                                           const CreateAccountWatchlistGroupRequest& req,
                                                           const CloudRoad& cloud) {
  // The name is trimmed before the check, so a name of only spaces gets "name is required", and
  // the trimmed name is what the cloud receives. Create has no empty-securities check.
  std::string name(TrimSpace(req.name));
  if (name.empty()) return nameError();
  QUOTE_ASSIGN_OR_RETURN(std::vector<cloud::Security> list, cloudSecurities(req.securities));
  if (!cloud) return cloud.error();
  return groupsOf((*cloud)->CreateBlock(ctx, name, list));
}

Result<AccountWatchlistGroups> deleteAccountWatchlistGroup(const Context& ctx,
                                                           const DeleteAccountWatchlistGroupRequest& req,
                                                           const CloudRoad& cloud) {
  // Zero and negative ids are rejected here, before the cloud road is looked at.
  if (req.group_id <= 0) return groupIDError();
  if (!cloud) return cloud.error();
  return groupsOf((*cloud)->DeleteBlock(ctx, req.group_id));
}

Result<AccountWatchlistGroups> renameAccountWatchlistGroup(const Context& ctx,
                                                           const RenameAccountWatchlistGroupRequest& req,
                                                           const CloudRoad& cloud) {
  if (req.group_id <= 0) return groupIDError();
  std::string name(TrimSpace(req.name));
  if (name.empty()) return nameError();
  if (!cloud) return cloud.error();
  return groupsOf((*cloud)->RenameBlock(ctx, req.group_id, name));
}

Result<AccountWatchlistGroups> replaceAccountWatchlistGroupSecurities(
    const Context& ctx, const AccountWatchlistGroupSecuritiesRequest& req, const CloudRoad& cloud) {
  // Unlike add and remove, replace has no empty-securities check, so an empty list goes on to
  // cloudSecurities and, if that accepts it, to SetBlockSecurities.
  if (req.group_id <= 0) return groupIDError();
  QUOTE_ASSIGN_OR_RETURN(std::vector<cloud::Security> list, cloudSecurities(req.securities));
  if (!cloud) return cloud.error();
  return groupsOf((*cloud)->SetBlockSecurities(ctx, req.group_id, list));
}

Result<AccountWatchlistGroups> addAccountWatchlistGroupSecurities(const Context& ctx,
                                                                  const AccountWatchlistGroupSecuritiesRequest& req,
                                                                  const CloudRoad& cloud) {
  if (req.group_id <= 0) return groupIDError();
  // Add and remove need at least one security; an empty list fails before any market id
  // conversion.
  if (req.securities.empty()) return securitiesError();
  QUOTE_ASSIGN_OR_RETURN(std::vector<cloud::Security> list, cloudSecurities(req.securities));
  if (!cloud) return cloud.error();
  return groupsOf((*cloud)->AddSecuritiesToBlock(ctx, req.group_id, list));
}

Result<AccountWatchlistGroups> removeAccountWatchlistGroupSecurities(
    const Context& ctx, const AccountWatchlistGroupSecuritiesRequest& req, const CloudRoad& cloud) {
  if (req.group_id <= 0) return groupIDError();
  if (req.securities.empty()) return securitiesError();
  QUOTE_ASSIGN_OR_RETURN(std::vector<cloud::Security> list, cloudSecurities(req.securities));
  if (!cloud) return cloud.error();
  return groupsOf((*cloud)->RemoveSecuritiesFromBlock(ctx, req.group_id, list));
}

// ---- quote::Client ----

Result<AccountWatchlistGroups> Client::GetAccountWatchlistGroups(const Context& ctx) {
  // Each Client member passes the main connection's cloud road; its "nil cloud client" error
  // appears only after the request passes its own checks.
  return getAccountWatchlistGroups(ctx, mainCloudRoad(*this));
}

Result<AccountWatchlistGroups> Client::CreateAccountWatchlistGroup(const Context& ctx,
                                                                   const CreateAccountWatchlistGroupRequest& req) {
  return createAccountWatchlistGroup(ctx, req, mainCloudRoad(*this));
}

Result<AccountWatchlistGroups> Client::DeleteAccountWatchlistGroup(const Context& ctx,
                                                                   const DeleteAccountWatchlistGroupRequest& req) {
  return deleteAccountWatchlistGroup(ctx, req, mainCloudRoad(*this));
}

Result<AccountWatchlistGroups> Client::RenameAccountWatchlistGroup(const Context& ctx,
                                                                   const RenameAccountWatchlistGroupRequest& req) {
  return renameAccountWatchlistGroup(ctx, req, mainCloudRoad(*this));
}

Result<AccountWatchlistGroups> Client::ReplaceAccountWatchlistGroupSecurities(
    const Context& ctx, const AccountWatchlistGroupSecuritiesRequest& req) {
  return replaceAccountWatchlistGroupSecurities(ctx, req, mainCloudRoad(*this));
}

Result<AccountWatchlistGroups> Client::AddAccountWatchlistGroupSecurities(
    const Context& ctx, const AccountWatchlistGroupSecuritiesRequest& req) {
  return addAccountWatchlistGroupSecurities(ctx, req, mainCloudRoad(*this));
}

Result<AccountWatchlistGroups> Client::RemoveAccountWatchlistGroupSecurities(
    const Context& ctx, const AccountWatchlistGroupSecuritiesRequest& req) {
  return removeAccountWatchlistGroupSecurities(ctx, req, mainCloudRoad(*this));
}

}  // namespace quote

namespace quote::json {

// The decoders only map JSON names to fields; all checks on the values happen in the operations
// above.
Status DecodeValue(const RawValue& v, CreateAccountWatchlistGroupRequest& out) {
  static constexpr auto kFields = std::to_array<Field<CreateAccountWatchlistGroupRequest>>({
      F<&CreateAccountWatchlistGroupRequest::name>("name"),
      F<&CreateAccountWatchlistGroupRequest::securities>("securities"),
  });
  return DecodeObject(v, out, kFields);
}

Status DecodeValue(const RawValue& v, DeleteAccountWatchlistGroupRequest& out) {
  static constexpr auto kFields = std::to_array<Field<DeleteAccountWatchlistGroupRequest>>({
      F<&DeleteAccountWatchlistGroupRequest::group_id>("group_id"),
  });
  return DecodeObject(v, out, kFields);
}

Status DecodeValue(const RawValue& v, RenameAccountWatchlistGroupRequest& out) {
  static constexpr auto kFields = std::to_array<Field<RenameAccountWatchlistGroupRequest>>({
      F<&RenameAccountWatchlistGroupRequest::group_id>("group_id"),
      F<&RenameAccountWatchlistGroupRequest::name>("name"),
  });
  return DecodeObject(v, out, kFields);
}

Status DecodeValue(const RawValue& v, AccountWatchlistGroupSecuritiesRequest& out) {
  static constexpr auto kFields = std::to_array<Field<AccountWatchlistGroupSecuritiesRequest>>({
      F<&AccountWatchlistGroupSecuritiesRequest::group_id>("group_id"),
      F<&AccountWatchlistGroupSecuritiesRequest::securities>("securities"),
  });
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
