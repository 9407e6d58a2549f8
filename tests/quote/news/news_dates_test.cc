/*
 * Tests that news date texts become Time values, with the local zone pinned by LocalZone. Three
 * parsers are covered: parseNewsDateTime reads weekday-style texts with numeric offsets, zone
 * names or GMT offsets, and dashed or slashed dates with an optional time and fraction.
 * parseNewsUnixTime reads signed seconds or milliseconds, and parseHotEventDateTime takes compact
 * dates, other date forms and unix seconds. A text that fails to parse yields the zero Time, which
 * the tests detect with IsZero.
 */
#include "quote/news/news_dates.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/local_zone.h"

namespace quote {
namespace {

using testing::LocalZone;

// The helper takes the offset before the nanoseconds, while Time::FromUnix takes (seconds,
// nanoseconds, offset). The offset is in seconds east of UTC.
Time at(int64_t unix_sec, int32_t offset, int32_t nsec = 0) { return Time::FromUnix(unix_sec, nsec, offset); }

constexpr int64_t k20240305_0930_CST = 1709602200;  // 2024-03-05T09:30:00+08:00
// Midnight of the same day at +08:00, 34200 seconds (9.5 hours) before the instant above.
constexpr int64_t k20240305_0000_CST = 1709568000;

TEST(ParseNewsDateTime, Forms) {
  // A POSIX TZ string: the zone is named CST and is 8 hours east of UTC, since POSIX writes the
  // sign inverted.
  LocalZone zone("CST-8");
  struct Case {
    std::string_view text;
    Time want;
  } cases[] = {
      {"Tue, 05 Mar 2024 09:30:00 +0800", at(k20240305_0930_CST, 8 * 3600)},
      {"tue, 05 mar 2024 09:30:00 +0800", at(k20240305_0930_CST, 8 * 3600)},
      {"Tue, 05 Mar 2024 01:30:00 +0000", at(k20240305_0930_CST, 0)},
      {"Mon, 04 Mar 2024 19:30:00 -0600", at(k20240305_0930_CST, -6 * 3600)},
      {"Tue, 05 Mar 2024 09:30:00 CST", at(k20240305_0930_CST, 8 * 3600)},  // the local zone's name
      {"Tue, 05 Mar 2024 01:30:00 UTC", at(k20240305_0930_CST, 0)},
      {"Tue, 05 Mar 2024 01:30:00 PDT", at(k20240305_0930_CST, 0)},  // unknown: offset 0
      {"Tue, 05 Mar 2024 09:30:00 GMT+8", at(k20240305_0930_CST, 8 * 3600)},
      {"2024-03-05 09:30:00", at(k20240305_0930_CST, 8 * 3600)},
      {"  2024/03/05 09:30:00\n", at(k20240305_0930_CST, 8 * 3600)},
      {"2024/03/05 9:30:00", at(k20240305_0930_CST, 8 * 3600)},
      {"2024-03-05 09:30:00.25", at(k20240305_0930_CST, 8 * 3600, 250'000'000)},
      {"2024-03-05", at(k20240305_0000_CST, 8 * 3600)},
      {"2024/03/05", at(k20240305_0000_CST, 8 * 3600)},
  };
  // Several cases share one instant and differ only in offset, so equality here also compares the
  // offset each Time keeps. Texts with no zone take the local +08:00.
  for (const auto& c : cases) EXPECT_EQ(parseNewsDateTime(c.text), c.want) << c.text;

  // Rejected forms: one-digit month or day, missing seconds, impossible dates, hour 24, a "T"
  // separator, trailing text, an unknown weekday, a one-digit day in the weekday form, a two-digit
  // offset, a zone name in the wrong case, and compact digits.
  for (std::string_view bad :
       {"", "  ", "2024-3-5", "2024-03-05 09:30", "2024-02-30", "2024-03-05 24:00:00", "2024-03-05T09:30:00",
        "2024-03-05 09:30:00 extra", "Xyz, 05 Mar 2024 09:30:00 +0800", "Tue, 5 Mar 2024 09:30:00 +0800",
        "Tue, 05 Mar 2024 09:30:00 +08", "Tue, 05 Mar 2024 09:30:00 Cst", "2023-02-29", "20240305"}) {
    EXPECT_TRUE(parseNewsDateTime(bad).IsZero()) << bad;
  }
  // 2024 is a leap year, so February 29 parses here while 2023-02-29 above fails.
  EXPECT_FALSE(parseNewsDateTime("2024-02-29").IsZero());
}

TEST(ParseNewsDateTime, ZoneWithDaylightSaving) {
  // EST is 5 hours west; EDT applies from the second Sunday of March to the first Sunday of
  // November.
  LocalZone zone("EST5EDT,M3.2.0,M11.1.0");
  // 2024-07-01 12:00 local is EDT (UTC-4); the abbreviation EDT takes it too.
  Time want = at(1719849600, -4 * 3600);
  EXPECT_EQ(parseNewsDateTime("2024-07-01 12:00:00"), want);
  EXPECT_EQ(parseNewsDateTime("Mon, 01 Jul 2024 12:00:00 EDT"), want);
  // January is standard time, so midnight is 05:00 UTC: 1705276800 + 18000 = 1705294800.
  EXPECT_EQ(parseNewsDateTime("2024-01-15"), at(1705294800, -5 * 3600));
  // EST is the local zone's name though not in effect in July: its offset holds.
  EXPECT_EQ(parseNewsDateTime("Mon, 01 Jul 2024 11:00:00 EST"), at(1719849600, -5 * 3600));
}

TEST(ParseNewsUnixTime, SecondsAndMilliseconds) {
  LocalZone zone("CST-8");
  // The result carries the local offset even though the input is a bare count.
  EXPECT_EQ(parseNewsUnixTime("1709602200"), at(1709602200, 8 * 3600));
  // Surrounding spaces are trimmed. A count above 10^12 is read as milliseconds, so 1709602200123
  // becomes 1709602200 s and 123 ms, i.e. 123000000 ns.
  EXPECT_EQ(parseNewsUnixTime(" 1709602200123 "), at(1709602200, 8 * 3600, 123'000'000));
  EXPECT_EQ(parseNewsUnixTime("1000000000000"), at(1'000'000'000'000, 8 * 3600));  // exactly 10^12: seconds
  EXPECT_EQ(parseNewsUnixTime("-1"), at(-1, 8 * 3600));
  EXPECT_EQ(parseNewsUnixTime("+60"), at(60, 8 * 3600));
  // Fractions are rejected, and so is a value too large for a signed 64-bit count.
  for (std::string_view bad : {"", "abc", "1.5", "99999999999999999999"}) {
    EXPECT_TRUE(parseNewsUnixTime(bad).IsZero()) << bad;
  }
}

TEST(ParseHotEventDateTime, Forms) {
  LocalZone zone("CST-8");
  EXPECT_EQ(parseHotEventDateTime("20240305"), at(k20240305_0000_CST, 8 * 3600));
  // Month 13 is no date, so the eight digits fall back to being read as unix seconds.
  EXPECT_EQ(parseHotEventDateTime("20241399"), at(20241399, 8 * 3600));  // no date: seconds
  EXPECT_EQ(parseHotEventDateTime("2024-03-05"), at(k20240305_0000_CST, 8 * 3600));
  EXPECT_EQ(parseHotEventDateTime("1709602200"), at(1709602200, 8 * 3600));
  // Texts that are neither compact dates nor digits go through the general date forms.
  EXPECT_EQ(parseHotEventDateTime("Tue, 05 Mar 2024 09:30:00 +0800"), at(k20240305_0930_CST, 8 * 3600));
  EXPECT_TRUE(parseHotEventDateTime("").IsZero());
  EXPECT_TRUE(parseHotEventDateTime("soon").IsZero());
}

}  // namespace
}  // namespace quote
