// The market-wide short-term events reply and the rows it must give, shared by
// the method's unit and end-to-end tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/time.h"
#include "support/fake_events.h"
#include "support/wire_fixtures.h"

namespace quote::testing {

inline std::string localTime(int64_t sec, int32_t nsec = 0) { return FormatRFC3339(Time::LocalFromUnix(sec, nsec)); }

inline std::vector<EventCell> marketEventRow(uint32_t time, std::string code, std::string name, uint32_t price,
                                             double volume, double turnover, uint32_t type, std::string description) {
  return {time, std::move(code), std::move(name), price, volume, turnover, type, std::move(description)};
}

// Two market-wide events: a full one without a market prefix, and one of
// another market with no time, no type and a price marked as no value.
inline std::string marketReply() {
  return EventRowsReply(ShortTermEventColumns(), {marketEventRow(1700000000, "600000", "浦发银行", PackDecimal(1050, 2),
                                                                 1000, 10500.5, 1074269404, "快速上涨"),
                                                  marketEventRow(0, "USZA000001", "", 0x80000000u, 0, 0, 0, "")});
}

// The rows of marketReply, the first one in `market`.
inline std::string marketEventsJson(std::string_view market) {
  return R"([{"time":")" + localTime(1700000000) + R"(","security":{"code":"600000","market":")" + std::string(market) +
         R"("},"name":"浦发银行","price":10.5,"volume":1000,"turnover":10500.5,"event_type":1074269404,)"
         R"("event_name":"急速拉升","description":"快速上涨"},)"
         R"({"time":"0001-01-01T00:00:00Z","security":{"code":"000001","market":"USZA"},"price":null}])";
}

}  // namespace quote::testing
