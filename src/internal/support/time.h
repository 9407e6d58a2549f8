// A point in time with the UTC offset it is shown in, as results carry it.
// The zero value is "never set" and is written as 0001-01-01T00:00:00Z.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quote {

struct Time {
  int64_t unix_sec = 0;
  int32_t nsec = 0;        // 0..999,999,999
  int32_t offset_sec = 0;  // east of UTC; 0 is written as Z
  bool set = false;

  static Time FromUnix(int64_t sec, int32_t nsec, int32_t offset_sec) { return {sec, nsec, offset_sec, true}; }
  // The instant in the host's local time zone (offset from localtime_r).
  static Time LocalFromUnix(int64_t sec, int32_t nsec = 0);
  bool IsZero() const { return !set; }
  friend bool operator==(const Time&, const Time&) = default;
};

// RFC 3339 with as many fractional digits as needed (none for a whole second).
// A time whose year, in its own offset, falls outside 0000 to 9999 has no
// RFC 3339 form: nothing is appended and false comes back ("" from Format).
bool AppendRFC3339(std::string& out, const Time& t);
std::string FormatRFC3339(const Time& t);
// The bytes AppendRFC3339 writes for t (0 where it writes nothing): the text
// a result's time becomes in the answer, which counts as text made.
size_t RFC3339Size(const Time& t);

// Civil date from days since 1970-01-01 and back (proleptic Gregorian).
void CivilFromDays(int64_t days, int64_t* y, unsigned* m, unsigned* d);
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);

}  // namespace quote
