/*
 * Reads the call-auction quotes of one market index for its opening or closing phase from a data
 * file the server keeps. buildMarketIndexAuctionReq checks the index and phase and builds a query
 * text that names the file's path. listIndexCallAuctionQuotes runs that text through the given
 * HxFileQuery, and parseMarketIndexAuctionHxFile reads the reply either from field rows or, when
 * there are none, from JSON text in the file's extension. Each quote then takes the request's
 * index and phase. The flexible value readers accept numbers or numeric text, so both reply shapes
 * share them.
 */
#include "quote/reference/index_auction.h"

#include <array>

#include "internal/codec/gbk.h"
#include "internal/protocol/request_text.h"
#include "internal/support/budget.h"
#include "internal/support/float_text.h"
#include "internal/support/json_out.h"
#include "internal/support/strquote.h"
#include "internal/support/text.h"
#include "quote/core/client.h"
#include "quote/decode/field_values.h"
#include "quote/model/security.h"
#include "quote/reference/reference_text.h"

namespace quote {
namespace {

// ---- request and result records ----

constexpr auto kAuctionIndexFields = std::to_array<json::Field<AuctionIndex>>({
    json::F<&AuctionIndex::security>("security"),
    json::F<&AuctionIndex::name>("name"),
});

constexpr auto kRequestFields = std::to_array<json::Field<IndexCallAuctionQuotesRequest>>({
    json::F<&IndexCallAuctionQuotesRequest::index>("index"),
    json::F<&IndexCallAuctionQuotesRequest::phase>("phase"),
});

constexpr auto kAuctionIndexJson = std::to_array<JsonOut<AuctionIndex>>({
    Out<&AuctionIndex::security>("security"),
    Out<&AuctionIndex::name>("name", kOmitEmpty),
});

constexpr auto kQuoteJson = std::to_array<JsonOut<IndexCallAuctionQuote>>({
    Out<&IndexCallAuctionQuote::index>("index"),
    Out<&IndexCallAuctionQuote::phase>("phase"),
    Out<&IndexCallAuctionQuote::time>("time"),
    Out<&IndexCallAuctionQuote::price>("price"),
    Out<&IndexCallAuctionQuote::volume>("volume"),
    Out<&IndexCallAuctionQuote::lead_price>("lead_price"),
});

// ---- reply reading ----

// A caller's text inside the data-file path: a / or \ would give it path
// segments of its own, and a separator of the request text would add fields.
// Dots need no check: the code sits inside the file name and the market's
// directory is its first three characters (at least three are required), so
// neither can form a whole "." or ".." segment.
Status checkPathValue(std::string_view path, std::string_view v) {
  // The set is built with an explicit length of 7, so its trailing NUL is one of the searched
  // characters; a plain literal would end before it.
  if (v.find_first_of(std::string_view("/\\&=\r\n\0", 7)) != std::string_view::npos) {
    return Error::New(std::string(path) + " must not contain /, \\, &, =, CR, LF or NUL");
  }
  return {};
}

// Plain text is only space-trimmed. A byte list first loses its packet head, length prefix and
// control characters. It is then used as is when it is valid UTF-8, and otherwise read as GBK and
// control-trimmed again. Any other value type fails.
Result<std::string> marketIndexAuctionExtText(const Value& ext) {
  if (const auto* text = ext.GetIf<std::string>()) return std::string(TrimSpace(*text));
  const auto* bytes = ext.GetIf<ByteList>();
  if (bytes == nullptr) return Error::New("unsupported market index auction response data");
  std::string_view raw = trimControl(AsText(stripLengthPrefix(stripTextPacketHead(Bytes(bytes->data(), bytes->size())))));
  if (ValidUTF8(raw)) return std::string(raw);
  QUOTE_ASSIGN_OR_RETURN(std::string utf8, codec::DecodeGBKToUTF8Transform(AsBytes(raw)));
  return std::string(trimControl(utf8));
}

using JsonRow = std::vector<json::Member>;

Result<IndexCallAuctionQuote> parseMarketIndexAuctionJSONRow(const JsonRow& row) {
  // Takes the first member with the name, so a repeated key keeps its first value. A missing key
  // gives an absent Value, which the readers report as a missing value under the key's name.
  auto member = [&row](std::string_view name) -> Result<Value> {
    for (const json::Member& m : row) {
      if (m.name == name) return json::ScalarValue(m.value);
    }
    return Value();
  };
  IndexCallAuctionQuote q;
  auto readInt = [&](std::string_view name, int64_t& out) -> Status {
    auto v = member(name);
    if (!v) return Error::Wrap(name, v.error());
    auto n = requiredFlexibleInt64(*v);
    if (!n) return Error::Wrap(name, n.error());
    out = *n;
    return {};
  };
  auto readFloat = [&](std::string_view name, double& out) -> Status {
    auto v = member(name);
    if (!v) return Error::Wrap(name, v.error());
    auto f = requiredFlexibleFloat64(*v);
    if (!f) return Error::Wrap(name, f.error());
    out = *f;
    return {};
  };
  // All four keys are required, in exact case; a row that came from a null array element has no
  // members and fails at markettime.
  QUOTE_TRY(readInt("markettime", q.time));
  QUOTE_TRY(readFloat("newprice", q.price));
  QUOTE_TRY(readFloat("volume", q.volume));
  QUOTE_TRY(readFloat("leadprice", q.lead_price));
  return q;
}

// Every member must be an array of objects (null standing for none).
Result<std::vector<IndexCallAuctionQuote>> parseMarketIndexAuctionJSON(std::string_view text, std::string_view phase) {
  QUOTE_ASSIGN_OR_RETURN(json::RawValue doc, json::ParseReply(text));
  if (doc.kind != json::Kind::kObject) return Error::New("invalid JSON: auction reply is not an object");
  QUOTE_ASSIGN_OR_RETURN(std::vector<json::Member> members, json::Members(doc));
  struct AuctionArray {
    bool present = false;
    std::vector<JsonRow> rows;
  };
  // Only Auction and CloseAuction are kept, and a repeated key keeps its last value, yet every
  // other member is still checked for shape. A null member counts as present with no rows.
  AuctionArray opening, closing;
  for (const json::Member& m : members) {
    QUOTE_TRY(budget::Step());
    AuctionArray parsed{true, {}};
    if (m.value.kind != json::Kind::kNull) {
      if (m.value.kind != json::Kind::kArray) {
        return Error::New("invalid JSON: member " + QuoteText(m.name) + " is not an array of objects");
      }
      QUOTE_ASSIGN_OR_RETURN(std::vector<json::RawValue> elems, json::Elements(m.value));
      for (const json::RawValue& e : elems) {
        QUOTE_TRY(budget::Step());
        // A null element keeps its place as an empty row, which fails only if its array is the one
        // read.
        if (e.kind == json::Kind::kNull) {
          parsed.rows.emplace_back();
          continue;
        }
        if (e.kind != json::Kind::kObject) {
          return Error::New("invalid JSON: member " + QuoteText(m.name) + " is not an array of objects");
        }
        QUOTE_ASSIGN_OR_RETURN(JsonRow row, json::Members(e));
        parsed.rows.push_back(std::move(row));
      }
    }
    if (m.name == "Auction") opening = std::move(parsed);
    if (m.name == "CloseAuction") closing = std::move(parsed);
  }
  // The closing phase reads CloseAuction and any other phase reads Auction. When that array is
  // absent or empty the other one is taken, and only the other's absence fails. Example: the
  // opening phase with Auction [] and no CloseAuction fails as missing, while Auction [] with
  // CloseAuction [] gives an empty list.
  AuctionArray* taken = phase == kIndexCallAuctionClosing ? &closing : &opening;
  if (!taken->present || taken->rows.empty()) taken = taken == &closing ? &opening : &closing;
  if (!taken->present) return Error::New("market index auction JSON missing Auction/CloseAuction");
  std::vector<IndexCallAuctionQuote> out;
  out.reserve(taken->rows.size());
  for (size_t i = 0; i < taken->rows.size(); ++i) {
    QUOTE_TRY(budget::Step());
    auto q = parseMarketIndexAuctionJSONRow(taken->rows[i]);
    if (!q) return Error::Wrap("parse market index auction row " + std::to_string(i), q.error());
    out.push_back(std::move(*q));
  }
  return out;
}

// Field ids 1, 10 and 49 are required for time, price and volume. Id 40, the lead price, is
// optional; when it is absent, lead_price keeps its default.
Result<std::vector<IndexCallAuctionQuote>> parseMarketIndexAuctionRows(const std::vector<FieldRow>& rows) {
  std::vector<IndexCallAuctionQuote> out;
  out.reserve(rows.size());
  auto field = [](const FieldRow& row, uint32_t id) -> const Value& {
    static const Value kAbsent;
    auto it = row.find(id);
    return it == row.end() ? kAbsent : it->second;
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    QUOTE_TRY(budget::Step());
    const std::string row = "row " + std::to_string(i);
    // The quote is appended before its fields are checked, but any failure discards the whole
    // list, so no partly filled quote is returned.
    IndexCallAuctionQuote& q = out.emplace_back();
    auto time = requiredFlexibleInt64(field(rows[i], 1));
    if (!time) return Error::Wrap(row + " time", time.error());
    auto price = requiredFlexibleFloat64(field(rows[i], 10));
    if (!price) return Error::Wrap(row + " price", price.error());
    auto volume = requiredFlexibleFloat64(field(rows[i], 49));
    if (!volume) return Error::Wrap(row + " volume", volume.error());
    const Value& lead = field(rows[i], 40);
    if (!lead.IsAbsent()) {
      auto l = requiredFlexibleFloat64(lead);
      if (!l) return Error::Wrap(row + " lead price", l.error());
      q.lead_price = *l;
    }
    q.time = *time;
    q.price = *price;
    q.volume = *volume;
  }
  return out;
}

}  // namespace

void AuctionIndex::Write(JsonWriter& w) const { writeRecord(w, *this, kAuctionIndexJson); }
void IndexCallAuctionQuote::Write(JsonWriter& w) const { writeRecord(w, *this, kQuoteJson); }

// ---- value readers ----

Result<int64_t> requiredFlexibleInt64(const Value& v) {
  // Floating values go through integralFloat64ToInt64, with float widened first. Text is
  // space-trimmed and parsed as decimal text, and every other type is left to asInt64.
  if (v.IsAbsent()) return Error::New("missing value");
  if (const auto* f = v.GetIf<double>()) return integralFloat64ToInt64(*f);
  if (const auto* f = v.GetIf<float>()) return integralFloat64ToInt64(*f);
  if (const auto* s = v.GetIf<std::string>()) return parseDecimalText(TrimSpace(*s));
  return asInt64(v);
}

Result<double> requiredFlexibleFloat64(const Value& v) {
  // Text is space-trimmed and parsed with ParseFloatText; every other type goes to asFloat64.
  if (v.IsAbsent()) return Error::New("missing value");
  if (const auto* s = v.GetIf<std::string>()) return ParseFloatText(TrimSpace(*s));
  return asFloat64(v);
}

// ---- request text ----

Result<std::string> buildMarketIndexAuctionReq(const IndexCallAuctionQuotesRequest& req) {
  // All checks and the path use the normalized market and code. Example: market ABCD with code
  // 000001 gives /quote/auction/ABC/ABCD_000001.dat for opening and
  // /quote/auction/ABC/ABCD_CLOSE_000001.dat for closing.
  auto normalized = normalizedSecurity(req.index.security);
  if (!normalized) return Error::Wrap("index", normalized.error());
  const std::string& market = normalized->market.String();
  const std::string& code = normalized->code;
  // The directory segment is the market's first three characters, so a shorter market is rejected
  // before any slicing.
  if (market.size() < 3) return Error::New("market " + QuoteText(market) + " is too short for auction url");
  if (req.phase != kIndexCallAuctionClosing && req.phase != kIndexCallAuctionOpening) {
    return Error::New("phase must be " + QuoteText(kIndexCallAuctionOpening) + " or " +
                      QuoteText(kIndexCallAuctionClosing));
  }
  // Path checks run after the phase check, so a bad phase is reported first. The market enters the
  // request text twice, as its own field and inside url, and both copies are covered by this one
  // check.
  QUOTE_TRY(checkPathValue("index.security.market", market));
  QUOTE_TRY(checkPathValue("index.security.code", code));
  std::string path = "/quote/auction/" + market.substr(0, 3) + "/" + market +
                     (req.phase == kIndexCallAuctionClosing ? "_CLOSE_" : "_") + code + ".dat";
  return protocol::buildV2QueryReq(242, 7, {{"market", market}, {"url", path}});
}

// ---- reply ----

Result<std::vector<IndexCallAuctionQuote>> parseMarketIndexAuctionHxFile(const IndexCallAuctionQuotesRequest& req,
                                                                        const marketwire::HxFile& hx) {
  std::vector<IndexCallAuctionQuote> out;
  // Field rows take precedence: the extension is read only when the reply has no rows, and a reply
  // with neither fails.
  if (!hx.rows.empty()) {
    QUOTE_ASSIGN_OR_RETURN(out, parseMarketIndexAuctionRows(hx.rows));
  } else if (!hx.extension.IsAbsent()) {
    QUOTE_ASSIGN_OR_RETURN(std::string text, marketIndexAuctionExtText(hx.extension));
    QUOTE_ASSIGN_OR_RETURN(out, parseMarketIndexAuctionJSON(text, req.phase));
  } else {
    return Error::New("market index auction response data missing");
  }
  // The request's index and phase go into every quote: each copy counts.
  const uint64_t requestText = req.index.security.code.size() + req.index.security.market.String().size() +
                               req.index.name.size() + req.phase.size();
  // Example: 10 quotes charge the request text 10 times, and an empty list charges nothing.
  for (IndexCallAuctionQuote& q : out) {
    QUOTE_TRY(budget::Text(requestText));
    q.index = req.index;
    q.phase = req.phase;
  }
  return out;
}

// ---- method ----

Result<PresentList<IndexCallAuctionQuote>> listIndexCallAuctionQuotes(const Context& ctx,
                                                                      const IndexCallAuctionQuotesRequest& req,
                                                                      const HxFileQuery& query) {
  // A build failure returns before query is called, so nothing is sent.
  QUOTE_ASSIGN_OR_RETURN(std::string text, buildMarketIndexAuctionReq(req));
  QUOTE_ASSIGN_OR_RETURN(marketwire::HxFile hx, query(ctx, text));
  QUOTE_ASSIGN_OR_RETURN(auto items, parseMarketIndexAuctionHxFile(req, hx));
  return items;
}

Result<PresentList<IndexCallAuctionQuote>> Client::ListIndexCallAuctionQuotes(const Context& ctx,
                                                                              const IndexCallAuctionQuotesRequest& req) {
  return listIndexCallAuctionQuotes(ctx, req, hxFileRoad());
}

}  // namespace quote

namespace quote::json {
// Each decoder reads only its listed keys. Phase is checked only when the request text is built,
// not here.
Status DecodeValue(const RawValue& v, AuctionIndex& out) { return DecodeObject(v, out, kAuctionIndexFields); }
Status DecodeValue(const RawValue& v, IndexCallAuctionQuotesRequest& out) {
  return DecodeObject(v, out, kRequestFields);
}
}  // namespace quote::json
