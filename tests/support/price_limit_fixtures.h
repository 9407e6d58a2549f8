// The price-limit events reply and the result it must give, shared by the
// method's unit and end-to-end tests.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "internal/support/time.h"

namespace quote::testing {

// RFC 3339 text of `sec` in the host's local zone, so the expected JSON changes with TZ.
inline std::string localDateAt(int64_t sec) { return FormatRFC3339(Time::LocalFromUnix(sec)); }

// A date only, in YYYY-MM-DD form; the 16-byte buffer holds the 10 characters and the NUL of a
// four-digit year.
inline std::string localDay(int64_t sec) {
  time_t t = static_cast<time_t>(sec);
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Both date members are derived from `ts`, so they move with the local zone just as the method's
// output does.
inline std::string eventJson(std::string_view type, std::string_view field, int64_t ts) {
  return R"({"type":")" + std::string(type) + R"(","source_field":")" + std::string(field) + R"(","timestamp":)" +
         std::to_string(ts) + R"(,"date":")" + localDay(ts) + R"(","date_at":")" + localDateAt(ts) + R"("})";
}

// 1700000000 is both a limit-up and a bomb-board instant; 0 and -5 are skipped.
inline const std::string kReply =
    R"({"status_code":0,"status_msg":"ok","extra":{"x":1},"data":{"limit_up_dates":[1700086400,0,1700000000,-5],)"
    R"("limit_down_dates":[],"limit_up_once_dates":[1700000000],"limit_down_once_dates":[1600000000]}})";

// An empty url or message drops that member entirely rather than writing an empty string.
inline std::string expectedResult(std::string_view url, int64_t status, std::string_view message) {
  const std::string up1 = eventJson("limit_up", "limit_up_dates", 1700000000);
  const std::string up2 = eventJson("limit_up", "limit_up_dates", 1700086400);
  const std::string bomb = eventJson("bomb_board", "limit_up_once_dates", 1700000000);
  const std::string warp = eventJson("up_warp_board", "limit_down_once_dates", 1600000000);
  std::string out = "{";
  if (!url.empty()) out += R"("source_url":")" + std::string(url) + R"(",)";
  out += R"("status_code":)" + std::to_string(status) + ",";
  if (!message.empty()) out += R"("status_message":")" + std::string(message) + R"(",)";
  out += R"("security":{"code":"600000","market":"USHA"},"start_year":2020,"end_year":2024,)";
  // limit_up is in ascending time order even though the reply lists 1700086400 first. The empty
  // limit_down list gives null. The events list is sorted by time, with bomb_board before limit_up
  // at the same instant 1700000000.
  out += R"("limit_up":[)" + up1 + "," + up2 + R"(],"limit_down":null,"bomb_board":[)" + bomb +
         R"(],"up_warp_board":[)" + warp + R"(],"events":[)" + warp + "," + bomb + "," + up1 + "," + up2 + "]}";
  return out;
}

}  // namespace quote::testing
