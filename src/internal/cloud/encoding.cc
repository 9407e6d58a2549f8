/*
 * Converts between the text forms the cloud exchanges. It wraps an APIError record into a
 * ::quote::Error detail and recovers it by type, and joins query and cookie pairs without
 * escaping. It also moves text between UTF-8, GBK and Base64, reads hex strings and the code
 * attribute of an authentication reply, and turns an expiry timestamp into a ten-digit local hour.
 * base64GBKDecode, hexStringToBytes and xmlUnmarshalCompat first charge their input size with
 * budget::StepBytes, so a long input costs work before any is done. xmlUnmarshalCompat brings a
 * GBK-labelled body to UTF-8 before the ret/item parser sees it, and AuthXML's accessors then read
 * the two attribute maps it fills.
 */
#include "internal/cloud/encoding.h"

#include <ctime>
#include <utility>

#include "internal/auth/token.h"
#include "internal/codec/gbk.h"
#include "internal/support/budget.h"
#include "internal/support/strquote.h"
#include "internal/support/text.h"
#include "internal/support/url.h"
#include "internal/windowsauth/xml.h"

namespace quote::cloud {
namespace {

// The map's comparator is plain std::less<std::string>, so the name is copied into a string to
// search. A missing name gives an empty string, the same as a present empty value.
std::string lookup(const std::map<std::string, std::string>& m, std::string_view name) {
  auto it = m.find(std::string(name));
  return it == m.end() ? std::string() : it->second;
}

// Reads exactly n decimal digits starting at pos, or -1 if any is missing or not a digit; for
// example, digitsAt("2024-03-05", 5, 2) is 3. The bounds check is here, so callers may probe
// before checking the length.
int digitsAt(std::string_view s, size_t pos, size_t n) {
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// Carries a copy of the APIError inside the error's detail, so AsAPIError can find it again by its
// dynamic type.
struct APIErrorDetail final : ErrorDetail {
  explicit APIErrorDetail(APIError e) : error(std::move(e)) {}
  APIError error;
};

}  // namespace

::quote::Error APIError::ToError() const {
  return ::quote::Error::WithDetail(ErrAPI, Text(), std::make_shared<const APIErrorDetail>(*this));
}

const APIError* AsAPIError(const ::quote::Error& err) {
  // The returned pointer points into err's detail, so it is only usable while err is.
  const auto* d = dynamic_cast<const APIErrorDetail*>(err.Detail(ErrAPI));
  return d != nullptr ? &d->error : nullptr;
}

// Pairs [("a","1"),("b","2")] give "a=1&b=2"; no pairs give an empty string.
std::string buildRawQuery(const FormPairs& pairs) {
  std::string out;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out.push_back('&');
    out.append(pairs[i].first).append("=").append(pairs[i].second);
  }
  return out;
}

Result<std::string> gbkEncode(std::string_view text) { return codec::EncodeUTF8ToGBK(text); }

Result<std::string> gbkDecode(std::string_view bytes) { return codec::DecodeGBKToUTF8Text(bytes); }

Result<std::string> base64GBKEncode(std::string_view text) {
  if (text.empty()) return std::string();
  QUOTE_ASSIGN_OR_RETURN(std::string gbk, gbkEncode(text));
  return auth::base64Encode(gbk);
}

Result<std::string> base64GBKDecode(std::string_view text) {
  if (text.empty()) return std::string();
  // The size is charged before decoding, so an oversize input fails on the budget rather than on
  // the work. An empty text returns first and is not charged.
  QUOTE_TRY(budget::StepBytes(text.size()));
  std::optional<std::string> raw = auth::base64Decode(text);
  if (!raw) return Error::New("illegal base64 data");
  return gbkDecode(*raw);
}

std::string customURLEncode(std::string_view text) { return FormEscape(text, "-_"); }

Result<std::string> hexStringToBytes(std::string_view text) {
  QUOTE_TRY(budget::StepBytes(text.size()));
  std::string digits(TrimSpace(text));
  // An odd count is padded on the left: "abc" becomes "0abc" and gives the bytes 0x0A, 0xBC.
  if (digits.size() % 2 == 1) digits.insert(digits.begin(), '0');
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(digits.size() / 2);
  for (size_t i = 0; i < digits.size(); i += 2) {
    int hi = nibble(digits[i]), lo = nibble(digits[i + 1]);
    // The message quotes the first bad digit of the pair, high one before low.
    if (hi < 0 || lo < 0) return Error::New("encoding/hex: invalid byte: " + QuoteRune(static_cast<unsigned char>(hi < 0 ? digits[i] : digits[i + 1])));
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

Result<int64_t> AuthXML::Code() const {
  // Absent or empty reads as 0; blanks alone are no number.
  std::string raw = lookup(ret, "code");
  if (raw.empty()) return int64_t{0};
  std::string_view s = TrimSpace(raw);
  const bool neg = s.starts_with('-');
  if (s.starts_with('+') || neg) s.remove_prefix(1);
  uint64_t v = 0;
  bool ok = !s.empty();
  for (char c : s) {
    // The check before multiplying keeps v*10+9 inside uint64: the largest v allowed,
    // 922337203685477580, gives at most 9223372036854775809.
    if (c < '0' || c > '9' || v > (uint64_t{1} << 63) / 10) {
      ok = false;
      break;
    }
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  // A negative value may reach 2^63 and a positive one 2^63-1, so "-9223372036854775808" reads as
  // INT64_MIN while "9223372036854775808" fails.
  if (!ok || v > (uint64_t{1} << 63) - (neg ? 0 : 1)) return Error::New("invalid code attribute " + QuoteText(raw));
  // 0 - v wraps in unsigned arithmetic before the cast, which is how 2^63 becomes the most
  // negative int64.
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

std::string AuthXML::Ret(std::string_view name) const { return lookup(ret, name); }
std::string AuthXML::Item(std::string_view name) const { return lookup(item, name); }

Result<AuthXML> xmlUnmarshalCompat(std::string_view body, const Context* ctx) {
  // The body is searched for its label and copied (or decoded) whole.
  QUOTE_TRY(budget::StepBytes(body.size()));
  std::string label = XMLDeclaredEncoding(body);
  std::string lower = ToLowerASCII(TrimSpace(label));
  std::string utf8;
  // No declared encoding counts as UTF-8. The label is matched case-insensitively after trimming,
  // so " GBK " takes the GBK path.
  if (lower.empty() || lower == "utf-8" || lower == "utf8") {
    utf8.assign(body);
  } else if (lower == "gbk" || lower == "gb2312" || lower == "gb18030") {
    QUOTE_ASSIGN_OR_RETURN(utf8, codec::DecodeGBKToUTF8Transform(AsBytes(body)));
  } else {
    return Error::New("unsupported xml charset " + QuoteText(label));
  }
  QUOTE_ASSIGN_OR_RETURN(windowsauth::AuthXMLReply reply, windowsauth::parseRetItemXML(utf8, false, ctx));
  AuthXML out;
  out.ret = std::move(reply.ret);
  out.item = std::move(reply.item);
  return out;
}

Result<std::string> parseExpiry(std::string_view expires) {
  // 2006-01-02 15:04:05: fixed-width date, minute and second; one or two hour digits.
  auto fail = [&] {
    return Error::New("parse expires: parsing time " + QuoteText(expires) + " as \"2006-01-02 15:04:05\": cannot parse");
  };
  std::string_view s = expires;
  int year = digitsAt(s, 0, 4), month = digitsAt(s, 5, 2), day = digitsAt(s, 8, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || s.size() < 11 || s[4] != '-' || s[7] != '-' ||
      s[10] != ' ') {
    return fail();
  }
  size_t pos = 11;
  // The hour has one digit when the character after its first is ':'. For example, "2024-03-05
  // 9:07:00" reads hour 9, must be 18 bytes long, and ends as "2024030509".
  size_t hour_len = (s.size() > pos + 1 && s[pos + 1] != ':') ? 2 : 1;
  int hour = digitsAt(s, pos, hour_len);
  pos += hour_len;
  if (hour < 0 || hour > 23 || s.size() != pos + 6 || s[pos] != ':' || s[pos + 3] != ':') return fail();
  int minute = digitsAt(s, pos + 1, 2), second = digitsAt(s, pos + 4, 2);
  if (minute < 0 || minute > 59 || second < 0 || second > 59) return fail();
  // February allows 29 here; the leap test below rejects the 29th in common years.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) return fail();
  // Round trip through the local zone, so a time inside a skipped hour
  // moves as the zone rules say.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 lets mktime decide whether daylight time applies.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  std::tm local{};
  // If the local conversion fails, the fields as written are used unchanged.
  if (t == static_cast<std::time_t>(-1) || localtime_r(&t, &local) == nullptr) {
    local = std::tm{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
  }
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%04d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour);
  return std::string(buf);
}

// Unlike buildRawQuery, pairs are joined by ';' with no space.
std::string joinCookies(const std::vector<std::pair<std::string, std::string>>& cookies) {
  std::string out;
  for (size_t i = 0; i < cookies.size(); ++i) {
    if (i > 0) out.push_back(';');
    out.append(cookies[i].first).append("=").append(cookies[i].second);
  }
  return out;
}

}  // namespace quote::cloud
