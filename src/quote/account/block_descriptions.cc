/*
 * Fetches descriptions for a list of blocks through the cloud's specific-data query.
 * blockDescriptionCodes checks the requested blocks, drops repeated ids and forms one
 * market-prefixed code per block. convertCodesToSpecificDataValues turns those codes into
 * "market-id:code" selector values, and querySpecificData converts this side's request record into
 * the cloud's, sends it and moves the reply into local records. listBlockDescriptions then maps
 * each reply row's code back to a block id, attaches the requested block when there is one, and
 * picks a description value. Budget charges run along the way, and a failed charge ends the call
 * with its error.
 */
#include "quote/account/block_descriptions.h"

#include <map>
#include <optional>

#include "internal/support/budget.h"
#include "internal/support/json_out.h"
#include "internal/support/json_writer.h"
#include "internal/support/strquote.h"
#include "internal/support/text.h"
#include "quote/core/client.h"

namespace quote {
namespace {

// BlockDescription::Write uses this field table, writing "block" and then "description".
constexpr auto kBlockDescriptionJson = std::to_array<JsonOut<BlockDescription>>({
    Out<&BlockDescription::block>("block"),
    Out<&BlockDescription::description>("description"),
});

// ---- the specific-data query record of this side ----

struct CloudSpecificDataCodeFilter {
  // This is the selector kind; listBlockDescriptions sets it to "stock_code", and values then
  // holds the "market-id:code" texts it matches.
  std::string type;
  std::vector<std::string> values;
};
// All three lists are converted one filter at a time, and their order is kept.
struct CloudSpecificDataCodeSelectors {
  std::vector<CloudSpecificDataCodeFilter> include, exclude, intersection;
};
// listBlockDescriptions sends exactly one of these. On conversion, the cloud index's second field
// is left empty.
struct CloudSpecificDataIndex {
  std::string index_id, time_type, timestamp;
};
struct CloudSpecificDataPageInfo {
  std::string page_size, page_begin;
};
// Both fields are copied unchanged into cloud::SpecificSort.
struct CloudSpecificDataSort {
  int64_t idx = 0;
  std::string type;
};
// On conversion, value goes through JsonWriter::AppendQuoted into a fresh string, while symbol is
// copied as is.
struct CloudSpecificDataOperator {
  std::string value, symbol;
};
struct CloudSpecificDataFilters {
  int64_t index_subscript = 0;
  std::optional<CloudSpecificDataOperator> op;
};
// Each optional part reaches the cloud request only when it is set. Vectors that are empty convert
// to empty vectors.
struct CloudSpecificDataRequestBody {
  std::optional<CloudSpecificDataCodeSelectors> code_selectors;
  std::vector<CloudSpecificDataIndex> indexes;
  std::optional<CloudSpecificDataPageInfo> page_info;
  std::vector<CloudSpecificDataSort> sort;
  std::optional<CloudSpecificDataFilters> filters;
};
// index is the value's index number. listBlockDescriptions prefers the value whose index is 0.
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
// total is copied from the reply unchanged. It is not checked against rows.size().
struct CloudSpecificDataPayload {
  std::vector<CloudSpecificDataMetaIndex> indexes;
  std::vector<CloudSpecificDataRow> rows;
  uint64_t total = 0;
};
// The status message and code are taken from the cloud reply beside its payload.
// listBlockDescriptions ignores both.
struct CloudSpecificDataDiagnosticsResult {
  CloudSpecificDataPayload payload;
  std::string status_message;
  int64_t status_code = 0;
};

// This is the source id passed to the specific-data query.
constexpr std::string_view kBlockDescriptionSource = "zuno-block-brief-info";
// This prefix is joined to each block id to form its code, and every reply row must carry it back.
// For example, id 12 becomes "URFI12".
constexpr std::string_view kBlockDescriptionMarket = "URFI";

// Each filter's type and values are copied, so an empty list gives an empty list.
std::vector<cloud::SpecificCodeFilter> cloudSpecificCodeFilters(const std::vector<CloudSpecificDataCodeFilter>& in) {
  std::vector<cloud::SpecificCodeFilter> out;
  for (const auto& f : in) out.push_back(cloud::SpecificCodeFilter{f.type, f.values});
  return out;
}

cloud::SpecificCodeSelectors cloudSpecificCodeSelectors(const CloudSpecificDataCodeSelectors& in) {
  return {cloudSpecificCodeFilters(in.include), cloudSpecificCodeFilters(in.exclude),
          cloudSpecificCodeFilters(in.intersection)};
}

// The operator is built only when filters has one, so a filter without op sends only
// index_subscript.
cloud::SpecificDataRequest cloudSpecificDataRequest(const CloudSpecificDataRequestBody& in) {
  cloud::SpecificDataRequest out;
  if (in.code_selectors) out.code_selectors = cloudSpecificCodeSelectors(*in.code_selectors);
  for (const auto& i : in.indexes)
    out.indexes.push_back(cloud::SpecificIndex{i.index_id, {}, i.time_type, i.timestamp});
  if (in.page_info) out.page_info = cloud::SpecificPageInfo{in.page_info->page_size, in.page_info->page_begin};
  for (const auto& s : in.sort) out.sort.push_back(cloud::SpecificSort{s.idx, s.type});
  if (in.filters) {
    cloud::SpecificFilters f;
    f.index_subscript = in.filters->index_subscript;
    if (in.filters->op) {
      std::string quoted;
      JsonWriter::AppendQuoted(quoted, in.filters->op->value);
      f.operator_ = cloud::SpecificOperator{std::move(quoted), in.filters->op->symbol};
    }
    out.filters = std::move(f);
  }
  return out;
}

// The reply's records, moved (their texts are not copied again).
Result<CloudSpecificDataPayload> newCloudSpecificDataPayload(cloud::SpecificDataPayload&& in) {
  CloudSpecificDataPayload out;
  // This charges one step per index metadata record, all before any is moved.
  QUOTE_TRY(budget::Steps(in.indexes.size()));
  out.indexes.reserve(in.indexes.size());
  for (auto& m : in.indexes) {
    out.indexes.push_back(
        {std::move(m.value_type), std::move(m.index_id), std::move(m.timestamp), std::move(m.time_type)});
  }
  out.rows.reserve(in.rows.size());
  for (auto& r : in.rows) {
    // Each row is charged one step plus one per value before it is copied. For example, a row with
    // 3 values costs 4 steps.
    QUOTE_TRY(budget::Steps(1 + r.values.size()));
    CloudSpecificDataRow row{std::move(r.code), {}};
    row.values.reserve(r.values.size());
    // Only each value's idx and text are kept, and the text is moved.
    for (auto& v : r.values) row.values.push_back({v.idx, std::move(v.value)});
    out.rows.push_back(std::move(row));
  }
  out.total = in.total;
  return out;
}

// A CloudRoad with no client returns its error before any conversion. A failed query or a failed
// budget charge is returned unchanged.
Result<CloudSpecificDataDiagnosticsResult> querySpecificData(const Context& ctx, const std::string& source_id,
                                                             const CloudSpecificDataRequestBody& body,
                                                             const CloudRoad& cloud) {
  if (!cloud) return cloud.error();
  cloud::SpecificDataRequest req = cloudSpecificDataRequest(body);
  QUOTE_ASSIGN_OR_RETURN(cloud::SpecificDataResponse resp, (*cloud)->QuerySpecificData(ctx, source_id, &req));
  QUOTE_ASSIGN_OR_RETURN(CloudSpecificDataPayload payload, newCloudSpecificDataPayload(std::move(resp.data)));
  return CloudSpecificDataDiagnosticsResult{std::move(payload), std::move(resp.status_msg), resp.status_code};
}

// codes holds one entry per distinct id, in first-seen request order. blocks maps each id to that
// block with its name and pinyin trimmed.
struct BlockDescriptionCodesResult {
  std::vector<std::string> codes;
  std::map<int64_t, Block> blocks;
};

// An empty list, or any id of zero or less, fails with the offending index. A repeated id keeps
// its first block and is skipped silently, even when its names differ. For example, ids 7, 7, 9
// give codes "URFI7" and "URFI9".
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

}  // namespace

void BlockDescription::Write(JsonWriter& w) const { writeRecord(w, *this, kBlockDescriptionJson); }

// Output rows follow the reply's rows, not the request. A requested block missing from the reply
// is simply absent, and an id sent twice yields two entries.
Result<PresentList<BlockDescription>> listBlockDescriptions(const Context& ctx, const BlockDescriptionsRequest& req,
                                                            const CloudRoad& cloud) {
  QUOTE_ASSIGN_OR_RETURN(BlockDescriptionCodesResult requested, blockDescriptionCodes(req.blocks));
  QUOTE_ASSIGN_OR_RETURN(SpecificDataCodes codes, convertCodesToSpecificDataValues(requested.codes));
  CloudSpecificDataRequestBody body;
  // There is one include filter of type "stock_code" and no exclude or intersection filters.
  body.code_selectors = CloudSpecificDataCodeSelectors{{{"stock_code", codes.values}}, {}, {}};
  body.indexes.push_back({"F10-ind_decription", "SNAPSHOT", "0"});
  QUOTE_ASSIGN_OR_RETURN(CloudSpecificDataDiagnosticsResult result,
                         querySpecificData(ctx, std::string(kBlockDescriptionSource), body, cloud));
  std::vector<BlockDescription> out;
  out.reserve(result.payload.rows.size());
  for (CloudSpecificDataRow& row : result.payload.rows) {
    // The row's code is trimmed, split and read: steps by its bytes.
    QUOTE_TRY(budget::Steps(1 + row.values.size()));
    QUOTE_TRY(budget::StepBytes(row.code.size()));
    // This turns "market-id:code" back into market code plus code. A malformed row code fails the
    // whole call.
    QUOTE_ASSIGN_OR_RETURN(std::string full, specificDataRowCodeToFullCode(row.code));
    SplitCode split = splitFullSecurityCode(full);
    // Every row must resolve to the block market; any other market fails the whole list.
    if (!split.full || split.market != kBlockDescriptionMarket) {
      return Error::New("block description row has invalid block code " + QuoteText(full));
    }
    // The id must parse, consist only of ASCII digits and be positive. So "0" and "12a" both fail.
    std::optional<int64_t> id = parseDecimalInt64(split.code);
    bool digits = !split.code.empty() && split.code.find_first_not_of("0123456789") == std::string::npos;
    if (!id || !digits || *id <= 0) {
      return Error::New("block description row has invalid block id " + QuoteText(split.code));
    }
    BlockDescription d;
    // An id the request never named still produces an entry, carrying only that id with an empty
    // name and pinyin.
    if (auto it = requested.blocks.find(*id); it != requested.blocks.end()) {
      // The request's block goes into every row of its id, however many the
      // reply sends: each copy counts before it is made.
      QUOTE_TRY(budget::Text(it->second.name.size() + it->second.pinyin.size()));
      d.block = it->second;
    } else {
      d.block = Block{*id, {}, {}};
    }
    // The description is the value with index 0, otherwise the row's first value, otherwise empty
    // when the row has no values. It is moved out of the row.
    CloudSpecificDataValue* pick = nullptr;
    for (CloudSpecificDataValue& v : row.values) {
      if (v.index == 0) {
        pick = &v;
        break;
      }
    }
    if (pick == nullptr && !row.values.empty()) pick = &row.values.front();
    if (pick != nullptr) d.description = std::move(pick->value);
    out.push_back(std::move(d));
  }
  return out;
}

// This uses the client's main cloud road, so a missing cloud client surfaces as that road's error.
Result<PresentList<BlockDescription>> Client::ListBlockDescriptions(const Context& ctx,
                                                                    const BlockDescriptionsRequest& req) {
  return listBlockDescriptions(ctx, req, mainCloudRoad(*this));
}

}  // namespace quote

namespace quote::json {
// A request is read as an object with a single field, "blocks". Its emptiness is checked later, by
// listBlockDescriptions.
Status DecodeValue(const RawValue& v, BlockDescriptionsRequest& out) {
  static constexpr auto kFields = std::to_array<Field<BlockDescriptionsRequest>>({
      F<&BlockDescriptionsRequest::blocks>("blocks"),
  });
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
