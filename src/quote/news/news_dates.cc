/*
 * Reads the date and time texts of the news and hot-event services into Time values. A Scanner
 * cursor reads fixed-width digits, literals and names compared without case. Each form fills a
 * Civil record, checks it with valid and converts it: numeric offsets go through civilAsUTC, zone
 * abbreviations through zonedTime, and bare dates through mktime in the local zone. The public
 * parsers try the forms in a fixed order and return the zero Time on any failure.
 */
#include "quote/news/news_dates.h"

#include <cstring>
#include <ctime>
#include <optional>

#include "internal/support/text.h"
#include "quote/model/market.h"

namespace quote {
namespace {

// Fields as read, not yet checked; nsec stays 0 unless a fraction follows the seconds.
struct Civil {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int32_t nsec = 0;
};

// Gregorian rule: 2024 is a leap year, 1900 is not (divisible by 100), 2000 is (divisible by 400).
bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Needs month in 1..12; valid only reaches this call after the month test passes, because && stops
// at the first false.
int daysIn(int month, int year) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// Seconds stop at 59, so a leap second of 60 is refused; the year is not range-checked.
bool valid(const Civil& c) {
  return c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= daysIn(c.month, c.year) && c.hour >= 0 &&
         c.hour < 24 && c.minute >= 0 && c.minute < 60 && c.second >= 0 && c.second < 60;
}

// ASCII letters only; other bytes pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// A cursor over the text; every reader checks the length first.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  bool done() const { return i_ == s_.size(); }
  bool lit(char c) {
    if (i_ >= s_.size() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  bool lit(std::string_view t) {
    if (s_.substr(i_, t.size()) != t) return false;
    i_ += t.size();
    return true;
  }
  // Reads exactly n digits: over "0930" with n=2, v becomes 9 and "30" remains. On failure the
  // cursor does not move, though v may hold a partial value.
  bool digits(int n, int& v) {
    if (s_.size() - i_ < static_cast<size_t>(n)) return false;
    v = 0;
    for (int k = 0; k < n; ++k) {
      char c = s_[i_ + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    i_ += n;
    return true;
  }
  bool isDigitAt(size_t k) const { return i_ + k < s_.size() && s_[i_ + k] >= '0' && s_[i_ + k] <= '9'; }
  // One or two digits.
  bool hour(int& v) {
    // Takes two digits when the second is a digit: "9:30" gives 9 and "09:30" gives 9, but "123"
    // gives 12, and the following ':' then fails.
    if (!isDigitAt(0)) return false;
    return digits(isDigitAt(1) ? 2 : 1, v);
  }
  // One of the names, compared without case.
  bool oneOf(const std::string_view* names, int count, int& index) {
    // Names are tried in table order and the first match wins; on no match the cursor and index
    // are untouched.
    for (int k = 0; k < count; ++k) {
      std::string_view n = names[k];
      if (s_.size() - i_ < n.size()) continue;
      bool eq = true;
      for (size_t j = 0; j < n.size() && eq; ++j) eq = lower(s_[i_ + j]) == lower(n[j]);
      if (eq) {
        i_ += n.size();
        index = k;
        return true;
      }
    }
    return false;
  }
  // A fraction after the seconds, accepted though no form names it.
  void fraction(int32_t& nsec) {
    // Runs only when the separator is followed by a digit. ".5" gives v=5 with n=1, then eight
    // multiplications by ten give 500000000 ns; digits past the ninth are consumed and dropped.
    if (!(i_ < s_.size() && (s_[i_] == '.' || s_[i_] == ',') && isDigitAt(1))) return;
    ++i_;
    int32_t v = 0;
    int n = 0;
    while (isDigitAt(0)) {
      if (n < 9) {
        v = v * 10 + (s_[i_] - '0');
        ++n;
      }
      ++i_;
    }
    for (; n < 9; ++n) v *= 10;
    nsec = v;
  }
  std::string_view rest() const { return s_.substr(i_); }
  void skip(size_t n) { i_ += n; }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

constexpr std::string_view kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// isdst -1 lets mktime pick daylight time itself; 0 or 1 forces standard or daylight time.
struct tm toTm(const Civil& c, int isdst) {
  struct tm tm {};
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  tm.tm_isdst = isdst;
  return tm;
}

Time localTime(const Civil& c) {
  struct tm tm = toTm(c, -1);
  time_t t = mktime(&tm);
  return Time::LocalFromUnix(static_cast<int64_t>(t), c.nsec);
}

// Treats the fields as UTC: 1970-01-02 00:00:01 gives 1*86400+1 = 86401.
int64_t civilAsUTC(const Civil& c) {
  return DaysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day)) * 86400 + c.hour * 3600 +
         c.minute * 60 + c.second;
}

// The civil time read under a zone abbreviation: the local zone's offset when
// the local zone uses that name at that time, else a fixed offset.
Time zonedTime(const Civil& c, std::string_view abbr, int32_t fixed_offset) {
  std::optional<int32_t> named_offset;  // the name's offset when not in effect then
  // Tries standard then daylight time. A reading is accepted only when the local time read back
  // has the abbreviation and the same hour, minute and day, so a time that mktime shifted across a
  // clock change is not taken.
  for (int isdst : {0, 1}) {
    struct tm tm = toTm(c, isdst);
    time_t t = mktime(&tm);
    struct tm lt {};
    if (localtime_r(&t, &lt) == nullptr || lt.tm_zone == nullptr || abbr != lt.tm_zone) continue;
    if (lt.tm_hour == c.hour && lt.tm_min == c.minute && lt.tm_mday == c.day) {
      return Time::FromUnix(static_cast<int64_t>(t), c.nsec, static_cast<int32_t>(lt.tm_gmtoff));
    }
  }
  // Not in effect at that time: the offset the name has at another season.
  for (int month = 1; month <= 12 && !named_offset; month += 3) {
    Civil probe{c.year, month, 1, 12, 0, 0, 0};
    time_t t = static_cast<time_t>(civilAsUTC(probe));
    struct tm lt {};
    if (localtime_r(&t, &lt) != nullptr && lt.tm_zone != nullptr && abbr == lt.tm_zone) {
      named_offset = static_cast<int32_t>(lt.tm_gmtoff);
    }
  }
  // The fixed offset is 0 except for GMT+h or GMT-h.
  int32_t offset = named_offset.value_or(fixed_offset);
  // With an offset of 28800, 09:30 written locally is stored as 01:30 UTC.
  return Time::FromUnix(civilAsUTC(c) - offset, c.nsec, offset);
}

// "hh:mm:ss[.frac]" with a one- or two-digit hour.
bool clock(Scanner& s, Civil& c) {
  // fraction cannot fail; the comma expression makes it count as true.
  return s.hour(c.hour) && s.lit(':') && s.digits(2, c.minute) && s.lit(':') && s.digits(2, c.second) &&
         (s.fraction(c.nsec), true);
}

// "Tue, 05 Mar 2024 09:30:00 " up to the zone.
bool rfc1123Head(Scanner& s, Civil& c) {
  int index;
  // The day name is read but not checked against the date.
  if (!s.oneOf(kDayNames, 7, index) || !s.lit(", ") || !s.digits(2, c.day) || !s.lit(' ')) return false;
  if (!s.oneOf(kMonthNames, 12, index)) return false;
  c.month = index + 1;
  return s.lit(' ') && s.digits(4, c.year) && s.lit(' ') && clock(s, c) && s.lit(' ');
}

std::optional<Time> parseRFC1123Z(std::string_view text) {
  Scanner s(text);
  Civil c;
  if (!rfc1123Head(s, c)) return std::nullopt;
  bool negative = s.lit('-');
  if (!negative && !s.lit('+')) return std::nullopt;
  int hh, mm;
  // The offset must end the text. Hours up to 24 are accepted, and the date is checked only after
  // the offset is read.
  if (!s.digits(2, hh) || !s.digits(2, mm) || !s.done() || hh > 24 || mm > 59 || !valid(c)) return std::nullopt;
  // "+0800" gives 28800 and "-0130" gives -5400.
  int32_t offset = (hh * 3600 + mm * 60) * (negative ? -1 : 1);
  return Time::FromUnix(civilAsUTC(c) - offset, c.nsec, offset);
}

// Zone abbreviations as the usual parsers accept them: 3 upper-case letters,
// 4 or 5 ending in T (and WITA, ChST, MeST), or GMT with an hour offset.
size_t zoneLength(std::string_view z, int32_t& gmt_offset) {
  // Returns the length of the leading abbreviation, or 0; parseRFC1123 requires it to cover the
  // whole rest. "GMT+8" returns 5 with 28800. At most three digits are read, and a value above 23
  // leaves only "GMT" counted, so the whole text is refused.
  gmt_offset = 0;
  if (z.size() < 3) return 0;
  if (z.starts_with("ChST") || z.starts_with("MeST")) return 4;
  if (z.starts_with("GMT")) {
    std::string_view rest = z.substr(3);
    if (rest.empty() || (rest[0] != '+' && rest[0] != '-')) return 3;
    size_t n = 1;
    int v = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9' && n < 4) v = v * 10 + (rest[n++] - '0');
    if (n == 1 || v > 23) return 3;
    gmt_offset = (rest[0] == '-' ? -v : v) * 3600;
    return 3 + n;
  }
  size_t upper = 0;
  while (upper < z.size() && upper < 6 && z[upper] >= 'A' && z[upper] <= 'Z') ++upper;
  switch (upper) {
    case 3: return 3;
    case 4: return z[3] == 'T' || z.starts_with("WITA") ? 4 : 0;
    case 5: return z[4] == 'T' ? 5 : 0;
    default: return 0;
  }
}

std::optional<Time> parseRFC1123(std::string_view text) {
  Scanner s(text);
  Civil c;
  if (!rfc1123Head(s, c) || !valid(c)) return std::nullopt;
  std::string_view zone = s.rest();
  int32_t gmt_offset;
  // A zone that stops short of the end, such as "CET extra", is refused.
  if (zoneLength(zone, gmt_offset) != zone.size()) return std::nullopt;
  return zonedTime(c, zone, gmt_offset);
}

std::optional<Time> parseDateForm(std::string_view text, char sep, bool with_clock) {
  Scanner s(text);
  Civil c;
  // Both separators must be the same character, so "2024-03/05" is refused.
  if (!s.digits(4, c.year) || !s.lit(sep) || !s.digits(2, c.month) || !s.lit(sep) || !s.digits(2, c.day)) {
    return std::nullopt;
  }
  if (with_clock && !(s.lit(' ') && clock(s, c))) return std::nullopt;
  if (!s.done() || !valid(c)) return std::nullopt;
  return localTime(c);
}

}  // namespace

Time parseNewsDateTime(std::string_view text) {
  text = TrimSpace(text);
  if (text.empty()) return {};
  if (auto t = parseRFC1123Z(text)) return *t;
  if (auto t = parseRFC1123(text)) return *t;
  // Clock forms come first; "2024-03-05" fails them at the missing space, then reads as local
  // midnight.
  for (bool with_clock : {true, false}) {
    for (char sep : {'-', '/'}) {
      if (auto t = parseDateForm(text, sep, with_clock)) return *t;
    }
  }
  return {};
}

Time parseNewsUnixTime(std::string_view text) {
  auto v = parseDecimalInt64(TrimSpace(text));
  if (!v) return {};
  // Exactly 10^12 still counts as seconds. "1700000000123" gives 1700000000 s and 123000000 ns;
  // negative counts are always seconds.
  if (*v > 1'000'000'000'000) return Time::LocalFromUnix(*v / 1000, static_cast<int32_t>(*v % 1000) * 1'000'000);
  return Time::LocalFromUnix(*v);
}

Time parseHotEventDateTime(std::string_view text) {
  text = TrimSpace(text);
  if (text.empty()) return {};
  // A valid eight-digit date wins over a Unix count: "20240305" is a date. "20241399" is not a
  // date and reads as 20241399 seconds instead.
  if (text.size() == 8) {
    Scanner s(text);
    Civil c;
    if (s.digits(4, c.year) && s.digits(2, c.month) && s.digits(2, c.day) && valid(c)) return localTime(c);
  }
  if (Time t = parseNewsUnixTime(text); !t.IsZero()) return t;
  return parseNewsDateTime(text);
}

}  // namespace quote
