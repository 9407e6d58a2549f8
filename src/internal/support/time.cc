/*
 * Converts between days since 1970-01-01 and proleptic Gregorian dates, and writes a Time as RFC
 * 3339 text. AppendRFC3339 splits the instant into a day and a second of day with floor division,
 * applies the offset, turns the day into a date with CivilFromDays and writes each field with Put.
 * FormatRFC3339 and RFC3339Size both go through it.
 */
#include "internal/support/time.h"

#include <ctime>

namespace quote {

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  // Counts from 0000-03-01, so a leap day falls at the end of each 400-year era of 146097 days.
  // For day 0: z is 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, giving 1970-01-01.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March, so January and February belong to the next year, hence the year
  // step below.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yy + (*m <= 2);
}

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

Time Time::LocalFromUnix(int64_t sec, int32_t nsec) {
  time_t t = static_cast<time_t>(sec);
  struct tm tm {};
  int32_t off = 0;
  // If localtime_r fails, the offset stays 0 and the time is shown as UTC.
  if (localtime_r(&t, &tm) != nullptr) off = static_cast<int32_t>(tm.tm_gmtoff);
  return FromUnix(sec, nsec, off);
}

namespace {
void Put(std::string& out, int64_t v, int width) {
  char buf[24];
  int n = 0;
  bool neg = v < 0;
  // Negated in unsigned arithmetic, so INT64_MIN does not overflow. The width pads digits only: -5
  // at width 4 gives -0005.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  do {
    buf[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  while (n < width) buf[n++] = '0';
  if (neg) out.push_back('-');
  while (n > 0) out.push_back(buf[--n]);
}

// Days from 1970-01-01 to 0000-01-01 and to 9999-12-31: the years RFC 3339
// can write.
constexpr int64_t kFirstWritableDay = -719528;
constexpr int64_t kLastWritableDay = 2932896;
constexpr int64_t kSecondsPerDay = 86400;

int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }
int64_t floorMod(int64_t a, int64_t b) { return a % b < 0 ? a % b + b : a % b; }
}  // namespace

bool AppendRFC3339(std::string& out, const Time& t) {
  if (!t.set) {
    out.append("0001-01-01T00:00:00Z");
    return true;
  }
  // Day and second of the instant first, then the offset: adding the offset
  // to the seconds could overflow at either end of the range.
  int64_t days = floorDiv(t.unix_sec, kSecondsPerDay);
  // Worked: unix_sec -1 with offset 3600 gives days -1 and secs 89999, then day 0 and secs 3599,
  // written 1970-01-01T00:59:59+01:00.
  int64_t secs = floorMod(t.unix_sec, kSecondsPerDay) + t.offset_sec;
  days += floorDiv(secs, kSecondsPerDay);
  secs = floorMod(secs, kSecondsPerDay);
  if (days < kFirstWritableDay || days > kLastWritableDay) return false;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  Put(out, y, 4);
  out.push_back('-');
  Put(out, m, 2);
  out.push_back('-');
  Put(out, d, 2);
  out.push_back('T');
  Put(out, secs / 3600, 2);
  out.push_back(':');
  Put(out, secs / 60 % 60, 2);
  out.push_back(':');
  Put(out, secs % 60, 2);
  if (t.nsec != 0) {
    char frac[10];
    int32_t ns = t.nsec;
    for (int i = 8; i >= 0; --i) {
      frac[i] = static_cast<char>('0' + ns % 10);
      ns /= 10;
    }
    // All nine digits are made, then trailing zeros are dropped: 500000000 ns gives .5, and 1500
    // ns gives .0000015.
    int len = 9;
    while (len > 0 && frac[len - 1] == '0') --len;
    out.push_back('.');
    out.append(frac, static_cast<size_t>(len));
  }
  if (t.offset_sec == 0) {
    out.push_back('Z');
  } else {
    int64_t off = t.offset_sec;
    out.push_back(off < 0 ? '-' : '+');
    if (off < 0) off = -off;
    // Only the hours and minutes of the offset are written: -19800 gives -05:30.
    Put(out, off / 3600, 2);
    out.push_back(':');
    Put(out, off / 60 % 60, 2);
  }
  return true;
}

std::string FormatRFC3339(const Time& t) {
  std::string s;
  AppendRFC3339(s, t);
  return s;
}

size_t RFC3339Size(const Time& t) {
  // Written, so the size is the writer's own; into a buffer kept by the
  // thread, so a result of many times allocates once.
  thread_local std::string scratch;
  // The buffer keeps its last contents between calls on a thread; without the clear, the size
  // would include them.
  scratch.clear();
  return AppendRFC3339(scratch, t) ? scratch.size() : 0;
}

}  // namespace quote
