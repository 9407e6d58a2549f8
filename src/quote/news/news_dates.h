// Date and time texts of the news and hot-event services, read in the host's
// local time zone.
#pragma once

#include <string_view>

#include "internal/support/time.h"

namespace quote {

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

}  // namespace quote
