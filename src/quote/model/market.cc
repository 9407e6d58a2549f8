/*
 * Holds a built-in table of market codes with their names, short names and numeric old ids,
 * validates it once into a process-wide dictionary, and answers lookups by code or by old id.
 * buildMarketDefinitions checks every row and sorts the rows by code. MarketDictionary::Build then
 * adds an info list in the same order and an id-to-code list that keeps the smallest code for each
 * id. buildMarketDictionary builds the dictionary under a once flag, so every later lookup reads
 * the same result, and a build failure is stored and reported on each call. The file also writes
 * the model types as JSON and parses signed decimal ids.
 */
#include "quote/model/market.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "internal/support/json_writer.h"
#include "internal/support/text.h"

namespace quote {
namespace {

// The built-in market table. Names are the service's data, shown unchanged.
constexpr MarketSourceRow kMarketRows[] = {
    {"UAOS", "美股期权", "期权", 0},
    {"UBII", "", "", 208},
    {"UBIS", "", "", 209},
    {"UCFD", "大商所", "期货", 66},
    {"UCFI", "期指", "期指", 64},
    {"UCFL", "郑州期权", "期权", 69},
    {"UCFS", "上海期货交易所", "期货", 65},
    {"UCFT", "大连期权", "期权", 68},
    {"UCFX", "上海期权", "期权", 70},
    {"UCFZ", "郑商所", "期货", 67},
    {"UCMC", "贵金属现货", "期货", 218},
    {"UCMI", "", "", 216},
    {"UCMN", "外盘期货连续", "期货", 217},
    {"UCMS", "ICE期货", "期货", 219},
    {"UCTF", "芝加哥商品交易所农产品类期货", "期货", 0},
    {"UCXF", "芝加哥商品交易所贵金属类期货", "期货", 0},
    {"UDFM", "大连期货套利", "套利", 0},
    {"UEUA", "伦敦交易所", "英股", 161},
    {"UEUI", "伦敦交易所", "英指", 160},
    {"UFIA", "美股Velquin指数", "美指", 89},
    {"UFIH", "港股Velquin指数", "港指", 90},
    {"UFII", "全球指数", "全球", 88},
    {"UFIK", "英股Velquin指数", "英指", 91},
    {"UFIS", "CME", "CME", 92},
    {"UFXB", "基本汇率", "外汇", 97},
    {"UFXC", "交叉汇率", "外汇", 98},
    {"UFXI", "", "", 96},
    {"UFXM", "", "", 100},
    {"UFXN", "普通外汇", "外汇", 101},
    {"UFXO", "外汇期权", "期权", 102},
    {"UFXR", "反向汇率", "外汇", 99},
    {"UGAM", "广州期货套利", "套利", 0},
    {"UGFF", "广州期货行情期货", "期货", 0},
    {"UGFI", "广州期货行情指数", "指数", 0},
    {"UGFO", "广州期货行情期权", "期权", 0},
    {"UHFF", "", "期货", 113},
    {"UHFI", "香港期交所", "期货", 112},
    {"UHFR", "", "期货", 115},
    {"UHFS", "", "期货", 114},
    {"UHFZ", "", "期货", 116},
    {"UHKB", "香港牛熊证", "港股", 182},
    {"UHKD", "香港债券", "港债", 181},
    {"UHKG", "香港创业版", "港股", 178},
    {"UHKI", "香港指数", "港指", 176},
    {"UHKM", "香港股市", "港股", 177},
    {"UHKP", "香港退", "港股", 183},
    {"UHKT", "香港基金", "港基", 180},
    {"UHKW", "香港认股证", "港股", 179},
    {"UIDI", "", "", 136},
    {"UIDS", "", "", 137},
    {"UIFB", "期权", "期权", 130},
    {"UIFF", "", "期货", 129},
    {"UIFI", "", "", 128},
    {"UMEF", "芝加哥期货交易所", "期货", 0},
    {"UMTA", "股指期货", "指期", 41},
    {"UMTI", "", "", 40},
    {"UNQB", "纳斯达克退市", "美股", 187},
    {"UNQE", "纳斯达克交易所", "美股", 189},
    {"UNQI", "", "", 184},
    {"UNQP", "纳斯达克场外交易市场", "美股", 188},
    {"UNQQ", "纳斯达克精选", "美股", 185},
    {"UNQS", "纳斯达克证券", "美股", 186},
    {"UNXF", "纽约商业交易所能源类期货", "期货", 0},
    {"UNYA", "美国交易所", "美股", 170},
    {"UNYC", "", "", 171},
    {"UNYF", "", "", 175},
    {"UNYI", "纽约交易所", "", 168},
    {"UNYM", "", "", 174},
    {"UNYN", "纽约股票", "美股", 169},
    {"UNYP", "", "", 172},
    {"UNYY", "", "", 173},
    {"UOTI", "", "", 192},
    {"UOTS", "", "", 193},
    {"URFA", "三级行业", "韦指", 49},
    {"URFI", "Velquin指数", "韦指", 48},
    {"USGG", "上海黄金", "黄金", 81},
    {"USGI", "", "", 80},
    {"USHA", "沪市A股", "沪A", 17},
    {"USHB", "沪市B股", "沪B", 18},
    {"USHC", "", "", 23},
    {"USHD", "沪市债券", "沪债", 19},
    {"USHI", "沪市指数", "沪指", 16},
    {"USHJ", "沪市基金", "沪基", 20},
    {"USHP", "上证退市", "退市", 21},
    {"USHT", "沪市风险", "风险", 22},
    {"USKG", "沪港通创业板", "沪港通", 74},
    {"USKI", "沪港通指数", "沪港通", 72},
    {"USKM", "沪港通市场", "沪港通", 73},
    {"USKT", "沪港通信托基金", "港基(沪)", 76},
    {"USOI", "期权", "期权", 232},
    {"USOO", "期权", "期权", 233},
    {"USTA", "新三板", "股转", 145},
    {"USTB", "新三板", "股转", 146},
    {"USTD", "北京债券", "京债", 147},
    {"USTI", "新三板指数", "指数", 144},
    {"USTM", "北京A股", "京A", 151},
    {"USTT", "新三板", "股转", 150},
    {"USWF", "", "", 108},
    {"USWI", "", "", 104},
    {"USWL", "", "", 109},
    {"USWP", "Ombrix退", "", 105},
    {"USWS", "期指", "期指", 106},
    {"USWX", "", "", 107},
    {"USWZ", "", "", 110},
    {"USZA", "深市A股", "深A", 33},
    {"USZB", "深市B股", "深B", 34},
    {"USZC", "深圳其他", "其他", 39},
    {"USZD", "深市债券", "深债", 35},
    {"USZH", "", "", 38},
    {"USZI", "深市指数", "深指", 32},
    {"USZJ", "深市基金", "深基", 36},
    {"USZP", "深证退市", "退市", 37},
    {"UTII", "", "", 24},
    {"UUAM", "自定义套利", "自定义套利", 0},
    {"UUSA", "", "", 202},
    {"UUSD", "", "", 201},
    {"UUSI", "", "", 200},
    {"UZFM", "郑州期货套利", "套利", 0},
    {"UZKB", "", "", 158},
    {"UZKD", "", "", 157},
    {"UZKG", "", "", 154},
    {"UZKI", "深港通指数", "深港通", 152},
    {"UZKM", "深港通市场", "深港通", 153},
    {"UZKT", "深港通信托基金", "港基(深)", 156},
    {"UZKW", "", "", 155},
    {"UZOI", "", "", 56},
    {"UZOO", "期权", "期权", 57},
    {"UZZI", "中证指数", "中证", 120},
};
// Pins the row count, so adding or removing a row without updating this number stops the build.
static_assert(std::size(kMarketRows) == 128);

// A double-quoted, escaped rendering of text for error messages.
std::string quoted(std::string_view s) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t len;
      char32_t cp = DecodeRune(s, i, &len);
      // A byte that DecodeRune reports as U+FFFD with length 1 is written as \x plus its two hex
      // digits. A genuine three-byte U+FFFD has length 3 and is copied as it is.
      if (cp == 0xFFFD && len == 1) {
        out += "\\x";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
      } else if (IsUnicodeSpace(cp) || cp == 0xFEFF || (cp >= 0x80 && cp < 0xA0)) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(cp >> shift) & 0xF]);
      } else {
        out.append(s.substr(i, len));
      }
      i += len;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Handles the remaining C0 controls and DEL, e.g. byte 0x01 becomes \x01.
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

// Positions are zero-based, so a fault in the fourth row reads "entry 3: ".
std::string entryPrefix(size_t i) { return "entry " + std::to_string(i) + ": "; }

// once guards the single build, error keeps a failed build's error, and dictionary stays
// default-constructed when the build failed.
struct DictionaryHolder {
  std::once_flag once;
  std::optional<Error> error;
  MarketDictionary dictionary;
};

// A function-local static, so its initialisation is thread-safe under C++ rules.
DictionaryHolder& holder() {
  static auto* h = new DictionaryHolder();  // never destroyed: lookups may run during exit
  return *h;
}

}  // namespace

// Code and market are always written, even when empty, unlike the optional keys of the writers
// below.
void Security::Write(JsonWriter& w) const {
  w.BeginObject();
  w.Key("code");
  w.String(code);
  w.Key("market");
  w.String(market.String());
  w.EndObject();
}

void Block::Write(JsonWriter& w) const {
  w.BeginObject();
  w.Key("id");
  w.Int(id);
  if (!name.empty()) {
    w.Key("name");
    w.String(name);
  }
  if (!pinyin.empty()) {
    w.Key("pinyin");
    w.String(pinyin);
  }
  w.EndObject();
}

void Index::Write(JsonWriter& w) const {
  w.BeginObject();
  w.Key("security");
  security.Write(w);
  if (!name.empty()) {
    w.Key("name");
    w.String(name);
  }
  w.EndObject();
}

void MarketDefinition::Write(JsonWriter& w) const {
  w.BeginObject();
  w.Key("market");
  w.String(market.String());
  if (!name.empty()) {
    w.Key("name");
    w.String(name);
  }
  if (!short_name.empty()) {
    w.Key("short_name");
    w.String(short_name);
  }
  // A zero old id is left out, but has_old_market_id is always written, so a row with id 0 shows
  // only the flag.
  if (old_market_id != 0) {
    w.Key("old_market_id");
    w.Int(old_market_id);
  }
  w.Key("has_old_market_id");
  w.Bool(has_old_market_id);
  w.EndObject();
}

std::span<const MarketSourceRow> builtinMarketRows() { return kMarketRows; }

// Trims surrounding whitespace and uppercases, e.g. " usha " becomes "USHA".
std::string normalizeMarketCode(std::string_view text) { return ToUpperUnicode(TrimSpace(text)); }

Result<std::vector<MarketDefinition>> buildMarketDefinitions(std::span<const MarketSourceRow> rows) {
  std::vector<MarketDefinition> defs;
  defs.reserve(rows.size());
  std::vector<std::string> seen;
  seen.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const MarketSourceRow& row = rows[i];
    std::string code = normalizeMarketCode(row.code);
    // The raw code must already be in canonical form: "usha" normalises to "USHA", does not match
    // its source, and is rejected.
    if (code.size() != 4 || row.code.size() != 4 || code != row.code) {
      return Error::New(entryPrefix(i) + "market code " + quoted(row.code) + " must be four uppercase characters");
    }
    // A linear search over the codes accepted so far, run once for each of the 128 built-in rows.
    if (std::find(seen.begin(), seen.end(), code) != seen.end()) {
      return Error::New(entryPrefix(i) + "duplicate market code " + code);
    }
    if (row.old_market_id < 0) return Error::New(entryPrefix(i) + "old market ID must not be negative");
    // Names are trimmed, and has_old_market_id is set true for every row, including rows whose id
    // is 0.
    defs.push_back({Market(code), std::string(TrimSpace(row.name)), std::string(TrimSpace(row.short_name)),
                    row.old_market_id, true});
    seen.push_back(std::move(code));
  }
  // Sorted by market, the order that FindDefinition and FindInfo binary search in.
  std::sort(defs.begin(), defs.end(),
            [](const MarketDefinition& a, const MarketDefinition& b) { return a.market < b.market; });
  return defs;
}

Result<MarketDictionary> MarketDictionary::Build(std::span<const MarketSourceRow> rows) {
  // A validation error comes back wrapped, and no partial dictionary is returned.
  auto defs = buildMarketDefinitions(rows);
  if (!defs) return Error::Wrap("build market definitions", defs.error());
  MarketDictionary d;
  d.definitions = std::move(*defs);
  d.infos.reserve(d.definitions.size());
  // infos is filled in the same order as definitions, so it is sorted by code as well.
  for (const auto& def : d.definitions) d.infos.push_back({def.market.String(), def.name, def.short_name});
  // Definitions are sorted by code, so the first code entered for an id is the
  // smallest; a stable sort by id keeps it first.
  for (const auto& def : d.definitions) {
    if (!def.has_old_market_id) continue;
    d.codes_by_old_id.emplace_back(def.old_market_id, def.market.String());
  }
  std::stable_sort(d.codes_by_old_id.begin(), d.codes_by_old_id.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Keeps one entry per old id. After the stable sort, unique keeps only the first entry for each
  // id, so id 0, shared by several rows, maps to UAOS, the smallest of those codes.
  d.codes_by_old_id.erase(std::unique(d.codes_by_old_id.begin(), d.codes_by_old_id.end(),
                                      [](const auto& a, const auto& b) { return a.first == b.first; }),
                          d.codes_by_old_id.end());
  return d;
}

// Matches the exact code only, so the caller must normalise first, as marketOldIDByCode does.
// Returns null when the code is absent.
const MarketDefinition* MarketDictionary::FindDefinition(std::string_view code) const {
  auto it = std::lower_bound(definitions.begin(), definitions.end(), code,
                             [](const MarketDefinition& d, std::string_view c) { return d.market.String() < c; });
  return it != definitions.end() && it->market.String() == code ? &*it : nullptr;
}

const MarketInfo* MarketDictionary::FindInfo(std::string_view code) const {
  auto it = std::lower_bound(infos.begin(), infos.end(), code,
                             [](const MarketInfo& m, std::string_view c) { return m.id < c; });
  return it != infos.end() && it->id == code ? &*it : nullptr;
}

// Returns the code kept for that id, or null, e.g. 17 gives "USHA".
const std::string* MarketDictionary::FindCodeByOldID(int64_t old_id) const {
  auto it = std::lower_bound(codes_by_old_id.begin(), codes_by_old_id.end(), old_id,
                             [](const auto& e, int64_t id) { return e.first < id; });
  return it != codes_by_old_id.end() && it->first == old_id ? &it->second : nullptr;
}

// The first caller builds the dictionary under call_once, and concurrent callers wait for it to
// finish. Every later call only reports the stored outcome, so a bad table fails each call the
// same way.
Status buildMarketDictionary() {
  DictionaryHolder& h = holder();
  std::call_once(h.once, [&h] {
    auto d = MarketDictionary::Build(kMarketRows);
    if (d) {
      h.dictionary = std::move(*d);
    } else {
      h.error = d.error();
    }
  });
  if (h.error) return *h.error;
  return {};
}

const MarketDictionary& marketDictionary() {
  (void)buildMarketDictionary();
  return holder().dictionary;
}

std::optional<int64_t> marketOldIDByCode(std::string_view market) {
  // Padded or lowercase input is accepted, e.g. " usha" finds USHA and yields 17.
  const MarketDefinition* def = marketDictionary().FindDefinition(normalizeMarketCode(market));
  if (def == nullptr || !def->has_old_market_id) return std::nullopt;
  return def->old_market_id;
}

Result<int64_t> marketID(std::string_view market) {
  if (auto id = marketOldIDByCode(market)) return *id;
  // The error quotes the trimmed input, e.g. unknown market "XXXX".
  return Error::New("unknown market " + quoted(TrimSpace(market)));
}

Result<std::string> marketCodeFromCloudMarketID(std::string_view text) {
  // After trimming, the text must be a whole decimal integer: "17" gives USHA, "17a" fails as
  // invalid, and "999" fails as unknown.
  auto id = parseDecimalInt64(TrimSpace(text));
  if (!id) return Error::New("invalid cloud market id " + quoted(text));
  if (const std::string* code = marketDictionary().FindCodeByOldID(*id)) return *code;
  return Error::New("unknown cloud market id " + std::to_string(*id));
}

// A market is replaced only when it parses as a known old id. Other text is kept trimmed, so
// ("600000", " 17 ") becomes code 600000 in USHA.
Security canonicalSecurityFromProtocolMarket(std::string_view code, std::string_view market) {
  std::string_view m = TrimSpace(market);
  Security s{std::string(TrimSpace(code)), Market(m)};
  if (auto id = parseDecimalInt64(m)) {
    if (const std::string* known = marketDictionary().FindCodeByOldID(*id)) s.market = Market(*known);
  }
  return s;
}

// Empty text and text that is only a sign return nothing.
std::optional<int64_t> parseDecimalInt64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view digits = text;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A digit must follow the sign, so "+-5" and "- 5" are rejected.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // from_chars must consume the whole text, so "12 " and "1e3" yield nothing.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (negative) {
    // The negative limit is one larger than the positive one: a magnitude of 2^63 is allowed and
    // becomes INT64_MIN through unsigned wraparound, as in "-9223372036854775808".
    if (magnitude > uint64_t{1} << 63) return std::nullopt;
    return static_cast<int64_t>(0 - magnitude);
  }
  // "9223372036854775808" fits in uint64 but is above INT64_MAX, so it is rejected.
  if (magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

}  // namespace quote
