// Replies of the market-event requests as the fake quote server sends them:
// hx rows by column (short-term events, call-auction events, performance
// contribution) and hq records of the real-time order server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/wire_fixtures.h"

namespace quote::testing {

// One hx column: field id, data type (1 text, 2 packed decimal, 3 float, 4
// unsigned) and width. Text cells are UTF-8 here (GBK on the wire except the
// code and name fields, sent as they are); packed cells are the packed word.
struct EventColumn {
  uint32_t id = 0;
  uint8_t type = 0;
  uint16_t length = 0;
};
using EventCell = std::variant<uint32_t, double, std::string>;
// A reply of one uncompressed hx page.
std::string EventRowsReply(const std::vector<EventColumn>& columns, const std::vector<std::vector<EventCell>>& rows);

// The columns of the market-wide and call-auction event lists: time (1), code
// (5), name (55), price (10, packed), volume (13), turnover (19), event type
// (61) and description (2018090410).
std::vector<EventColumn> ShortTermEventColumns();

// One hq record of the real-time order server: code (5), microseconds (199),
// event type (61), number (19), price (17), gains (18), status (64).
struct HqEventRecord {
  std::string code;
  int64_t micros = 0;
  int32_t type = 0;
  double number = 0;
  double price = 0;
  double gains = 0;
  int32_t status = 0;
};
// An hq reply of the records, with an index when `index` is not empty.
std::string ShortTermEventsHqReply(const std::vector<HqEventRecord>& records,
                                   const std::vector<HqIndexSpec>& index = {});

// The text with every random instance value ("instance=" up to '&', or the
// "instid=" line) replaced by "*".
std::string MaskEventInstance(std::string_view text);

}  // namespace quote::testing
