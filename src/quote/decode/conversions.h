// Value conversions shared by the public methods: service date texts read in
// the host's local time zone, market texts for the news endpoints, and floats
// whose JSON form is null when they are not finite.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/support/time.h"

namespace quote {

class JsonWriter;

// Date and time texts of the news and hot-event services. Each returns the
// zero Time when it cannot read its input; none reports an error.
//
// Forms tried in order, the first that reads the whole trimmed text winning:
// "Tue, 05 Mar 2024 09:30:00 +0800", the same with a zone abbreviation (one the
// local zone uses takes its offset; GMT+h takes h hours; any other means 0),
// "2024-03-05 09:30:00", "2024/03/05 09:30:00", "2024-03-05", "2024/03/05".
// Hours take one or two digits, other fields their full width; forms without
// an offset are local time.
Time parseNewsDateTime(std::string_view text);
// A signed decimal count: milliseconds when above 10^12, else seconds.
Time parseNewsUnixTime(std::string_view text);
// YYYYMMDD (local midnight), else a Unix time, else parseNewsDateTime.
Time parseHotEventDateTime(std::string_view text);

// The old market id text the news endpoints expect: decimal texts are kept
// (trimmed, not reformatted), known market codes (any case) become their old
// id, anything else comes back trimmed.
std::string normalizeNewsMarket(std::string_view text);

// A float written to JSON as null when NaN or infinite.
struct JsonFiniteFloat {
  double value = 0;
  void Write(JsonWriter& w) const;
};

struct CallAuctionQuote {
  int64_t time = 0;
  double price = 0;
  double cur_volume = 0;
  double bid2_vol = 0;
  double ask2_vol = 0;

  // {"time":..,"price":..,"cur_volume":..,"bid2_vol":..,"ask2_vol":..} with the
  // four floats as JsonFiniteFloat.
  void Write(JsonWriter& w) const;
};

}  // namespace quote
