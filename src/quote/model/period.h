// K-line period codes. The high four bits of the 16-bit code name the unit
// (3 minutes, 4 day, 5 week, 6 month, 7 year), the low twelve the count. Codes
// are passed to the server unchanged, listed or not.
#pragma once

#include <cstdint>
#include <string_view>

namespace quote {

using Period = int64_t;

inline constexpr Period Period1m = 0x3001;
inline constexpr Period Period5m = 0x3005;
inline constexpr Period Period15m = 0x300F;
inline constexpr Period Period30m = 0x301E;
inline constexpr Period Period60m = 0x303C;
inline constexpr Period Period120m = 0x3078;
inline constexpr Period PeriodDay = 0x4000;
inline constexpr Period PeriodWeek = 0x5001;
inline constexpr Period PeriodMonth = 0x6001;
inline constexpr Period PeriodQuarterly = 0x6003;
inline constexpr Period PeriodYear = 0x7001;

struct PeriodInfo {
  Period code;
  std::string_view name;   // the constant's name
  std::string_view label;  // the service's label
};

inline constexpr PeriodInfo kPeriods[] = {
    {Period1m, "Period1m", "1 分钟"},          {Period5m, "Period5m", "5 分钟"},
    {Period15m, "Period15m", "15 分钟"},       {Period30m, "Period30m", "30 分钟"},
    {Period60m, "Period60m", "60 分钟"},       {Period120m, "Period120m", "120 分钟"},
    {PeriodDay, "PeriodDay", "日线"},           {PeriodWeek, "PeriodWeek", "周线"},
    {PeriodMonth, "PeriodMonth", "月线"},       {PeriodQuarterly, "PeriodQuarterly", "季线"},
    {PeriodYear, "PeriodYear", "年线"},
};

// The service's label of a listed code, or "" for any other code.
constexpr std::string_view periodLabel(Period p) {
  for (const auto& info : kPeriods) {
    if (info.code == p) return info.label;
  }
  return {};
}

}  // namespace quote
