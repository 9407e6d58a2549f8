// The performance contribution reply and the rows it must give, shared by the
// method's unit and end-to-end tests.
#pragma once

#include <string>
#include <vector>

#include "support/fake_events.h"
#include "support/wire_fixtures.h"

namespace quote::testing {

// code, name, industry, contribution, rise, volume, a board contribution
// (packed) and the all-day contribution.
inline std::string contributionReply() {
  const std::vector<EventColumn> cols = {{5, 1, 10},     {55, 1, 16}, {84, 1, 16},  {2708, 3, 8},
                                         {199112, 3, 8}, {13, 3, 8},  {2649, 2, 4}, {592544, 3, 4}};
  return EventRowsReply(cols, {{std::string(" 600000 "), std::string("浦发银行"), std::string("银行"), 1.25, -0.5,
                                12345.0, PackDecimal(3, 1), 0.0},
                               {std::string(""), std::string(""), std::string(""), 0.0, 0.0, 0.0, 0x80000000u, 2.0}});
}

inline const std::string kContributionJson =
    R"([{"code":"600000","name":"浦发银行","industry":"银行","contribution":1.25,"zxb_contribution":0.3,)"
    R"("rise_percentage":-0.5,"volume":12345},{"zxb_contribution":null,"all_day_contribution":2}])";

}  // namespace quote::testing
