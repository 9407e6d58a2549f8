// The operations through which the public watchlist methods reach the cloud;
// cloud::Client implements them and tests may substitute their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/cloud/lists.h"
#include "internal/cloud/selfstock.h"
#include "internal/cloud/specific_data.h"
#include "internal/support/context.h"

namespace quote::cloud {

// The cloud watchlist operations behind the public methods. Block operations return a
// BlockSnapshot; self-stock changes return a SelfStockModifyResult. Every call takes a Context and
// reports failure through Result.
class ClientAPI {
 public:
  // A virtual destructor lets implementations, including test doubles, be destroyed through a
  // ClientAPI pointer.
  virtual ~ClientAPI() = default;
  virtual Result<BlockSnapshot> AddSecuritiesToBlock(const Context& ctx, int64_t id,
                                                     const std::vector<Security>& securities) = 0;
  // add_to_front chooses whether the new securities go before or after the existing ones.
  virtual Result<SelfStockModifyResult> AddSelfStock(const Context& ctx, const std::vector<Security>& securities,
                                                     bool add_to_front) = 0;
  virtual Result<SelfStockModifyResult> ClearSelfStock(const Context& ctx) = 0;
  virtual Result<BlockSnapshot> CreateBlock(const Context& ctx, const std::string& name,
                                            const std::vector<Security>& securities) = 0;
  virtual Result<BlockSnapshot> DeleteBlock(const Context& ctx, int64_t id) = 0;
  virtual Result<BlockSnapshot> QueryBlocks(const Context& ctx) = 0;
  virtual Result<SelfStockQueryResult> QuerySelfStock(const Context& ctx) = 0;
  // source_id names the data source; the request is passed by pointer.
  virtual Result<SpecificDataResponse> QuerySpecificData(const Context& ctx, const std::string& source_id,
                                                         const SpecificDataRequest* req) = 0;
  virtual Result<BlockSnapshot> RemoveSecuritiesFromBlock(const Context& ctx, int64_t id,
                                                          const std::vector<Security>& securities) = 0;
  virtual Result<SelfStockModifyResult> RemoveSelfStock(const Context& ctx,
                                                        const std::vector<Security>& securities) = 0;
  virtual Result<BlockSnapshot> RenameBlock(const Context& ctx, int64_t id, const std::string& name) = 0;
  // Replaces the whole self-stock list, carrying a version number with the new list.
  virtual Result<SelfStockModifyResult> ReplaceSelfStock(const Context& ctx, int64_t version,
                                                         const std::vector<Security>& securities) = 0;
  // Sets a block's whole membership at once, where Add and Remove change only the listed
  // securities.
  virtual Result<BlockSnapshot> SetBlockSecurities(const Context& ctx, int64_t id,
                                                   const std::vector<Security>& securities) = 0;
};

}  // namespace quote::cloud
