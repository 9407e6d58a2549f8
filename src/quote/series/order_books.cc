/*
 * Fetches five-level order books for a list of securities. The securities are grouped by market,
 * and each group gets one request (id 200) for the twenty bid and ask price and volume fields.
 * OrderBook5LevelsDecoder compiles per-layout field metadata with compileRangeBookMeta on the
 * first page and whenever the layout changes, then reads each row's levels with decodeBookLevels
 * into OrderBookSnapshots. listFixedDepthOrderBooks turns a group's snapshots into
 * SecurityOrderBooks, splitting full codes. listSecurityOrderBooks concatenates the groups, in
 * group order, under one merged budget scope.
 */
#include "quote/series/order_books.h"

#include "internal/protocol/request_text.h"
#include "internal/support/budget.h"
#include "internal/support/json_out.h"
#include "quote/core/road.h"

namespace quote {
namespace {

constexpr int64_t kOrderBookReqID = 200;
constexpr int kOrderBookInstanceDigits = 7;
constexpr int kBookLevels = 5;
constexpr std::string_view kBookDepth = "5";
// Must name exactly the ids in the four level tables below; the decoder requires every one of them
// on each page.
constexpr std::string_view kOrderBookDataType = "24,25,26,27,28,29,150,151,154,155,30,31,32,33,34,35,152,153,156,157";

// Index i is level i+1: for example kBidPriceIDs[3] = 150 is the fourth bid price, and
// kBidVolumeIDs[3] = 151 is its volume.
constexpr uint32_t kBidPriceIDs[kBookLevels] = {24, 26, 28, 150, 154};
constexpr uint32_t kBidVolumeIDs[kBookLevels] = {25, 27, 29, 151, 155};
constexpr uint32_t kAskPriceIDs[kBookLevels] = {30, 32, 34, 152, 156};
constexpr uint32_t kAskVolumeIDs[kBookLevels] = {31, 33, 35, 153, 157};
constexpr BookLevelIDs kFiveLevelIDs{kBidPriceIDs, kBidVolumeIDs, kAskPriceIDs, kAskVolumeIDs};

// Reads every level of one row into bids and asks (reusing their storage).
Status decodeBookLevels(const marketwire::HxPage& page, int64_t row, const RangeBookFieldMeta& meta,
                        const BookLevelIDs& ids, std::vector<BookLevel>& bids, std::vector<BookLevel>& asks) {
  // The level count comes from the compiled meta, not from kBookLevels, so it follows whatever
  // compileRangeBookMeta accepted.
  const auto n = static_cast<size_t>(meta.levels);
  bids.resize(n);
  asks.resize(n);
  for (size_t i = 0; i < n; ++i) {
    // The first read that fails returns at once, leaving later levels of this row unread and
    // failing the page append.
    QUOTE_TRY(readNumberField(page, row, meta.bid_price[i], ids.bid_price[i], bids[i].price));
    QUOTE_TRY(readNumberField(page, row, meta.bid_volume[i], ids.bid_volume[i], bids[i].volume));
    QUOTE_TRY(readNumberField(page, row, meta.ask_price[i], ids.ask_price[i], asks[i].price));
    QUOTE_TRY(readNumberField(page, row, meta.ask_volume[i], ids.ask_volume[i], asks[i].volume));
  }
  return {};
}

// One group's request: its snapshots, each given its security.
Result<std::vector<SecurityOrderBook>> listFixedDepthOrderBooks(const Context& ctx, const SecurityMarketGroup& group,
                                                                const RowsQuery<OrderBookSnapshot>& query) {
  QUOTE_ASSIGN_OR_RETURN(std::string text, buildOrderBookReq(group));
  OrderBook5LevelsDecoder decoder;
  QUOTE_TRY(query(ctx, text, decoder));
  std::vector<SecurityOrderBook> books;
  // Reserving one slot per snapshot means the push_back calls below never reallocate.
  books.reserve(decoder.Result().size());
  budget::Local draw;
  for (OrderBookSnapshot& snap : decoder.Result()) {
    // The code (counted as the row took it) is split here; the group's
    // market, when the code has none, and the depth are copied into the book.
    QUOTE_TRY(draw.StepBytes(snap.code.size()));
    // Counts the text that this book adds: the group's market and the depth string.
    QUOTE_TRY(draw.Text(group.market.String().size() + kBookDepth.size()));
    SplitCode split = splitFullSecurityCode(snap.code);
    // A full code supplies its own market; a plain code is moved out of the snapshot and takes the
    // group's market, so the decoder's rows are consumed here.
    Security security = split.full ? Security{std::move(split.code), Market(std::move(split.market))}
                                   : Security{std::move(snap.code), group.market};
    // Depth is always "5", whatever the request gave, since validation accepts only empty or "5".
    books.push_back({std::move(security), std::string(kBookDepth), std::move(snap.bids), std::move(snap.asks)});
  }
  return books;
}

}  // namespace

constexpr auto kBookLevelJson = std::to_array<JsonOut<BookLevel>>({
    Out<&BookLevel::price>("price"),
    Out<&BookLevel::volume>("volume"),
});
constexpr auto kSecurityOrderBookJson = std::to_array<JsonOut<SecurityOrderBook>>({
    Out<&SecurityOrderBook::security>("security"),
    Out<&SecurityOrderBook::depth>("depth"),
    Out<&SecurityOrderBook::bids>("bids"),
    Out<&SecurityOrderBook::asks>("asks"),
});

void BookLevel::Write(JsonWriter& w) const { writeRecord(w, *this, kBookLevelJson); }

void SecurityOrderBook::Write(JsonWriter& w) const { writeRecord(w, *this, kSecurityOrderBookJson); }

Status validateOrderBookDepth(std::string_view depth) {
  // An empty depth is taken as the default; any other value, for example "10", is refused.
  if (depth.empty() || depth == kBookDepth) return {};
  return Error::New(R"(depth must be "5"; Level-2 depth is not available)");
}

Result<std::string> buildOrderBookReq(const SecurityMarketGroup& group) {
  return protocol::buildV2QueryReq(
      kOrderBookReqID, kOrderBookInstanceDigits,
      {{"codelist", groupCodeList(group)}, {"market", group.market.String()}, {"datatype", kOrderBookDataType}});
}

Status compileRangeBookMeta(const marketwire::HxPage& page, RangeBookFieldMeta& meta, int levels,
                            const BookLevelIDs& ids) {
  // Refuses a negative count or one above kMaxBookLevels before any level index is used.
  if (levels < 0 || levels > kMaxBookLevels) return Error::New("order book levels exceed " + std::to_string(kMaxBookLevels));
  // Cleared first so that a failure part way through leaves the meta not ready, and the next page
  // compiles it again instead of using half-filled offsets.
  meta.ready = false;
  for (size_t i = 0; i < static_cast<size_t>(levels); ++i) {
    const FieldMetaRequest requests[] = {
        {ids.bid_price[i], &meta.bid_price[i]},
        {ids.bid_volume[i], &meta.bid_volume[i]},
        {ids.ask_price[i], &meta.ask_price[i]},
        {ids.ask_volume[i], &meta.ask_volume[i]},
    };
    // Resolves the four fields of level i from the page; its error stops compilation with ready
    // still false.
    QUOTE_TRY(requireFieldMetas(page, requests));
  }
  meta.levels = levels;
  // The layout id is kept so needsLayout can tell when a later page has another layout.
  meta.layout_id = page.LayoutID();
  meta.ready = true;
  return {};
}

Status OrderBook5LevelsDecoder::AppendHxPage(marketwire::HxPage& page) {
  // Compiles when the meta is not ready or the page's layout differs from the one it was compiled
  // for.
  if (needsLayout(meta_.ready, meta_.layout_id, page)) {
    QUOTE_TRY(compileRangeBookMeta(page, meta_, kBookLevels, kFiveLevelIDs));
  }
  const std::string& code = cachedCodeString(page, codeKey_, code_);
  return items_.appendPageRows(page, [&](int64_t row, OrderBookSnapshot& slot) -> Status {
    // Every row keeps a copy of the page's code.
    QUOTE_TRY(budget::Text(code.size()));
    slot.code = code;
    return decodeBookLevels(page, row, meta_, kFiveLevelIDs, slot.bids, slot.asks);
  });
}

Result<SecurityOrderBooks> listSecurityOrderBooks(const Context& ctx, const SecurityOrderBooksRequest& req,
                                                  const RowsQuery<OrderBookSnapshot>& query) {
  QUOTE_ASSIGN_OR_RETURN(std::vector<SecurityMarketGroup> groups, groupRequestSecurities(req.securities));
  // Grouping runs first, so a bad security is reported before a bad depth.
  QUOTE_TRY(validateOrderBookDepth(req.depth));
  // One request per market group, one result: the groups' replies count
  // together toward the limits of a reply.
  budget::MergedScope mergedReplies;
  std::vector<SecurityOrderBook> out;
  budget::Local draw;
  for (const SecurityMarketGroup& group : groups) {
    QUOTE_ASSIGN_OR_RETURN(std::vector<SecurityOrderBook> books, listFixedDepthOrderBooks(ctx, group, query));
    for (SecurityOrderBook& b : books) {
      // One budget step for each book moved into the result.
      QUOTE_TRY(draw.Step());
      out.push_back(std::move(b));
    }
  }
  // Books come group by group in group order and, within a group, in the order of the reply's
  // rows.
  return SecurityOrderBooks(std::move(out));
}

// ---- quote::Client ----

Result<SecurityOrderBooks> Client::ListSecurityOrderBooks(const Context& ctx, const SecurityOrderBooksRequest& req) {
  // No sink is passed, so the rows road only collects the snapshots.
  return listSecurityOrderBooks(ctx, req, rowsRoad<OrderBookSnapshot>());
}

}  // namespace quote

namespace quote::json {

// Maps the JSON members "securities" and "depth" onto the request through DecodeObject.
Status DecodeValue(const RawValue& v, SecurityOrderBooksRequest& out) {
  static constexpr std::array<Field<SecurityOrderBooksRequest>, 2> kFields = {
      F<&SecurityOrderBooksRequest::securities>("securities"),
      F<&SecurityOrderBooksRequest::depth>("depth"),
  };
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
