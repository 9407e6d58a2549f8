/*
 * Requests a market's security name tables (request id 241 with the escaped client versions)
 * through an HxFile query and turns the reply's extension bytes into a MarketSecurityNamesResult.
 * The payload is a u32 total length, a GBK header ended by NUL, then three u32-length GBK
 * segments. All three segments are decoded first; then the header's upnametype value decides which
 * positions are used, and with what tag and size. Each chosen segment is read as INI text into
 * sections and one entry per key, and realtime, history and base point into items. recycleResult
 * takes the entry vectors away, so it runs only after Write.
 */
#include "quote/reference/security_names.h"

#include <array>
#include <cstring>

#include "internal/codec/gbk.h"
#include "internal/protocol/request_text.h"
#include "internal/support/budget.h"
#include "internal/support/ini.h"
#include "internal/support/json_out.h"
#include "internal/support/json_writer.h"
#include "internal/support/kept_vectors.h"
#include "internal/support/strquote.h"
#include "internal/support/text.h"
#include "quote/core/client.h"
#include "quote/model/security.h"

namespace quote {
namespace {

// ---- request and result records ----

constexpr auto kMarketSecurityNamesRequestFields = std::to_array<json::Field<MarketSecurityNamesRequest>>({
    json::F<&MarketSecurityNamesRequest::market>("market"),
    json::F<&MarketSecurityNamesRequest::realtime_version_ini>("realtime_version_ini"),
    json::F<&MarketSecurityNamesRequest::history_version_ini>("history_version_ini"),
    json::F<&MarketSecurityNamesRequest::base_version_ini>("base_version_ini"),
});

// A section's name is always written; market and config_version are left out when empty.
constexpr auto kSectionJson = std::to_array<JsonOut<MarketSecurityNameSection>>({
    Out<&MarketSecurityNameSection::name>("name"),
    Out<&MarketSecurityNameSection::market>("market", kOmitEmpty),
    Out<&MarketSecurityNameSection::config_version>("config_version", kOmitEmpty),
});

constexpr auto kEntryJson = std::to_array<JsonOut<MarketSecurityNameEntry>>({
    Out<&MarketSecurityNameEntry::security>("security"),
    Out<&MarketSecurityNameEntry::name>("name", kOmitEmpty),
    Out<&MarketSecurityNameEntry::section>("section"),
    Out<&MarketSecurityNameEntry::tag>("tag"),
    Out<&MarketSecurityNameEntry::size>("size"),
    Out<&MarketSecurityNameEntry::source_value>("source_value", kOmitEmpty),
    Out<&MarketSecurityNameEntry::deleted>("deleted", kOmitEmpty),
});

constexpr auto kSegmentJson = std::to_array<JsonOut<MarketSecurityNameSegment>>({
    Out<&MarketSecurityNameSegment::tag>("tag"),
    Out<&MarketSecurityNameSegment::size>("size"),
    Out<&MarketSecurityNameSegment::source_ini>("source_ini"),
    Out<&MarketSecurityNameSegment::sections>("sections", kOmitEmpty),
    Out<&MarketSecurityNameSegment::entries>("entries", kOmitEmpty),
});

// Segment tags: marketSecurityNameTagFromHeader returns one of these views, and the payload parser
// compares spec tags against them to set realtime, history and base.
constexpr std::string_view kTagReal = "real";
constexpr std::string_view kTagHistory = "history";
constexpr std::string_view kTagBase = "base";
// The payload always carries this many length-prefixed segments, and upnametype is read for at
// most this many ';' positions.
constexpr size_t kSegmentCount = 3;

// ---- payload reading ----

struct SegmentSpec {
  // Position of the piece in upnametype, which is also the number of the payload segment it
  // describes.
  size_t index;
  std::string_view tag;
  std::string_view size;
};

// Returns the text from pos to the next CR or LF and moves pos one past that byte, so CRLF yields
// an extra empty line. At the end pos becomes text.size() + 1, which stops loops that run while
// pos <= size. Example: a, CR, LF, b gives "a", "" and "b".
std::string_view readLine(std::string_view text, size_t& pos) {
  size_t end = text.find_first_of("\r\n", pos);
  if (end == std::string_view::npos) end = text.size();
  std::string_view line = text.substr(pos, end - pos);
  pos = end + 1;
  return line;
}

// The trimmed key and value of every key line, in order, viewing the text: a
// reader of a key (of any case) takes its last line. Each line kept is a field
// of the reply, so a header of many keys is read in one pass and ends at the
// reply's fields.
using HeaderKeys = std::vector<std::pair<std::string_view, std::string_view>>;
Result<HeaderKeys> parseMarketSecurityNamesHeader(std::string_view text) {
  HeaderKeys out;
  // Running while pos <= size reads a last line that has no line end; an empty text yields one
  // empty line, which is skipped.
  for (size_t pos = 0; pos <= text.size();) {
    QUOTE_TRY(budget::Step());
    std::string_view line = readLine(text, pos);
    size_t eq = line.find('=');
    // Blank lines and lines without '=' cost one step only, with no bytes or fields drawn.
    if (TrimSpace(line).empty() || eq == std::string_view::npos) continue;
    // The line is trimmed in this step.
    QUOTE_TRY(budget::StepBytes(line.size()));
    QUOTE_TRY(budget::Fields(1));
    // The pairs view the given text, so that text must stay alive and unmoved while they are used.
    out.emplace_back(TrimSpace(line.substr(0, eq)), TrimSpace(line.substr(eq + 1)));
  }
  return out;
}

// Matches by substring in this order on an already lower-cased piece, so a piece holding both
// "real" and "base" is real. No match gives an empty tag, which drops the piece.
std::string_view marketSecurityNameTagFromHeader(std::string_view piece) {
  if (piece.find("real") != std::string_view::npos) return kTagReal;
  if (piece.find("history") != std::string_view::npos) return kTagHistory;
  if (piece.find("base") != std::string_view::npos) return kTagBase;
  return {};
}

// "diff" wins over "full" when both appear; neither gives "none".
std::string_view marketSecurityNameSizeFromHeader(std::string_view piece) {
  if (piece.find("diff") != std::string_view::npos) return "diff";
  if (piece.find("full") != std::string_view::npos) return "full";
  return "none";
}

// Whether an ASCII key is `lower` in any case.
bool isKey(std::string_view key, std::string_view lower) {
  // Only the key is folded, so lower must already be all lower case.
  if (key.size() != lower.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Splits the last upnametype value at ';' into at most three pieces. A piece that is empty or has
// no known tag is skipped but still uses up its position, so index stays the payload segment's
// number. Example: "RealDiff;;basefull" gives {0, real, diff} and {2, base, full}.
Result<std::vector<SegmentSpec>> parseMarketSecurityNameSegmentSpecs(const HeaderKeys& header) {
  std::string_view value;
  for (const auto& [k, v] : header) {
    QUOTE_TRY(budget::Step());
    // A later upnametype line replaces an earlier one.
    if (isKey(k, "upnametype")) value = v;
  }
  if (TrimSpace(value).empty()) return Error::New("market security names header missing upnametype");
  std::vector<SegmentSpec> out;
  size_t from = 0;
  // Pieces after the third are ignored; from passes value.size() once the last piece is read,
  // which ends the loop early.
  for (size_t i = 0; i < kSegmentCount && from <= value.size(); ++i) {
    size_t semi = value.find(';', from);
    if (semi == std::string_view::npos) semi = value.size();
    std::string piece = ToLowerASCII(TrimSpace(value.substr(from, semi - from)));
    from = semi + 1;
    if (piece.empty()) continue;
    std::string_view tag = marketSecurityNameTagFromHeader(piece);
    if (tag.empty()) continue;
    out.push_back({i, tag, marketSecurityNameSizeFromHeader(piece)});
  }
  if (out.empty()) {
    return Error::New("market security names header upnametype=" + QuoteText(value) + " has no known segments");
  }
  return out;
}

// Takes the third '_'-separated field of the section name, trimmed and upper-cased; fewer than two
// underscores give an empty market. An all-digit field is looked up by marketCodeFromCloudMarketID
// and kept as the digits when the lookup finds nothing. Example: "a_b_cd_e" gives "CD".
std::string marketFromSecurityNameSection(std::string_view name) {
  size_t first = name.find('_');
  if (first == std::string_view::npos) return {};
  size_t second = name.find('_', first + 1);
  if (second == std::string_view::npos) return {};
  std::string_view third = name.substr(second + 1);
  third = third.substr(0, third.find('_'));
  std::string piece = ToUpperASCII(TrimSpace(third));
  bool number = !piece.empty() && piece.find_first_not_of("0123456789") == std::string::npos;
  if (number) {
    if (auto code = marketCodeFromCloudMarketID(piece)) return std::move(*code);
  }
  return piece;
}

// Only entries of section name_64_67 have their value cut at the first '|'; a value without '|' is
// kept whole.
std::string_view marketSecurityNameEntryName(std::string_view section, std::string_view value) {
  if (section == "name_64_67") return value.substr(0, value.find('|'));
  return value;
}

// Stores tag, size and text into out, then reads the text as INI. The default section gives no
// section or entry, each other section gives a MarketSecurityNameSection, and each key except
// ConfigVer gives an entry. A blank text leaves a segment that has its source_ini but no sections
// or entries.
Status parseMarketSecurityNameSegment(const SegmentSpec& spec, std::string text, MarketSecurityNameSegment& out) {
  out.tag = spec.tag;
  out.size = spec.size;
  QUOTE_TRY(budget::Text(out.tag.size() + out.size.size() + text.size()));
  out.source_ini = std::move(text);
  if (TrimSpace(out.source_ini).empty()) return {};
  // The file reads the text in place and gives it back at the end.
  auto file = ini::File::LoadTaking(std::move(out.source_ini));
  if (!file) return Error::Wrap("parse " + out.tag + " security names", file.error());
  size_t keys = 0;
  // Counts the keys of every section, including the default section and ConfigVer keys, so the
  // record draw and the taken vector can be larger than the entries built.
  for (const auto& s : file->Sections()) {
    QUOTE_TRY(budget::Step());
    keys += s->Keys().size();
  }
  // Every key becomes an entry: the segment's entries count toward the
  // reply's records before any is built.
  QUOTE_TRY(budget::Records(keys));
  out.entries = keptvectors::Take<MarketSecurityNameEntry>(keys);
  budget::Local draw;
  for (const auto& s : file->Sections()) {
    QUOTE_TRY(draw.Step());
    if (s->Name() == ini::kDefaultSection) continue;
    MarketSecurityNameSection section{s->Name(), marketFromSecurityNameSection(s->Name()), {}};
    if (const ini::Key* k = s->Find("ConfigVer")) section.config_version = TrimSpace(k->value);
    QUOTE_TRY(draw.Text(section.name.size() + section.market.size() + section.config_version.size()));
    // Every entry holds the section's name and market and the segment's tag
    // and size besides its own key and value: each copy counts.
    const uint64_t shared = s->Name().size() + section.market.size() + out.tag.size() + out.size.size();
    for (const ini::Key& k : s->Keys()) {
      QUOTE_TRY(draw.StepBytes(k.name.size()));
      // ConfigVer, in any case, is the section's config_version and never an entry.
      if (ToLowerASCII(k.name) == "configver") continue;
      const std::string_view name = marketSecurityNameEntryName(s->Name(), k.value);
      QUOTE_TRY(draw.Text(shared + k.name.size() + name.size() + k.value.size()));
      MarketSecurityNameEntry& e = out.entries.emplace_back();
      e.security = Security{std::string(k.name), Market(section.market)};
      // Sized without zero fill, then filled by the copy; the copy is skipped for an empty name.
      ResizeForOverwrite(e.name, name.size());
      if (!name.empty()) std::memcpy(e.name.data(), name.data(), name.size());
      e.section = s->Name();
      e.tag = out.tag;
      e.size = out.size;
      e.source_value = k.value;
      // An empty value marks the entry deleted.
      e.deleted = k.value.empty();
    }
    out.sections.push_back(std::move(section));
  }
  // Gives the text back to source_ini, which was moved into the file at load.
  out.source_ini = std::move(*file).TakeText();
  return {};
}

// Request text fields are joined with '&', so a version holding '&' or NUL is refused before
// encoding; the other reserved bytes are escaped instead.
Status checkVersionText(std::string_view path, std::string_view v) {
  if (v.find_first_of(std::string_view("&\0", 2)) != std::string_view::npos) {
    return Error::New(std::string(path) + " must not contain & or NUL");
  }
  return {};
}

// Writes the key and the item at that position only when the position is set; at must be below
// items.size().
void writeSegmentAt(JsonWriter& w, std::string_view key, const MarketSecurityNamesResult& r,
                    const std::optional<size_t>& at) {
  if (!at) return;
  w.Key(key);
  r.items[*at].Write(w);
}

}  // namespace

void MarketSecurityNameSection::Write(JsonWriter& w) const { writeRecord(w, *this, kSectionJson); }
void MarketSecurityNameEntry::Write(JsonWriter& w) const { writeRecord(w, *this, kEntryJson); }
void MarketSecurityNameSegment::Write(JsonWriter& w) const { writeRecord(w, *this, kSegmentJson); }

void MarketSecurityNamesResult::Write(JsonWriter& w) const {
  // Every tagged segment is written twice; one reservation for the lot saves
  // the copies of a growing buffer on tables of tens of thousands of names.
  size_t estimate = source_header_text.size() + 64;
  // Example: a segment of 10000 INI bytes and 100 entries adds 2 * (12500 + 17600 + 64) = 60328
  // bytes to the estimate.
  for (const auto& item : items) estimate += 2 * (item.source_ini.size() * 5 / 4 + item.entries.size() * 176 + 64);
  w.Reserve(w.size() + estimate);
  w.BeginObject();
  w.Key("source_header_text");
  w.String(source_header_text);
  writeSegmentAt(w, "realtime", *this, realtime);
  writeSegmentAt(w, "history", *this, history);
  writeSegmentAt(w, "base", *this, base);
  // The items key is left out when no segment was read.
  if (!items.empty()) {
    w.Key("items");
    w.BeginArray();
    for (const auto& item : items) item.Write(w);
    w.EndArray();
  }
  w.EndObject();
}

void recycleResult(MarketSecurityNamesResult& r) {
  // Moves each segment's entries back to the kept pool, which leaves them moved-from in r; the
  // other fields of r stay as they are.
  for (MarketSecurityNameSegment& item : r.items) keptvectors::Give(std::move(item.entries));
}

// ---- request text ----

std::string encodeMarketSecurityNameClientVersion(std::string_view v) {
  // Each byte found in kFrom becomes '^' plus the letter at the same position in kTo, so '^'
  // itself becomes "^^" and the escape can be undone. Other bytes pass unchanged. Example: "1(a)"
  // gives "1^pa^P".
  constexpr std::string_view kFrom = "^=,\r\n-~()[];";
  constexpr std::string_view kTo = "^ecrnstpPbBa";
  std::string out;
  out.reserve(v.size() + 8);
  for (char c : v) {
    size_t at = kFrom.find(c);
    if (at == std::string_view::npos) {
      out.push_back(c);
    } else {
      out.push_back('^');
      out.push_back(kTo[at]);
    }
  }
  return out;
}

// Requires a non-empty trimmed market and checks it and the three versions. The versions are
// joined with ';' before escaping, so the joining ';' become "^a" too. Example: versions "1", ""
// and "3" give stocknamever 1^a^a3.
Result<std::string> buildMarketSecurityNamesReq(const MarketSecurityNamesRequest& req) {
  std::string_view market = TrimSpace(req.market.String());
  if (market.empty()) return Error::New("market is required");
  QUOTE_TRY(protocol::checkRequestTextValue("market", market));
  QUOTE_TRY(checkVersionText("realtime_version_ini", req.realtime_version_ini));
  QUOTE_TRY(checkVersionText("history_version_ini", req.history_version_ini));
  QUOTE_TRY(checkVersionText("base_version_ini", req.base_version_ini));
  std::string versions = encodeMarketSecurityNameClientVersion(req.realtime_version_ini + ";" +
                                                               req.history_version_ini + ";" + req.base_version_ini);
  return protocol::buildRequestText({{"id", 241}, {"instance", 241}, {"market", market}, {"stocknamever", versions}});
}

// ---- payload ----

Result<MarketSecurityNamesResult> parseMarketSecurityNamesPayload(Bytes p) {
  const size_t n = p.size();
  if (n < 4) return Error::New("market security names payload too short");
  const uint64_t total = LoadLE<uint32_t>(p.data());
  if (total == 0) return Error::New("market security names payload has invalid total length 0");
  // The total counts either the whole payload or the bytes after itself.
  uint64_t end = total;
  // Example with a 100-byte payload: total 100 or 96 gives end 100, total 50 gives end 54 and
  // ignores the rest, and total 200 fails below.
  if (total != n && total + 4 <= n) end = total + 4;
  if (end > n) {
    return Error::New("market security names total length " + std::to_string(total) + " exceeds payload length " +
                      std::to_string(n));
  }
  std::string_view body = AsText(p.first(end));
  // The header runs from byte 4 to the first NUL after it; a body of 4 bytes or less has no
  // header.
  size_t nul = end > 4 ? body.find('\0', 4) : std::string_view::npos;
  if (nul == std::string_view::npos) return Error::New("market security names header terminator missing");

  MarketSecurityNamesResult out;
  auto header = codec::DecodeGBKToUTF8Transform(AsBytes(body.substr(4, nul - 4)));
  if (!header) return Error::Wrap("decode market security names header", header.error());
  QUOTE_TRY(budget::Text(header->size()));
  out.source_header_text = std::move(*header);
  std::array<std::string, kSegmentCount> texts;
  size_t pos = nul + 1;
  // All three segments must be present and must decode even when upnametype names fewer of them;
  // bytes after the third are ignored.
  for (size_t i = 0; i < kSegmentCount; ++i) {
    if (end - pos < 4) return Error::New("market security names segment " + std::to_string(i) + " length missing");
    const uint64_t len = LoadLE<uint32_t>(p.data() + pos);
    pos += 4;
    if (len > end - pos) {
      return Error::New("market security names segment " + std::to_string(i) + " length " + std::to_string(len) +
                        " exceeds payload");
    }
    auto text = codec::DecodeGBKToUTF8Transform(AsBytes(body.substr(pos, len)));
    if (!text) return Error::Wrap("decode market security names segment " + std::to_string(i), text.error());
    texts[i] = std::move(*text);
    pos += len;
  }

  // The header is read only after every segment has decoded, so a bad segment fails before the
  // header is checked.
  QUOTE_ASSIGN_OR_RETURN(auto headerKeys, parseMarketSecurityNamesHeader(out.source_header_text));
  QUOTE_ASSIGN_OR_RETURN(std::vector<SegmentSpec> specs, parseMarketSecurityNameSegmentSpecs(headerKeys));
  out.items.resize(specs.size());
  for (size_t i = 0; i < specs.size(); ++i) {
    // Each position of upnametype names its own segment, so a text is used once.
    const uint64_t before = budget::Current().text;
    QUOTE_TRY(parseMarketSecurityNameSegment(specs[i], std::move(texts[specs[i].index]), out.items[i]));
    // Every segment has a tag, and the answer writes a tagged segment twice
    // (under its tag and among the items): its text counts twice.
    QUOTE_TRY(budget::Text(budget::Current().text - before));
    // When a tag repeats, the later position replaces the earlier one.
    if (specs[i].tag == kTagReal) out.realtime = i;
    if (specs[i].tag == kTagHistory) out.history = i;
    if (specs[i].tag == kTagBase) out.base = i;
  }
  return out;
}

// ---- method ----

Result<MarketSecurityNamesResult> getMarketSecurityNames(const Context& ctx, const MarketSecurityNamesRequest& req,
                                                         const HxFileQuery& query) {
  // Sends the built text and reads the reply's extension as bytes; it fails when the extension is
  // not a byte list or is empty.
  QUOTE_ASSIGN_OR_RETURN(std::string text, buildMarketSecurityNamesReq(req));
  QUOTE_ASSIGN_OR_RETURN(marketwire::HxFile hx, query(ctx, text));
  const auto* payload = hx.extension.GetIf<ByteList>();
  if (payload == nullptr || payload->empty()) return Error::New("market security names payload missing");
  return parseMarketSecurityNamesPayload(Bytes(payload->data(), payload->size()));
}

Result<MarketSecurityNamesResult> Client::GetMarketSecurityNames(const Context& ctx,
                                                                 const MarketSecurityNamesRequest& req) {
  // Runs the method over the client's HxFile road.
  return getMarketSecurityNames(ctx, req, hxFileRoad());
}

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, MarketSecurityNamesRequest& out) {
  // Reads the market and the three version fields by the names listed in
  // kMarketSecurityNamesRequestFields.
  return DecodeObject(v, out, kMarketSecurityNamesRequestFields);
}
}  // namespace quote::json
