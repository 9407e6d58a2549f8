/*
 * Fetches and reads a market's INI file. getMarketMetadata builds the request text, sends it
 * through the given query and decodes the reply to UTF-8. It then cuts the text to start at the
 * first Market header and parses it into one MarketMetadataSection per named section, collecting
 * the root section's market keys as root_market_ids. The text passes from step to step by move and
 * ends as the result's source_text, with budget draws made for the steps, fields and text kept
 * along the way.
 */
#include "quote/reference/market_metadata.h"

#include <array>
#include <charconv>
#include <limits>

#include "internal/codec/gbk.h"
#include "internal/protocol/request_text.h"
#include "internal/support/budget.h"
#include "internal/support/ini.h"
#include "internal/support/json_out.h"
#include "internal/support/strquote.h"
#include "internal/support/text.h"
#include "quote/core/client.h"
#include "quote/decode/text_payload.h"
#include "quote/model/security.h"
#include "quote/reference/reference_text.h"

namespace quote {
namespace {

// ---- request and result records ----

constexpr auto kMarketMetadataRequestFields = std::to_array<json::Field<MarketMetadataRequest>>({
    json::F<&MarketMetadataRequest::market>("market"),
    json::F<&MarketMetadataRequest::version_flag>("version_flag"),
});

// Only the section name is always written; every other field is left out when empty.
constexpr auto kMarketMetadataSectionJson = std::to_array<JsonOut<MarketMetadataSection>>({
    Out<&MarketMetadataSection::name>("name"),
    Out<&MarketMetadataSection::market_id>("market_id", kOmitEmpty),
    Out<&MarketMetadataSection::sub_market_id>("sub_market_id", kOmitEmpty),
    Out<&MarketMetadataSection::full_name>("full_name", kOmitEmpty),
    Out<&MarketMetadataSection::short_name>("short_name", kOmitEmpty),
    Out<&MarketMetadataSection::type_name>("type_name", kOmitEmpty),
    Out<&MarketMetadataSection::time_version>("time_version", kOmitEmpty),
    Out<&MarketMetadataSection::stock_type_ids>("stock_type_ids", kOmitEmpty),
    Out<&MarketMetadataSection::volume_unit>("volume_unit", kOmitEmpty),
    Out<&MarketMetadataSection::price_decimal>("price_decimal", kOmitEmpty),
});

constexpr auto kMarketMetadataJson = std::to_array<JsonOut<MarketMetadata>>({
    Out<&MarketMetadata::market>("market", kOmitEmpty),
    Out<&MarketMetadata::version_flag>("version_flag", kOmitEmpty),
    Out<&MarketMetadata::root_market_ids>("root_market_ids", kOmitEmpty),
    Out<&MarketMetadata::sections>("sections", kOmitEmpty),
    Out<&MarketMetadata::source_text>("source_text"),
});

// ---- reply reading ----

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

std::string marketINIString(const ini::Section& s, std::string_view key) {
  const ini::Key* k = s.Find(key);
  // A missing key and a key with a blank value both read as empty text.
  return k == nullptr ? std::string() : std::string(TrimSpace(k->value));
}

// Empty or unparsable values read as 0 and a number beyond 64 bits as the
// nearest 64-bit limit: a file with one odd value still gives its sections.
int64_t marketINIInt(const ini::Section& s, std::string_view key) {
  std::string text = marketINIString(s, key);
  std::string_view digits = text;
  // from_chars takes no leading plus, so one is dropped here. "+12" reads as 12, while "+-3" keeps
  // its plus, fails to parse and reads as 0.
  if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') digits.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // Trailing text makes the value 0: "12px" stops the parse early and reads as 0, not 12. An empty
  // value passes this test and reads as 0 through the failed-parse branch below.
  if (end != digits.data() + digits.size()) return 0;
  if (ec == std::errc::result_out_of_range) {
    return digits.starts_with('-') ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return ec == std::errc() ? v : 0;
}

// Each piece of the list is a field of the reply, and text of its result.
Result<std::vector<std::string>> splitMarketINIList(std::string_view value, budget::Local& draw) {
  std::vector<std::string> out;
  size_t from = 0;
  // The loop runs while from is at most the size, so an empty value makes one empty piece and a
  // trailing ';' makes one more. Empty pieces are dropped, so "A; ;B;" gives A and B.
  while (from <= value.size()) {
    size_t semi = value.find(';', from);
    if (semi == std::string_view::npos) semi = value.size();
    // Every piece's bytes are drawn whether or not it is kept; only kept pieces draw a field and
    // text.
    QUOTE_TRY(draw.StepBytes(semi - from));
    std::string_view piece = TrimSpace(value.substr(from, semi - from));
    if (!piece.empty()) {
      QUOTE_TRY(draw.Fields(1));
      QUOTE_TRY(draw.Text(piece.size()));
      out.emplace_back(piece);
    }
    from = semi + 1;
  }
  return out;
}

Result<std::vector<std::string>> marketINIRootMarketIDs(const ini::Section& s, budget::Local& draw) {
  std::vector<std::string> out;
  for (const ini::Key& k : s.Keys()) {
    QUOTE_TRY(draw.StepBytes(k.name.size()));
    // Names are trimmed and case-folded, so "market", "Market2" and "MARKET_X" all match. Values
    // keep key order, and blank ones are skipped.
    if (!ToLowerASCII(TrimSpace(k.name)).starts_with("market")) continue;
    std::string_view v = TrimSpace(k.value);
    if (!v.empty()) {
      QUOTE_TRY(draw.Text(v.size()));
      out.emplace_back(v);
    }
  }
  return out;
}

Result<MarketMetadataSection> newMarketINISection(const ini::Section& s, budget::Local& draw) {
  MarketMetadataSection out;
  out.name = s.Name();
  // "Market_X_Y_Z" gives market_id X and sub_market_id Y, and "Market_X" gives X with no sub id.
  // The root section "Market" lacks the underscore and gets neither.
  if (out.name.size() >= 7 && out.name.starts_with("Market_")) {
    std::string_view rest = std::string_view(out.name).substr(7);
    size_t us = rest.find('_');
    out.market_id = std::string(rest.substr(0, us));
    if (us != std::string_view::npos) {
      rest.remove_prefix(us + 1);
      out.sub_market_id = std::string(rest.substr(0, rest.find('_')));
    }
  }
  out.full_name = marketINIString(s, "FullName");
  out.short_name = marketINIString(s, "ShortName");
  out.type_name = marketINIString(s, "TypeName");
  out.time_version = marketINIString(s, "TimeMaa");
  QUOTE_ASSIGN_OR_RETURN(out.stock_type_ids, splitMarketINIList(marketINIString(s, "StockType"), draw));
  out.volume_unit = marketINIInt(s, "VolumeUnit");
  out.price_decimal = marketINIInt(s, "PriceDecimal");
  // The strings are drawn only after the section is built, so a budget failure here drops the
  // whole section.
  QUOTE_TRY(draw.Text(out.name.size() + out.market_id.size() + out.sub_market_id.size() + out.full_name.size() +
                         out.short_name.size() + out.type_name.size() + out.time_version.size()));
  return out;
}

}  // namespace

void MarketMetadataSection::Write(JsonWriter& w) const { writeRecord(w, *this, kMarketMetadataSectionJson); }
void MarketMetadata::Write(JsonWriter& w) const { writeRecord(w, *this, kMarketMetadataJson); }

// ---- request text ----

Result<std::string> buildMarketINIReq(const MarketMetadataRequest& req) {
  // The market is trimmed before the check, so one made only of blanks is refused.
  std::string_view market = TrimSpace(req.market.String());
  if (market.empty()) return Error::New("market is required");
  return protocol::buildV2QueryReq(240, 7, {{"timemaa", req.version_flag}, {"market", market}});
}

// ---- reply ----

Result<std::string> decodeMarketINIText(Bytes b) {
  std::string_view raw = trimControl(AsText(stripLengthPrefix(stripTextPacketHead(b))));
  // An empty reply decodes to empty text without error; normalizeMarketINIText then refuses it.
  if (raw.empty()) return std::string();
  std::string text;
  // Text that is already valid UTF-8 is kept as is. Anything else is taken as GBK and trimmed of
  // control bytes again after decoding.
  if (ValidUTF8(raw)) {
    text.assign(raw);
  } else {
    QUOTE_ASSIGN_OR_RETURN(std::string utf8, codec::DecodeGBKToUTF8Transform(AsBytes(raw)));
    text.assign(trimControl(utf8));
  }
  if (std::string_view(text).starts_with(kBOM)) text.erase(0, kBOM.size());
  return text;
}

Result<std::string> normalizeMarketINIText(std::string text) {
  std::string_view kept = text;
  if (kept.starts_with(kBOM)) kept.remove_prefix(kBOM.size());
  kept = TrimSpace(kept);
  // npos is the largest size_t, so min picks whichever header comes first and gives npos only when
  // neither occurs. For example, "x\n[Market_1]" is cut to start at "[Market_1]".
  size_t at = std::min(kept.find("[Market]"), kept.find("[Market_"));
  if (at != std::string_view::npos && at > 0) kept = TrimSpace(kept.substr(at));
  if (kept.empty()) return Error::New("market ini text is empty");
  // Cut in place: the reply's text stays its one copy.
  const auto from = static_cast<size_t>(kept.data() - text.data());
  text.resize(from + kept.size());
  text.erase(0, from);
  return text;
}

Result<MarketMetadata> parseMarketINIText(std::string normalized) {
  // The size is read before normalized is handed to the file, since it is not used after that.
  const size_t size = normalized.size();
  // The file takes the text, and gives it back as the source text.
  QUOTE_ASSIGN_OR_RETURN(ini::File file,
                         ini::File::LoadTaking(std::move(normalized), ini::Options{.inline_comments = false}));
  MarketMetadata out;
  budget::Local draw;
  for (const auto& s : file.Sections()) {
    QUOTE_TRY(draw.Step());
    // The unnamed default section is skipped; every other section, "Market" included, becomes a
    // section record.
    if (s->Name() == ini::kDefaultSection) continue;
    QUOTE_ASSIGN_OR_RETURN(MarketMetadataSection section, newMarketINISection(*s, draw));
    if (s->Name() == "Market") {
      QUOTE_ASSIGN_OR_RETURN(out.root_market_ids, marketINIRootMarketIDs(*s, draw));
    }
    out.sections.push_back(std::move(section));
  }
  // The whole text is drawn once, as it is kept once in source_text.
  QUOTE_TRY(budget::Text(size));
  out.source_text = std::move(file).TakeText();
  return out;
}

// ---- method ----

Result<MarketMetadata> getMarketMetadata(const Context& ctx, const MarketMetadataRequest& req,
                                         const HxFileQuery& query) {
  QUOTE_ASSIGN_OR_RETURN(std::string text, buildMarketINIReq(req));
  // payload is declared outside the block so it outlives the reply, which is released at the
  // block's end.
  std::string payload;
  {
    // The reply goes once its text is decoded: from here on the text is
    // held once, cut in place, read by the INI file and kept as the source.
    QUOTE_ASSIGN_OR_RETURN(marketwire::HxFile hx, query(ctx, text));
    QUOTE_ASSIGN_OR_RETURN(payload, hxFileTextResponseDataWithDecoder(&hx, "market ini", decodeMarketINIText));
  }
  QUOTE_ASSIGN_OR_RETURN(std::string normalized, normalizeMarketINIText(std::move(payload)));
  QUOTE_ASSIGN_OR_RETURN(MarketMetadata out, parseMarketINIText(std::move(normalized)));
  // The request's market goes into the result too.
  QUOTE_TRY(budget::Text(TrimSpace(req.market.String()).size()));
  out.market = std::string(TrimSpace(req.market.String()));
  out.version_flag = req.version_flag;
  return out;
}

Result<MarketMetadata> Client::GetMarketMetadata(const Context& ctx, const MarketMetadataRequest& req) {
  return getMarketMetadata(ctx, req, hxFileRoad());
}

}  // namespace quote

namespace quote::json {
// Fills market and version_flag from the JSON fields of the same names.
Status DecodeValue(const RawValue& v, MarketMetadataRequest& out) {
  return DecodeObject(v, out, kMarketMetadataRequestFields);
}
}  // namespace quote::json
