// Block descriptions, read through the cloud's specific-data query.
#pragma once

#include <string>
#include <vector>

#include "internal/support/context.h"
#include "internal/support/json_out.h"
#include "internal/support/json_reader.h"
#include "internal/support/result.h"
#include "quote/account/watchlist.h"
#include "quote/model/security.h"

namespace quote {

class JsonWriter;

// This is decoded from JSON through the single field "blocks". listBlockDescriptions refuses it
// when empty.
struct BlockDescriptionsRequest {
  std::vector<Block> blocks;
};

// This is one reply row. It holds the requested block, or only the row's id when that id was not
// requested, together with the chosen description text.
struct BlockDescription {
  Block block;
  std::string description;

  void Write(JsonWriter& w) const;
};

Result<PresentList<BlockDescription>> listBlockDescriptions(const Context& ctx, const BlockDescriptionsRequest& req,
                                                            const CloudRoad& cloud);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, BlockDescriptionsRequest& out);
}  // namespace quote::json
