#include "quote/account/watchlist.h"

#include <map>

#include "internal/support/json_out.h"
#include "internal/support/json_writer.h"
#include "internal/support/strquote.h"
#include "internal/support/text.h"
#include "quote/core/client.h"
#include "quote/model/security.h"

namespace quote {
namespace {

// ---- result records ----

constexpr auto kSnapshotJson = std::to_array<JsonOut<AccountWatchlistSnapshot>>({
    Out<&AccountWatchlistSnapshot::status_code>("status_code"),
    Out<&AccountWatchlistSnapshot::status_message>("status_message"),
    Out<&AccountWatchlistSnapshot::securities>("securities"),
    Out<&AccountWatchlistSnapshot::modified_at>("modified_at", kOmitEmpty),
    Out<&AccountWatchlistSnapshot::version>("version", kOmitEmpty),
    Out<&AccountWatchlistSnapshot::count>("count", kOmitEmpty),
    Out<&AccountWatchlistSnapshot::merge_status>("merge_status", kOmitEmpty),
    Out<&AccountWatchlistSnapshot::alert>("alert", kOmitEmpty),
    Out<&AccountWatchlistSnapshot::source_securities>("source_securities", kOmitEmpty),
    Out<&AccountWatchlistSnapshot::source_pinned_securities>("source_pinned_securities", kOmitEmpty),
});

constexpr auto kUpdateJson = std::to_array<JsonOut<AccountWatchlistUpdate>>({
    Out<&AccountWatchlistUpdate::status_code>("status_code"),
    Out<&AccountWatchlistUpdate::status_message>("status_message"),
    Out<&AccountWatchlistUpdate::securities>("securities"),
    Out<&AccountWatchlistUpdate::modified_at>("modified_at", kOmitEmpty),
    Out<&AccountWatchlistUpdate::version>("version", kOmitEmpty),
    Out<&AccountWatchlistUpdate::count>("count", kOmitEmpty),
    Out<&AccountWatchlistUpdate::source_securities>("source_securities", kOmitEmpty),
    Out<&AccountWatchlistUpdate::source_pinned_securities>("source_pinned_securities", kOmitEmpty),
});

constexpr auto kBlockDescriptionJson = std::to_array<JsonOut<BlockDescription>>({
    Out<&BlockDescription::block>("block"),
    Out<&BlockDescription::description>("description"),
});

// ---- the specific-data query record of this side ----

struct CloudSpecificDataCodeFilter {
  std::string type;
  std::vector<std::string> values;
};
struct CloudSpecificDataCodeSelectors {
  std::vector<CloudSpecificDataCodeFilter> include, exclude, intersection;
};
struct CloudSpecificDataIndex {
  std::string index_id, time_type, timestamp;
};
struct CloudSpecificDataPageInfo {
  std::string page_size, page_begin;
};
struct CloudSpecificDataSort {
  int64_t idx = 0;
  std::string type;
};
struct CloudSpecificDataOperator {
  std::string value, symbol;
};
struct CloudSpecificDataFilters {
  int64_t index_subscript = 0;
  std::optional<CloudSpecificDataOperator> op;
};
struct CloudSpecificDataRequestBody {
  std::optional<CloudSpecificDataCodeSelectors> code_selectors;
  std::vector<CloudSpecificDataIndex> indexes;
  std::optional<CloudSpecificDataPageInfo> page_info;
  std::vector<CloudSpecificDataSort> sort;
  std::optional<CloudSpecificDataFilters> filters;
};
struct CloudSpecificDataValue {
  int64_t index = 0;
  std::string value;
};
struct CloudSpecificDataRow {
  std::string code;
  std::vector<CloudSpecificDataValue> values;
};
struct CloudSpecificDataMetaIndex {
  std::string value_type, index_id, timestamp, time_type;
};
struct CloudSpecificDataPayload {
  std::vector<CloudSpecificDataMetaIndex> indexes;
  std::vector<CloudSpecificDataRow> rows;
  uint64_t total = 0;
};
struct CloudSpecificDataDiagnosticsResult {
  CloudSpecificDataPayload payload;
  std::string status_message;
  int64_t status_code = 0;
};

constexpr std::string_view kBlockDescriptionSource = "zuno-block-brief-info";
constexpr std::string_view kBlockDescriptionMarket = "URFI";

std::vector<cloud::SpecificCodeFilter> cloudSpecificCodeFilters(const std::vector<CloudSpecificDataCodeFilter>& in) {
  std::vector<cloud::SpecificCodeFilter> out;
  for (const auto& f : in) out.push_back(cloud::SpecificCodeFilter{f.type, f.values});
  return out;
}

cloud::SpecificCodeSelectors cloudSpecificCodeSelectors(const CloudSpecificDataCodeSelectors& in) {
  return {cloudSpecificCodeFilters(in.include), cloudSpecificCodeFilters(in.exclude),
          cloudSpecificCodeFilters(in.intersection)};
}

cloud::SpecificDataRequest cloudSpecificDataRequest(const CloudSpecificDataRequestBody& in) {
  cloud::SpecificDataRequest out;
  if (in.code_selectors) out.CodeSelectors = cloudSpecificCodeSelectors(*in.code_selectors);
  for (const auto& i : in.indexes) out.Indexes.push_back(cloud::SpecificIndex{i.index_id, {}, i.time_type, i.timestamp});
  if (in.page_info) out.PageInfo = cloud::SpecificPageInfo{in.page_info->page_size, in.page_info->page_begin};
  for (const auto& s : in.sort) out.Sort.push_back(cloud::SpecificSort{s.idx, s.type});
  if (in.filters) {
    cloud::SpecificFilters f;
    f.IndexSubscript = in.filters->index_subscript;
    if (in.filters->op) {
      std::string quoted;
      JsonWriter::AppendQuoted(quoted, in.filters->op->value);
      f.Operator = cloud::SpecificOperator{std::move(quoted), in.filters->op->symbol};
    }
    out.Filters = std::move(f);
  }
  return out;
}

CloudSpecificDataPayload newCloudSpecificDataPayload(const cloud::SpecificDataPayload& in) {
  CloudSpecificDataPayload out;
  for (const auto& m : in.Indexes) out.indexes.push_back({m.ValueType, m.IndexID, m.Timestamp, m.TimeType});
  for (const auto& r : in.Rows) {
    CloudSpecificDataRow row{r.Code, {}};
    for (const auto& v : r.Values) row.values.push_back({v.Idx, v.Value});
    out.rows.push_back(std::move(row));
  }
  out.total = in.Total;
  return out;
}

Result<CloudSpecificDataDiagnosticsResult> querySpecificData(const Context& ctx, const std::string& source_id,
                                                             const CloudSpecificDataRequestBody& body,
                                                             const CloudRoad& cloud) {
  if (!cloud) return cloud.error();
  cloud::SpecificDataRequest req = cloudSpecificDataRequest(body);
  QUOTE_ASSIGN_OR_RETURN(cloud::SpecificDataResponse resp, (*cloud)->QuerySpecificData(ctx, source_id, &req));
  return CloudSpecificDataDiagnosticsResult{newCloudSpecificDataPayload(resp.Data), resp.StatusMsg, resp.StatusCode};
}

struct BlockDescriptionCodesResult {
  std::vector<std::string> codes;
  std::map<int64_t, Block> blocks;
};

Result<BlockDescriptionCodesResult> blockDescriptionCodes(const std::vector<Block>& blocks) {
  if (blocks.empty()) return Error::New("blocks is required");
  BlockDescriptionCodesResult out;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const Block& b = blocks[i];
    if (b.id <= 0) return Error::New("blocks[" + std::to_string(i) + "].id must be positive");
    if (out.blocks.contains(b.id)) continue;
    out.blocks[b.id] = Block{b.id, std::string(TrimSpace(b.name)), std::string(TrimSpace(b.pinyin))};
    out.codes.push_back(std::string(kBlockDescriptionMarket) + std::to_string(b.id));
  }
  return out;
}

Error securitiesRequired() { return Error::New("securities is required"); }

AccountWatchlistUpdate newAccountWatchlistUpdate(const cloud::SelfStockModifyResult& r) {
  AccountWatchlistUpdate out;
  out.status_code = r.StatusCode;
  out.status_message = r.StatusMsg;
  out.securities = parseSelfStockString(r.Data.CurrentSelfstock);
  out.modified_at = r.Data.ModifyTime;
  out.version = r.Data.Version;
  out.count = r.Data.Count;
  out.source_securities = r.Data.CurrentSelfstock;
  out.source_pinned_securities = r.Data.CurrentTops;
  return out;
}

AccountWatchlistSnapshot newAccountWatchlistSnapshot(const cloud::SelfStockQueryResult& r) {
  AccountWatchlistSnapshot out;
  out.status_code = r.StatusCode;
  out.status_message = r.StatusMsg;
  out.securities = newSecurities(r.Securities);
  if (r.Data) {
    out.modified_at = r.Data->ModifyTime;
    out.version = r.Data->Version;
    out.count = r.Data->Count;
    out.merge_status = r.Data->MergeStatus;
    out.alert = r.Data->AlertText;
    out.source_securities = r.Data->Selfstock;
    out.source_pinned_securities = r.Data->TopList;
  }
  return out;
}

}  // namespace

CloudRoad mainCloudRoad(const Client& client) {
  QUOTE_ASSIGN_OR_RETURN(std::shared_ptr<cloud::Client> c, client.cloudClient());
  if (!c) return Error::New("nil cloud client");
  return std::shared_ptr<CloudClientAPI>(std::move(c));
}

void AccountWatchlistSnapshot::Write(JsonWriter& w) const { writeRecord(w, *this, kSnapshotJson); }
void AccountWatchlistUpdate::Write(JsonWriter& w) const { writeRecord(w, *this, kUpdateJson); }
void BlockDescription::Write(JsonWriter& w) const { writeRecord(w, *this, kBlockDescriptionJson); }

// ---- cloud market ids ----

Result<std::string> cloudMarketID(std::string_view market) {
  std::string_view t = TrimSpace(market);
  if (std::optional<int64_t> id = parseDecimalInt64(t)) {
    if (marketDictionary().FindCodeByOldID(*id) == nullptr) {
      return Error::New("unknown cloud market id " + std::to_string(*id));
    }
    return std::to_string(*id);
  }
  QUOTE_ASSIGN_OR_RETURN(int64_t id, marketID(t));
  return std::to_string(id);
}

Result<std::vector<cloud::Security>> cloudSecurities(const std::vector<Security>& securities) {
  std::vector<cloud::Security> out;
  out.reserve(securities.size());
  for (size_t i = 0; i < securities.size(); ++i) {
    std::string_view code = TrimSpace(securities[i].code);
    if (code.empty()) return Error::New("securities[" + std::to_string(i) + "].code is required");
    Result<std::string> market = cloudMarketID(securities[i].market.String());
    if (!market) return Error::Wrap("securities[" + std::to_string(i) + "]", market.error());
    out.push_back(cloud::Security{std::string(code), std::move(*market)});
  }
  return out;
}

std::vector<Security> newSecurities(const std::vector<cloud::Security>& securities) {
  std::vector<Security> out;
  out.reserve(securities.size());
  for (const cloud::Security& s : securities) {
    std::string market(TrimSpace(s.Market));
    if (std::optional<int64_t> id = parseDecimalInt64(market)) {
      if (const std::string* code = marketDictionary().FindCodeByOldID(*id)) market = *code;
    } else if (marketOldIDByCode(market)) {
      market = normalizeMarketCode(market);
    }
    out.push_back(Security{std::string(TrimSpace(s.Code)), Market(std::move(market))});
  }
  return out;
}

std::vector<Security> parseSelfStockString(std::string_view text) {
  return newSecurities(cloud::ParseSelfStockString(text));
}

Result<std::vector<cloud::Security>> codesToCloudSecurities(const std::vector<std::string>& codes) {
  std::vector<cloud::Security> out;
  for (const std::string& raw : codes) {
    std::string_view code = TrimSpace(raw);
    if (code.empty()) continue;
    if (code.size() <= 4) return Error::New("invalid full security code " + QuoteText(raw));
    std::string prefix = ToUpperASCII(code.substr(0, 4));
    Result<int64_t> id = marketID(prefix);
    if (!id) {
      return Error::Wrap("unsupported market prefix " + QuoteText(prefix) + " in code " + QuoteText(raw), id.error());
    }
    out.push_back(cloud::Security{std::string(code.substr(4)), std::to_string(*id)});
  }
  return out;
}

Result<SpecificDataCodes> convertCodesToSpecificDataValues(const std::vector<std::string>& codes) {
  QUOTE_ASSIGN_OR_RETURN(std::vector<cloud::Security> list, codesToCloudSecurities(codes));
  SpecificDataCodes out;
  for (const cloud::Security& s : list) {
    QUOTE_ASSIGN_OR_RETURN(std::string market, marketCodeFromCloudMarketID(s.Market));
    out.values.push_back(s.Market + ":" + s.Code);
    out.full_codes.push_back(market + s.Code);
  }
  return out;
}

Result<std::string> specificDataRowCodeToFullCode(std::string_view code) {
  std::string_view t = TrimSpace(code);
  if (t.empty()) return std::string();
  size_t colon = t.find(':');
  if (colon == std::string_view::npos) return Error::New("invalid specific_data row code " + QuoteText(t));
  QUOTE_ASSIGN_OR_RETURN(std::string market, marketCodeFromCloudMarketID(t.substr(0, colon)));
  return market + std::string(TrimSpace(t.substr(colon + 1)));
}

// ---- method bodies ----

Result<AccountWatchlistSnapshot> getAccountWatchlist(const Context& ctx, const CloudRoad& cloud) {
  if (!cloud) return cloud.error();
  QUOTE_ASSIGN_OR_RETURN(cloud::SelfStockQueryResult r, (*cloud)->QuerySelfStock(ctx));
  return newAccountWatchlistSnapshot(r);
}

Result<AccountWatchlistUpdate> addAccountWatchlistSecurities(const Context& ctx,
                                                             const AddAccountWatchlistSecuritiesRequest& req,
                                                             const CloudRoad& cloud) {
  if (req.securities.empty()) return securitiesRequired();
  QUOTE_ASSIGN_OR_RETURN(std::vector<cloud::Security> list, cloudSecurities(req.securities));
  if (!cloud) return cloud.error();
  QUOTE_ASSIGN_OR_RETURN(cloud::SelfStockModifyResult r, (*cloud)->AddSelfStock(ctx, list, req.add_to_front));
  return newAccountWatchlistUpdate(r);
}

Result<AccountWatchlistUpdate> replaceAccountWatchlistSecurities(const Context& ctx,
                                                                 const ReplaceAccountWatchlistSecuritiesRequest& req,
                                                                 const CloudRoad& cloud) {
  QUOTE_ASSIGN_OR_RETURN(std::vector<cloud::Security> list, cloudSecurities(req.securities));
  if (!cloud) return cloud.error();
  QUOTE_ASSIGN_OR_RETURN(cloud::SelfStockModifyResult r, (*cloud)->ReplaceSelfStock(ctx, req.version, list));
  return newAccountWatchlistUpdate(r);
}

Result<AccountWatchlistUpdate> removeAccountWatchlistSecurities(const Context& ctx,
                                                                const RemoveAccountWatchlistSecuritiesRequest& req,
                                                                const CloudRoad& cloud) {
  if (req.securities.empty()) return securitiesRequired();
  QUOTE_ASSIGN_OR_RETURN(std::vector<cloud::Security> list, cloudSecurities(req.securities));
  if (!cloud) return cloud.error();
  QUOTE_ASSIGN_OR_RETURN(cloud::SelfStockModifyResult r, (*cloud)->RemoveSelfStock(ctx, list));
  return newAccountWatchlistUpdate(r);
}

Result<AccountWatchlistUpdate> clearAccountWatchlist(const Context& ctx, const CloudRoad& cloud) {
  if (!cloud) return cloud.error();
  QUOTE_ASSIGN_OR_RETURN(cloud::SelfStockModifyResult r, (*cloud)->ClearSelfStock(ctx));
  return newAccountWatchlistUpdate(r);
}

Result<PresentList<BlockDescription>> listBlockDescriptions(const Context& ctx, const BlockDescriptionsRequest& req,
                                                            const CloudRoad& cloud) {
  QUOTE_ASSIGN_OR_RETURN(BlockDescriptionCodesResult requested, blockDescriptionCodes(req.blocks));
  QUOTE_ASSIGN_OR_RETURN(SpecificDataCodes codes, convertCodesToSpecificDataValues(requested.codes));
  CloudSpecificDataRequestBody body;
  body.code_selectors = CloudSpecificDataCodeSelectors{{{"stock_code", codes.values}}, {}, {}};
  body.indexes.push_back({"F10-ind_decription", "SNAPSHOT", "0"});
  QUOTE_ASSIGN_OR_RETURN(CloudSpecificDataDiagnosticsResult result,
                         querySpecificData(ctx, std::string(kBlockDescriptionSource), body, cloud));
  std::vector<BlockDescription> out;
  for (const CloudSpecificDataRow& row : result.payload.rows) {
    QUOTE_ASSIGN_OR_RETURN(std::string full, specificDataRowCodeToFullCode(row.code));
    SplitCode split = splitFullSecurityCode(full);
    if (!split.full || split.market != kBlockDescriptionMarket) {
      return Error::New("block description row has invalid block code " + QuoteText(full));
    }
    std::optional<int64_t> id = parseDecimalInt64(split.code);
    bool digits = !split.code.empty() && split.code.find_first_not_of("0123456789") == std::string::npos;
    if (!id || !digits || *id <= 0) {
      return Error::New("block description row has invalid block id " + QuoteText(split.code));
    }
    BlockDescription d;
    auto it = requested.blocks.find(*id);
    d.block = it != requested.blocks.end() ? it->second : Block{*id, {}, {}};
    const CloudSpecificDataValue* pick = nullptr;
    for (const CloudSpecificDataValue& v : row.values) {
      if (v.index == 0) {
        pick = &v;
        break;
      }
    }
    if (pick == nullptr && !row.values.empty()) pick = &row.values.front();
    if (pick != nullptr) d.description = pick->value;
    out.push_back(std::move(d));
  }
  return out;
}

// ---- quote::Client ----

Result<AccountWatchlistSnapshot> Client::GetAccountWatchlist(const Context& ctx) {
  return getAccountWatchlist(ctx, mainCloudRoad(*this));
}

Result<AccountWatchlistUpdate> Client::AddAccountWatchlistSecurities(const Context& ctx,
                                                                     const AddAccountWatchlistSecuritiesRequest& req) {
  return addAccountWatchlistSecurities(ctx, req, mainCloudRoad(*this));
}

Result<AccountWatchlistUpdate> Client::ReplaceAccountWatchlistSecurities(
    const Context& ctx, const ReplaceAccountWatchlistSecuritiesRequest& req) {
  return replaceAccountWatchlistSecurities(ctx, req, mainCloudRoad(*this));
}

Result<AccountWatchlistUpdate> Client::RemoveAccountWatchlistSecurities(
    const Context& ctx, const RemoveAccountWatchlistSecuritiesRequest& req) {
  return removeAccountWatchlistSecurities(ctx, req, mainCloudRoad(*this));
}

Result<AccountWatchlistUpdate> Client::ClearAccountWatchlist(const Context& ctx) {
  return clearAccountWatchlist(ctx, mainCloudRoad(*this));
}

Result<PresentList<BlockDescription>> Client::ListBlockDescriptions(const Context& ctx,
                                                                    const BlockDescriptionsRequest& req) {
  return listBlockDescriptions(ctx, req, mainCloudRoad(*this));
}

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, AddAccountWatchlistSecuritiesRequest& out) {
  static constexpr auto kFields = std::to_array<Field<AddAccountWatchlistSecuritiesRequest>>({
      F<&AddAccountWatchlistSecuritiesRequest::securities>("securities"),
      F<&AddAccountWatchlistSecuritiesRequest::add_to_front>("add_to_front"),
  });
  return DecodeObject(v, out, kFields);
}

Status DecodeValue(const RawValue& v, ReplaceAccountWatchlistSecuritiesRequest& out) {
  static constexpr auto kFields = std::to_array<Field<ReplaceAccountWatchlistSecuritiesRequest>>({
      F<&ReplaceAccountWatchlistSecuritiesRequest::version>("version"),
      F<&ReplaceAccountWatchlistSecuritiesRequest::securities>("securities"),
  });
  return DecodeObject(v, out, kFields);
}

Status DecodeValue(const RawValue& v, RemoveAccountWatchlistSecuritiesRequest& out) {
  static constexpr auto kFields = std::to_array<Field<RemoveAccountWatchlistSecuritiesRequest>>({
      F<&RemoveAccountWatchlistSecuritiesRequest::securities>("securities"),
  });
  return DecodeObject(v, out, kFields);
}

Status DecodeValue(const RawValue& v, BlockDescriptionsRequest& out) {
  static constexpr auto kFields = std::to_array<Field<BlockDescriptionsRequest>>({
      F<&BlockDescriptionsRequest::blocks>("blocks"),
  });
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
