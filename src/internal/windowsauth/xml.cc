/*
 * Turns the body of an auth reply into one of the auth records. The body is converted from the
 * charset its XML declaration names to UTF-8 and parsed by ReadXMLDocument, and the attributes of
 * the root's ret and item children are gathered into two maps. Each unmarshalAuthXML overload runs
 * parseReplyHeader, which takes code and msg from ret, then copies the item attributes it knows
 * into the record and leaves the other fields as they were. Conversion, attribute collection and
 * the walk over children charge steps or bytes to the call's budget, so a large or hostile reply
 * fails with the budget's error instead of running on.
 */
#include "internal/windowsauth/xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <type_traits>

#include "internal/codec/gbk.h"
#include "internal/support/budget.h"
#include "internal/support/text.h"
#include "internal/support/xml_read.h"

namespace quote::windowsauth {
namespace {

// What a label names: UTF-8 (kept), the built-in GBK table, windows-1252 (its
// five unassigned bytes kept as C1 controls, which iconv refuses), the
// x-user-defined mapping, a charset decoded through iconv, or the
// "replacement" encoding (labels of charsets that are never decoded).
enum class Charset { kUTF8, kGBK, kWindows1252, kXUserDefined, kIconv, kReplacement };

// One row of the label table: a lowercase label and the decoder it selects. For kIconv the row
// also holds the name passed to iconv_open; the other kinds leave that name null.
struct CharsetLabel {
  std::string_view label;
  Charset charset;
  const char* iconv_name;  // for kIconv
};

// The WHATWG encoding labels, sorted. gb18030 has its own table (its
// four-byte forms reach all of Unicode); Big5, EUC-KR and Shift_JIS name
// the supersets browsers decode.
constexpr std::array<CharsetLabel, 228> kCharsetLabels{{
    {"866", Charset::kIconv, "IBM866"},
    {"ansi_x3.4-1968", Charset::kWindows1252, nullptr},
    {"arabic", Charset::kIconv, "ISO-8859-6"},
    {"ascii", Charset::kWindows1252, nullptr},
    {"asmo-708", Charset::kIconv, "ISO-8859-6"},
    {"big5", Charset::kIconv, "BIG5-HKSCS"},
    {"big5-hkscs", Charset::kIconv, "BIG5-HKSCS"},
    {"chinese", Charset::kGBK, nullptr},
    {"cn-big5", Charset::kIconv, "BIG5-HKSCS"},
    {"cp1250", Charset::kIconv, "CP1250"},
    {"cp1251", Charset::kIconv, "CP1251"},
    {"cp1252", Charset::kWindows1252, nullptr},
    {"cp1253", Charset::kIconv, "CP1253"},
    {"cp1254", Charset::kIconv, "CP1254"},
    {"cp1255", Charset::kIconv, "CP1255"},
    {"cp1256", Charset::kIconv, "CP1256"},
    {"cp1257", Charset::kIconv, "CP1257"},
    {"cp1258", Charset::kIconv, "CP1258"},
    {"cp819", Charset::kWindows1252, nullptr},
    {"cp866", Charset::kIconv, "IBM866"},
    {"csbig5", Charset::kIconv, "BIG5-HKSCS"},
    {"cseuckr", Charset::kIconv, "CP949"},
    {"cseucpkdfmtjapanese", Charset::kIconv, "EUC-JP"},
    {"csgb2312", Charset::kGBK, nullptr},
    {"csibm866", Charset::kIconv, "IBM866"},
    {"csiso2022jp", Charset::kIconv, "ISO-2022-JP"},
    {"csiso2022kr", Charset::kReplacement, nullptr},
    {"csiso58gb231280", Charset::kGBK, nullptr},
    {"csiso88596e", Charset::kIconv, "ISO-8859-6"},
    {"csiso88596i", Charset::kIconv, "ISO-8859-6"},
    {"csiso88598e", Charset::kIconv, "ISO-8859-8"},
    {"csiso88598i", Charset::kIconv, "ISO-8859-8"},
    {"csisolatin1", Charset::kWindows1252, nullptr},
    {"csisolatin2", Charset::kIconv, "ISO-8859-2"},
    {"csisolatin3", Charset::kIconv, "ISO-8859-3"},
    {"csisolatin4", Charset::kIconv, "ISO-8859-4"},
    {"csisolatin5", Charset::kIconv, "CP1254"},
    {"csisolatin6", Charset::kIconv, "ISO-8859-10"},
    {"csisolatin9", Charset::kIconv, "ISO-8859-15"},
    {"csisolatinarabic", Charset::kIconv, "ISO-8859-6"},
    {"csisolatincyrillic", Charset::kIconv, "ISO-8859-5"},
    {"csisolatingreek", Charset::kIconv, "ISO-8859-7"},
    {"csisolatinhebrew", Charset::kIconv, "ISO-8859-8"},
    {"cskoi8r", Charset::kIconv, "KOI8-R"},
    {"csksc56011987", Charset::kIconv, "CP949"},
    {"csmacintosh", Charset::kIconv, "MACINTOSH"},
    {"csshiftjis", Charset::kIconv, "CP932"},
    {"csunicode", Charset::kIconv, "UTF-16LE"},
    {"cyrillic", Charset::kIconv, "ISO-8859-5"},
    {"dos-874", Charset::kIconv, "CP874"},
    {"ecma-114", Charset::kIconv, "ISO-8859-6"},
    {"ecma-118", Charset::kIconv, "ISO-8859-7"},
    {"elot_928", Charset::kIconv, "ISO-8859-7"},
    {"euc-jp", Charset::kIconv, "EUC-JP"},
    {"euc-kr", Charset::kIconv, "CP949"},
    {"gb18030", Charset::kIconv, "GB18030"},
    {"gb2312", Charset::kGBK, nullptr},
    {"gb_2312", Charset::kGBK, nullptr},
    {"gb_2312-80", Charset::kGBK, nullptr},
    {"gbk", Charset::kGBK, nullptr},
    {"greek", Charset::kIconv, "ISO-8859-7"},
    {"greek8", Charset::kIconv, "ISO-8859-7"},
    {"hebrew", Charset::kIconv, "ISO-8859-8"},
    {"hz-gb-2312", Charset::kReplacement, nullptr},
    {"ibm819", Charset::kWindows1252, nullptr},
    {"ibm866", Charset::kIconv, "IBM866"},
    {"iso-10646-ucs-2", Charset::kIconv, "UTF-16LE"},
    {"iso-2022-cn", Charset::kReplacement, nullptr},
    {"iso-2022-cn-ext", Charset::kReplacement, nullptr},
    {"iso-2022-jp", Charset::kIconv, "ISO-2022-JP"},
    {"iso-2022-kr", Charset::kReplacement, nullptr},
    {"iso-8859-1", Charset::kWindows1252, nullptr},
    {"iso-8859-10", Charset::kIconv, "ISO-8859-10"},
    {"iso-8859-11", Charset::kIconv, "CP874"},
    {"iso-8859-13", Charset::kIconv, "ISO-8859-13"},
    {"iso-8859-14", Charset::kIconv, "ISO-8859-14"},
    {"iso-8859-15", Charset::kIconv, "ISO-8859-15"},
    {"iso-8859-16", Charset::kIconv, "ISO-8859-16"},
    {"iso-8859-2", Charset::kIconv, "ISO-8859-2"},
    {"iso-8859-3", Charset::kIconv, "ISO-8859-3"},
    {"iso-8859-4", Charset::kIconv, "ISO-8859-4"},
    {"iso-8859-5", Charset::kIconv, "ISO-8859-5"},
    {"iso-8859-6", Charset::kIconv, "ISO-8859-6"},
    {"iso-8859-6-e", Charset::kIconv, "ISO-8859-6"},
    {"iso-8859-6-i", Charset::kIconv, "ISO-8859-6"},
    {"iso-8859-7", Charset::kIconv, "ISO-8859-7"},
    {"iso-8859-8", Charset::kIconv, "ISO-8859-8"},
    {"iso-8859-8-e", Charset::kIconv, "ISO-8859-8"},
    {"iso-8859-8-i", Charset::kIconv, "ISO-8859-8"},
    {"iso-8859-9", Charset::kIconv, "CP1254"},
    {"iso-ir-100", Charset::kWindows1252, nullptr},
    {"iso-ir-101", Charset::kIconv, "ISO-8859-2"},
    {"iso-ir-109", Charset::kIconv, "ISO-8859-3"},
    {"iso-ir-110", Charset::kIconv, "ISO-8859-4"},
    {"iso-ir-126", Charset::kIconv, "ISO-8859-7"},
    {"iso-ir-127", Charset::kIconv, "ISO-8859-6"},
    {"iso-ir-138", Charset::kIconv, "ISO-8859-8"},
    {"iso-ir-144", Charset::kIconv, "ISO-8859-5"},
    {"iso-ir-148", Charset::kIconv, "CP1254"},
    {"iso-ir-149", Charset::kIconv, "CP949"},
    {"iso-ir-157", Charset::kIconv, "ISO-8859-10"},
    {"iso-ir-58", Charset::kGBK, nullptr},
    {"iso8859-1", Charset::kWindows1252, nullptr},
    {"iso8859-10", Charset::kIconv, "ISO-8859-10"},
    {"iso8859-11", Charset::kIconv, "CP874"},
    {"iso8859-13", Charset::kIconv, "ISO-8859-13"},
    {"iso8859-14", Charset::kIconv, "ISO-8859-14"},
    {"iso8859-15", Charset::kIconv, "ISO-8859-15"},
    {"iso8859-2", Charset::kIconv, "ISO-8859-2"},
    {"iso8859-3", Charset::kIconv, "ISO-8859-3"},
    {"iso8859-4", Charset::kIconv, "ISO-8859-4"},
    {"iso8859-5", Charset::kIconv, "ISO-8859-5"},
    {"iso8859-6", Charset::kIconv, "ISO-8859-6"},
    {"iso8859-7", Charset::kIconv, "ISO-8859-7"},
    {"iso8859-8", Charset::kIconv, "ISO-8859-8"},
    {"iso8859-9", Charset::kIconv, "CP1254"},
    {"iso88591", Charset::kWindows1252, nullptr},
    {"iso885910", Charset::kIconv, "ISO-8859-10"},
    {"iso885911", Charset::kIconv, "CP874"},
    {"iso885913", Charset::kIconv, "ISO-8859-13"},
    {"iso885914", Charset::kIconv, "ISO-8859-14"},
    {"iso885915", Charset::kIconv, "ISO-8859-15"},
    {"iso88592", Charset::kIconv, "ISO-8859-2"},
    {"iso88593", Charset::kIconv, "ISO-8859-3"},
    {"iso88594", Charset::kIconv, "ISO-8859-4"},
    {"iso88595", Charset::kIconv, "ISO-8859-5"},
    {"iso88596", Charset::kIconv, "ISO-8859-6"},
    {"iso88597", Charset::kIconv, "ISO-8859-7"},
    {"iso88598", Charset::kIconv, "ISO-8859-8"},
    {"iso88599", Charset::kIconv, "CP1254"},
    {"iso_8859-1", Charset::kWindows1252, nullptr},
    {"iso_8859-15", Charset::kIconv, "ISO-8859-15"},
    {"iso_8859-1:1987", Charset::kWindows1252, nullptr},
    {"iso_8859-2", Charset::kIconv, "ISO-8859-2"},
    {"iso_8859-2:1987", Charset::kIconv, "ISO-8859-2"},
    {"iso_8859-3", Charset::kIconv, "ISO-8859-3"},
    {"iso_8859-3:1988", Charset::kIconv, "ISO-8859-3"},
    {"iso_8859-4", Charset::kIconv, "ISO-8859-4"},
    {"iso_8859-4:1988", Charset::kIconv, "ISO-8859-4"},
    {"iso_8859-5", Charset::kIconv, "ISO-8859-5"},
    {"iso_8859-5:1988", Charset::kIconv, "ISO-8859-5"},
    {"iso_8859-6", Charset::kIconv, "ISO-8859-6"},
    {"iso_8859-6:1987", Charset::kIconv, "ISO-8859-6"},
    {"iso_8859-7", Charset::kIconv, "ISO-8859-7"},
    {"iso_8859-7:1987", Charset::kIconv, "ISO-8859-7"},
    {"iso_8859-8", Charset::kIconv, "ISO-8859-8"},
    {"iso_8859-8:1988", Charset::kIconv, "ISO-8859-8"},
    {"iso_8859-9", Charset::kIconv, "CP1254"},
    {"iso_8859-9:1989", Charset::kIconv, "CP1254"},
    {"koi", Charset::kIconv, "KOI8-R"},
    {"koi8", Charset::kIconv, "KOI8-R"},
    {"koi8-r", Charset::kIconv, "KOI8-R"},
    {"koi8-ru", Charset::kIconv, "KOI8-U"},
    {"koi8-u", Charset::kIconv, "KOI8-U"},
    {"koi8_r", Charset::kIconv, "KOI8-R"},
    {"korean", Charset::kIconv, "CP949"},
    {"ks_c_5601-1987", Charset::kIconv, "CP949"},
    {"ks_c_5601-1989", Charset::kIconv, "CP949"},
    {"ksc5601", Charset::kIconv, "CP949"},
    {"ksc_5601", Charset::kIconv, "CP949"},
    {"l1", Charset::kWindows1252, nullptr},
    {"l2", Charset::kIconv, "ISO-8859-2"},
    {"l3", Charset::kIconv, "ISO-8859-3"},
    {"l4", Charset::kIconv, "ISO-8859-4"},
    {"l5", Charset::kIconv, "CP1254"},
    {"l6", Charset::kIconv, "ISO-8859-10"},
    {"l9", Charset::kIconv, "ISO-8859-15"},
    {"latin1", Charset::kWindows1252, nullptr},
    {"latin2", Charset::kIconv, "ISO-8859-2"},
    {"latin3", Charset::kIconv, "ISO-8859-3"},
    {"latin4", Charset::kIconv, "ISO-8859-4"},
    {"latin5", Charset::kIconv, "CP1254"},
    {"latin6", Charset::kIconv, "ISO-8859-10"},
    {"logical", Charset::kIconv, "ISO-8859-8"},
    {"mac", Charset::kIconv, "MACINTOSH"},
    {"macintosh", Charset::kIconv, "MACINTOSH"},
    {"ms932", Charset::kIconv, "CP932"},
    {"ms_kanji", Charset::kIconv, "CP932"},
    {"replacement", Charset::kReplacement, nullptr},
    {"shift-jis", Charset::kIconv, "CP932"},
    {"shift_jis", Charset::kIconv, "CP932"},
    {"sjis", Charset::kIconv, "CP932"},
    {"sun_eu_greek", Charset::kIconv, "ISO-8859-7"},
    {"tis-620", Charset::kIconv, "CP874"},
    {"ucs-2", Charset::kIconv, "UTF-16LE"},
    {"unicode", Charset::kIconv, "UTF-16LE"},
    {"unicode-1-1-utf-8", Charset::kUTF8, nullptr},
    {"unicode11utf8", Charset::kUTF8, nullptr},
    {"unicode20utf8", Charset::kUTF8, nullptr},
    {"unicodefeff", Charset::kIconv, "UTF-16LE"},
    {"unicodefffe", Charset::kIconv, "UTF-16BE"},
    {"us-ascii", Charset::kWindows1252, nullptr},
    {"utf-16", Charset::kIconv, "UTF-16LE"},
    {"utf-16be", Charset::kIconv, "UTF-16BE"},
    {"utf-16le", Charset::kIconv, "UTF-16LE"},
    {"utf-8", Charset::kUTF8, nullptr},
    {"utf8", Charset::kUTF8, nullptr},
    {"visual", Charset::kIconv, "ISO-8859-8"},
    {"windows-1250", Charset::kIconv, "CP1250"},
    {"windows-1251", Charset::kIconv, "CP1251"},
    {"windows-1252", Charset::kWindows1252, nullptr},
    {"windows-1253", Charset::kIconv, "CP1253"},
    {"windows-1254", Charset::kIconv, "CP1254"},
    {"windows-1255", Charset::kIconv, "CP1255"},
    {"windows-1256", Charset::kIconv, "CP1256"},
    {"windows-1257", Charset::kIconv, "CP1257"},
    {"windows-1258", Charset::kIconv, "CP1258"},
    {"windows-31j", Charset::kIconv, "CP932"},
    {"windows-874", Charset::kIconv, "CP874"},
    {"windows-949", Charset::kIconv, "CP949"},
    {"x-cp1250", Charset::kIconv, "CP1250"},
    {"x-cp1251", Charset::kIconv, "CP1251"},
    {"x-cp1252", Charset::kWindows1252, nullptr},
    {"x-cp1253", Charset::kIconv, "CP1253"},
    {"x-cp1254", Charset::kIconv, "CP1254"},
    {"x-cp1255", Charset::kIconv, "CP1255"},
    {"x-cp1256", Charset::kIconv, "CP1256"},
    {"x-cp1257", Charset::kIconv, "CP1257"},
    {"x-cp1258", Charset::kIconv, "CP1258"},
    {"x-euc-jp", Charset::kIconv, "EUC-JP"},
    {"x-gbk", Charset::kGBK, nullptr},
    {"x-mac-cyrillic", Charset::kIconv, "MAC-CYRILLIC"},
    {"x-mac-roman", Charset::kIconv, "MACINTOSH"},
    {"x-mac-ukrainian", Charset::kIconv, "MAC-CYRILLIC"},
    {"x-sjis", Charset::kIconv, "CP932"},
    {"x-unicode20utf8", Charset::kUTF8, nullptr},
    {"x-user-defined", Charset::kXUserDefined, nullptr},
    {"x-x-big5", Charset::kIconv, "BIG5-HKSCS"},
}};

// findCharsetLabel's binary search needs the rows in label order. With fewer rows than the array's
// 228, the empty trailing labels would sort before "x-x-big5" and fail this assertion, and with
// more the array does not compile. So a new label goes in its sorted place and the count changes
// with it.
static_assert(std::is_sorted(kCharsetLabels.begin(), kCharsetLabels.end(),
                             [](const CharsetLabel& a, const CharsetLabel& b) { return a.label < b.label; }));

// An exact, case-sensitive match: lower_bound finds the first row not below the label, and only an
// equal label is returned, so callers lowercase first.
const CharsetLabel* findCharsetLabel(std::string_view label) {
  auto it = std::lower_bound(kCharsetLabels.begin(), kCharsetLabels.end(), label,
                             [](const CharsetLabel& l, std::string_view v) { return l.label < v; });
  return it != kCharsetLabels.end() && it->label == label ? &*it : nullptr;
}

struct IconvClose {
  void operator()(iconv_t cd) const { iconv_close(cd); }
};

// Decodes through iconv; a byte that does not decode becomes U+FFFD.
Result<std::string> decodeIconv(const char* charset, std::string_view in) {
  // A charset the platform's iconv does not offer fails here rather than being read as another;
  // the unique_ptr closes the handle on every later return.
  iconv_t raw = iconv_open("UTF-8", charset);
  if (raw == reinterpret_cast<iconv_t>(-1)) {
    return Error::New("xml: charset " + std::string(charset) + " is unavailable");
  }
  std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvClose> cd(raw);
  std::string out;
  // Room for one and a half times the input spares most regrowth; the output may still grow past
  // it.
  out.reserve(in.size() + in.size() / 2);
  char* src = const_cast<char*>(in.data());  // iconv's signature; the input is not written
  size_t left = in.size();
  char buf[16384];
  while (true) {
    // A round converts up to a buffer's worth, or skips one byte that does
    // not decode: a text of such bytes takes a round per byte.
    QUOTE_TRY(budget::StepBytes(std::min(left, sizeof buf)));
    char* dst = buf;
    size_t room = sizeof buf;
    // Once all input is taken, a call with null input flushes any pending shift state into the
    // buffer. For empty input this is the only call, and the result is empty.
    size_t r = left > 0 ? iconv(cd.get(), &src, &left, &dst, &room) : iconv(cd.get(), nullptr, nullptr, &dst, &room);
    // errno is read at once because the append below may change it.
    int err = errno;
    // Whatever was converted before a stop is kept, so an error never drops text already decoded.
    out.append(buf, static_cast<size_t>(dst - buf));
    if (r != static_cast<size_t>(-1)) {
      if (left == 0) break;
      continue;
    }
    // E2BIG only means the 16 KiB buffer filled; its contents were appended, and the next round
    // resumes where iconv stopped.
    if (err == E2BIG) continue;
    // Only EILSEQ, a sequence invalid in the charset, and EINVAL, one cut off by the end of input,
    // are repaired; any other errno fails the decode.
    if (err != EILSEQ && err != EINVAL) return Error::New("xml: charset " + std::string(charset) + " decoding failed");
    out.append("\xEF\xBF\xBD");  // invalid or truncated sequence
    // One U+FFFD replaces the sequence and only its first byte is skipped, so decoding resumes at
    // the next byte; each undecodable byte costs a round and a budget charge.
    ++src;
    --left;
  }
  return out;
}

// x-user-defined: ASCII, then 0x80..0xFF as U+F780..U+F7FF.
std::string decodeXUserDefined(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (char c : in) {
    auto b = static_cast<unsigned char>(c);
    // For example byte 0x41 stays 'A' and byte 0x81 becomes U+F781.
    AppendRune(out, b < 0x80 ? char32_t{b} : char32_t{0xF780} + (b - 0x80));
  }
  return out;
}

// windows-1252 0x80..0x9F; 0 marks the five unassigned bytes (kept as C1).
constexpr std::array<char16_t, 32> kWindows1252High{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::string decodeWindows1252(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (char c : in) {
    auto b = static_cast<unsigned char>(c);
    char32_t cp = b;
    // Only 0x80..0x9F consult the table. A byte there whose entry is 0 keeps its own value, e.g.
    // 0x81 is written as U+0081, and every byte outside that range maps to the code point of equal
    // value.
    if (b >= 0x80 && b < 0xA0 && kWindows1252High[b - 0x80] != 0) cp = kWindows1252High[b - 0x80];
    AppendRune(out, cp);
  }
  return out;
}


// Stores each attribute by its local name, so two prefixed attributes with the same local name
// collapse and the later one wins. Each attribute costs a step, and a failed step returns at once,
// leaving the map with the attributes read so far.
Status collectAttributes(xmlNode* node, XmlAttributes& into) {
  // A failed allocation of a value is reported on libxml2's handlers.
  XmlMessagesDropped quiet;
  for (xmlAttr* a = node->properties; a != nullptr; a = a->next) {
    QUOTE_TRY(budget::Step());
    if (a->name == nullptr) continue;
    xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
    // A value of any length is copied twice in this step: beyond the step
    // above, one more per 256 of its bytes.
    const size_t len = value != nullptr ? std::strlen(reinterpret_cast<const char*>(value)) : 0;
    // For example a 1000-byte value costs 1000 / 256 = 3 steps beyond the one above, and a value
    // under 256 bytes costs none. On failure the value is freed before returning, as on the normal
    // path.
    if (Status st = budget::Steps(len / budget::kBytesPerStep); !st) {
      xmlFree(value);
      return st;
    }
    // A null value is stored as an empty string rather than skipped, so the attribute still counts
    // as present for take.
    into.insert_or_assign(reinterpret_cast<const char*>(a->name),
                          value != nullptr ? reinterpret_cast<const char*>(value) : "");
    xmlFree(value);
  }
  return {};
}

// Reads ret's code as a signed decimal. A missing or blank attribute gives 0, surrounding white
// space is trimmed and one leading '+' or '-' is allowed. Anything else, a lone sign included,
// fails quoting the raw value; e.g. " -12 " gives -12.
Result<int64_t> parseCode(const XmlAttributes& attrs) {
  auto it = attrs.find("code");
  if (it == attrs.end()) return int64_t{0};
  std::string_view s = TrimSpace(it->second);
  if (s.empty()) return int64_t{0};
  bool neg = false;
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return Error::New("invalid code attribute \"" + it->second + "\"");
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return Error::New("invalid code attribute \"" + it->second + "\"");
    v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    // The bound is one higher for negatives, so "-9223372036854775808" is accepted while
    // "9223372036854775808" fails.
    if (v > static_cast<uint64_t>(INT64_MAX) + (neg ? 1 : 0)) {
      return Error::New("code attribute out of range \"" + it->second + "\"");
    }
  }
  // For that lowest value v is 2^63, and 0 - v wraps to the same bits, which convert to INT64_MIN.
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

// An absent attribute leaves the field as it was, so fields a reply omits keep the record's
// defaults.
void take(const XmlAttributes& attrs, std::string_view name, std::string& into) {
  if (auto it = attrs.find(std::string(name)); it != attrs.end()) into = it->second;
}

// A text in the charset its label names, as UTF-8.
Result<std::string> decodeToUTF8(const CharsetLabel& label, std::string_view doc, Bytes body) {
  // GBK decodes from the raw bytes and the other decoders from the same data viewed as text.
  // windows-1252 and x-user-defined charge the budget for the whole input before decoding, and
  // iconv charges per round. kReplacement never arrives here, since xmlAsUTF8 rejects it before
  // calling.
  switch (label.charset) {
    case Charset::kUTF8:
      return std::string(doc);
    case Charset::kGBK:
      return codec::DecodeGBKToUTF8Transform(body);
    case Charset::kWindows1252:
      QUOTE_TRY(budget::StepBytes(doc.size()));
      return decodeWindows1252(doc);
    case Charset::kXUserDefined:
      QUOTE_TRY(budget::StepBytes(doc.size()));
      return decodeXUserDefined(doc);
    case Charset::kIconv:
    case Charset::kReplacement:
      break;
  }
  return decodeIconv(label.iconv_name, doc);
}

}  // namespace

// The returned view points into body when no conversion is needed and into converted otherwise, so
// both must outlive it; converted is written only when a decode runs.
Result<std::string_view> xmlAsUTF8(Bytes body, std::string& converted) {
  std::string_view doc = AsText(body);
  // The label is trimmed and lowercased before lookup, so encoding=" GBK " selects the GBK table,
  // and a body with no declared encoding is taken as UTF-8.
  std::string label = ToLowerASCII(TrimSpace(XMLDeclaredEncoding(doc)));
  // UTF-8 text is read where it lies: a large reply is not copied first.
  if (label.empty()) return doc;
  const CharsetLabel* l = findCharsetLabel(label);
  // An unknown label and a label of the replacement kind fail alike, and the message quotes the
  // declaration as written, not lowercased.
  if (l == nullptr || l->charset == Charset::kReplacement) {
    return Error::New("xml: unsupported charset \"" + XMLDeclaredEncoding(doc) + "\"");
  }
  // A UTF-8 label is also read in place, like no label.
  if (l->charset == Charset::kUTF8) return doc;
  QUOTE_ASSIGN_OR_RETURN(converted, decodeToUTF8(*l, doc, body));
  return std::string_view(converted);
}

// The same conversion with an owned result: converted text is handed back whole, and text read in
// place is copied.
Result<std::string> decodeXMLCharset(Bytes body) {
  std::string converted;
  QUOTE_ASSIGN_OR_RETURN(std::string_view utf8, xmlAsUTF8(body, converted));
  // The pointer comparison tells whether the view is converted's own; an empty conversion falls
  // through and yields an empty copy.
  if (!converted.empty() && utf8.data() == converted.data()) return converted;
  return std::string(utf8);
}

// Only direct element children of the root named ret or item are read. The root's own name is not
// checked and deeper elements are ignored, and several ret or item elements merge into one map,
// with later attributes winning.
Result<AuthXMLReply> parseRetItemXML(std::string_view utf8, bool line_in_errors, const Context* ctx) {
  // Replies may be as large as the body limit, so the parser's own size
  // limits are lifted.
  QUOTE_ASSIGN_OR_RETURN(XmlDocPtr doc,
                         ReadXMLDocument(utf8, {.line_in_errors = line_in_errors, .huge = true, .ctx = ctx}));
  // ReadXMLDocument fails a document with no root element, so root is not null here.
  xmlNode* root = xmlDocGetRootElement(doc.get());
  AuthXMLReply reply;
  for (xmlNode* child = root->children; child != nullptr; child = child->next) {
    // Every child costs a step, text and white-space nodes included, so a root with very many
    // children is stopped by the budget.
    QUOTE_TRY(budget::Step());
    if (child->type != XML_ELEMENT_NODE || child->name == nullptr) continue;
    std::string_view name = reinterpret_cast<const char*>(child->name);
    if (name == "ret") QUOTE_TRY(collectAttributes(child, reply.ret));
    if (name == "item") QUOTE_TRY(collectAttributes(child, reply.item));
  }
  return reply;
}

Result<AuthXMLReply> parseAuthXML(Bytes body, const Context* ctx) {
  // A body over INT_MAX bytes fails before any conversion or parse. Parser messages from this path
  // carry line numbers.
  if (body.size() > static_cast<size_t>(INT_MAX)) return Error::New("xml: document too large");
  std::string converted;
  QUOTE_ASSIGN_OR_RETURN(std::string_view utf8, xmlAsUTF8(body, converted));
  return parseRetItemXML(utf8, true, ctx);
}

namespace {

// Every reply carries its code and message on the ret element.
template <typename Record>
Result<AuthXMLReply> parseReplyHeader(Bytes body, Record& out, const Context* ctx) {
  // A code attribute that does not parse fails the whole reply, even when item is complete. msg is
  // copied only after code succeeds, and Record must offer error_code and error_message.
  Result<AuthXMLReply> r = parseAuthXML(body, ctx);
  if (!r) return r.error();
  Result<int64_t> code = parseCode(r->ret);
  if (!code) return code.error();
  out.error_code = *code;
  take(r->ret, "msg", out.error_message);
  return r;
}

}  // namespace

// The RSA fields come only from item; fields the reply omits keep their prior values, and
// GetAuthPublicKey checks them afterwards.
Status unmarshalAuthXML(Bytes body, auth::AuthPublicKey& out, const Context* ctx) {
  Result<AuthXMLReply> r = parseReplyHeader(body, out, ctx);
  if (!r) return r.error();
  take(r->item, "rsa_version", out.rsa_version);
  take(r->item, "modulus", out.modulus);
  take(r->item, "pubkey", out.pubkey);
  take(r->item, "publicExponent", out.public_exponent);
  return {};
}

// The session fields come from item; ret supplies only code and msg.
Status unmarshalAuthXML(Bytes body, auth::AuthSession& out, const Context* ctx) {
  Result<AuthXMLReply> r = parseReplyHeader(body, out, ctx);
  if (!r) return r.error();
  take(r->item, "rsa_version", out.rsa_version);
  take(r->item, "userid", out.user_id);
  take(r->item, "account", out.account);
  take(r->item, "sessionid", out.session_id);
  take(r->item, "expires", out.expires);
  take(r->item, "third_sign", out.third_sign);
  return {};
}

// The passport string and its signature both come from item, and GetAuthPassport requires both to
// be non-empty.
Status unmarshalAuthXML(Bytes body, auth::AuthPassport& out, const Context* ctx) {
  Result<AuthXMLReply> r = parseReplyHeader(body, out, ctx);
  if (!r) return r.error();
  take(r->item, "passport", out.passport_value_string);
  take(r->item, "signature", out.signature);
  return {};
}

}  // namespace quote::windowsauth
