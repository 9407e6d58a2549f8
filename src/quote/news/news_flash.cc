/*
 * Fetches and reads the flash news lists of the news web host. buildNewsFlashItemsURL picks one of
 * three URL forms by the request's traversal, and listNewsFlashItems fetches that URL with
 * newsFlashHeaders and passes the body to parseFlashNewsResponse. The reply is first decoded into
 * loose records whose number-or-string members stay raw. Each list element is then decoded in turn
 * into one reused FlashNewsRawItem and copied into a NewsFlashItem by fillFlashNewsItem, which
 * merges securities and falls back between alternate member names. Loop steps and text made from
 * raw numbers are charged to the budget helpers. The Write members emit results through the
 * kNewsFlash*Json tables.
 */
#include "quote/news/news_flash.h"

#include <array>
#include <unordered_map>

#include "internal/support/budget.h"
#include "internal/support/endpoints.h"
#include "internal/support/json_writer.h"
#include "internal/support/kept_vectors.h"
#include "internal/support/strquote.h"
#include "internal/support/text.h"
#include "internal/support/url.h"
#include "quote/news/news_json.h"
#include "quote/news/news_write.h"
#include "quote/model/security.h"

namespace quote {
namespace {

using json::RawValue;

// ---- reply records: "any" members stay raw, text members must be strings ----

struct FlashSecurityEntry {
  // Only name is decoded as a string; code and market may arrive as numbers or strings, so they
  // stay raw until newsAnyString turns them into text in fillFlashNewsSecurities.
  std::string name;
  RawValue stock_code;
  RawValue stock_market;
};

// One entry of an item's tags or tagInfo list; both lists use this record, and appendFlashNewsTags
// reads either of them the same way.
struct FlashTagEntry {
  RawValue id;
  std::string name;
  RawValue score;
  RawValue type;
};

// One page-level filter entry; parseFlashNewsResponse copies each into a NewsFlashFilter, making
// text of id and bury.
struct FlashFilterEntry {
  RawValue id;
  std::string name;
  RawValue bury;
};

// A list member of a reply record that is decoded into the same storage item
// after item: a page of thousands of items then makes no small allocations
// for its items' short lists.
template <typename T>
struct ReusedList {
  // Cleared but never shrunk between items, so the capacity reached by one item carries over to
  // the next; the ReusedList decoder also clears it before filling.
  std::vector<T> items;
};

// One item of the list as the reply writes it. The page's items are decoded
// one after another into one of these (see clear()).
struct FlashNewsRawItem {
  // Several members are alternates: summary fills digest when digest is empty, createTime fills
  // ctime, updateTime fills rtime and tagInfo fills tags, while stock, stocks, field and fields
  // are all merged into one securities list.
  RawValue id, seq;
  std::string title, digest, summary, url, app_url, share_url;
  ReusedList<FlashSecurityEntry> stock, stocks, field, fields;
  RawValue type;
  std::string color, tag;
  ReusedList<FlashTagEntry> tags;
  RawValue ctime, rtime, create_time, update_time, source, pic_url;
  std::string short_, nature;
  RawValue import;
  ReusedList<FlashTagEntry> tag_info;
  std::vector<NewsFlashLocation> lbs;  // moved into the result item
  RawValue read_amount, share_amount;

  // Every member back to its empty value, storage kept.
  void clear() {
    // Raw members are reset by assigning a fresh RawValue, while strings and lists are cleared so
    // their storage stays. A member added to the struct must also be reset in one of these loops,
    // or a value from the previous element would reach an element that omits it.
    for (RawValue* v : {&id, &seq, &type, &ctime, &rtime, &create_time, &update_time, &source, &pic_url, &import,
                        &read_amount, &share_amount}) {
      *v = RawValue();
    }
    for (std::string* t : {&title, &digest, &summary, &url, &app_url, &share_url, &color, &tag, &short_, &nature}) {
      t->clear();
    }
    for (auto* l : {&stock, &stocks, &field, &fields}) l->items.clear();
    tags.items.clear();
    tag_info.items.clear();
    // lbs was moved into the previous result item; clear() puts the moved-from vector into a known
    // empty state before it is decoded into again.
    lbs.clear();
  }
};

struct FlashNewsData {
  // Left undecoded so parseFlashNewsResponse can walk its elements and reuse one FlashNewsRawItem
  // for all of them.
  RawValue list;  // FlashNewsRawItem elements, decoded one at a time
  // Decoded whole into its own vector, unlike list; filters are few per page.
  std::vector<FlashFilterEntry> filter;
  RawValue total;
};

// The top-level reply, where code/msg and status_code/status_msg are alternate spellings;
// parseFlashNewsResponse takes the first of each pair that gives non-empty text.
struct FlashNewsFlexibleResponse {
  RawValue code;
  std::string msg;
  RawValue status_code;
  std::string status_msg;
  RawValue time;
  FlashNewsData data;
};

}  // namespace

namespace json {
// Reply records of this file only (found by argument-dependent lookup).
template <typename R, size_t N>
Status replyObject(const RawValue& v, R& out, const std::array<Field<R>, N>& fields) {
  // Unknown members are ignored, so a reply carrying extra keys still decodes.
  return DecodeObject(v, out, fields, Unknown::kIgnore);
}
// Each list's entries are counted as records of the reply before any is
// decoded, as a list decoded into a vector of its own is.
template <typename T>
Status DecodeValue(const RawValue& v, ReusedList<T>& out) {
  // A null list leaves the target as it was; FlashNewsRawItem::clear() has already emptied it
  // before each element is decoded.
  if (v.IsNull()) return {};
  out.items.clear();
  // Any other non-array value fails the decode with ErrInvalidJSON, after the list was emptied.
  if (v.kind != Kind::kArray) return ErrInvalidJSON;
  QUOTE_ASSIGN_OR_RETURN(const size_t n, ListLength(v));
  // The whole entry count is charged through budget::Records before the first entry is built, so
  // the count is checked before any storage is added.
  QUOTE_TRY(budget::Records(n));
  return eachJsonElement(v, [&out](const RawValue& e) -> Status {
    // Each element is decoded straight into a new slot at the back; a failure ends the walk and
    // leaves the entries decoded so far in place.
    return DecodeValue(e, out.items.emplace_back());
  });
}
Status DecodeValue(const RawValue& v, FlashSecurityEntry& out) {
  static constexpr auto kFields = std::to_array<Field<FlashSecurityEntry>>(
      {F<&FlashSecurityEntry::name>("name"), F<&FlashSecurityEntry::stock_code>("stockCode"),
       F<&FlashSecurityEntry::stock_market>("stockMarket")});
  return replyObject(v, out, kFields);
}
Status DecodeValue(const RawValue& v, FlashTagEntry& out) {
  static constexpr auto kFields = std::to_array<Field<FlashTagEntry>>({
      F<&FlashTagEntry::id>("id"), F<&FlashTagEntry::name>("name"), F<&FlashTagEntry::score>("score"),
      F<&FlashTagEntry::type>("type")});
  return replyObject(v, out, kFields);
}
Status DecodeValue(const RawValue& v, FlashFilterEntry& out) {
  static constexpr auto kFields = std::to_array<Field<FlashFilterEntry>>({
      F<&FlashFilterEntry::id>("id"), F<&FlashFilterEntry::name>("name"), F<&FlashFilterEntry::bury>("bury")});
  return replyObject(v, out, kFields);
}
Status DecodeValue(const RawValue& v, NewsFlashLocation& out) {
  static constexpr auto kFields = std::to_array<Field<NewsFlashLocation>>({
      F<&NewsFlashLocation::province>("province"), F<&NewsFlashLocation::city>("city"),
      F<&NewsFlashLocation::area>("area"), F<&NewsFlashLocation::detail>("detail"),
      F<&NewsFlashLocation::level5>("level5")});
  return replyObject(v, out, kFields);
}
Status DecodeValue(const RawValue& v, FlashNewsRawItem& out) {
  using I = FlashNewsRawItem;
  // JSON keys are camelCase while members are snake_case; short_ carries a trailing underscore
  // because short is a C++ keyword. Each member listed here must also be reset in clear().
  static constexpr auto kFields = std::to_array<Field<I>>({F<&I::id>("id"),
                                                           F<&I::seq>("seq"),
                                                           F<&I::title>("title"),
                                                           F<&I::digest>("digest"),
                                                           F<&I::summary>("summary"),
                                                           F<&I::url>("url"),
                                                           F<&I::app_url>("appUrl"),
                                                           F<&I::share_url>("shareUrl"),
                                                           F<&I::stock>("stock"),
                                                           F<&I::stocks>("stocks"),
                                                           F<&I::field>("field"),
                                                           F<&I::fields>("fields"),
                                                           F<&I::type>("type"),
                                                           F<&I::color>("color"),
                                                           F<&I::tag>("tag"),
                                                           F<&I::tags>("tags"),
                                                           F<&I::ctime>("ctime"),
                                                           F<&I::rtime>("rtime"),
                                                           F<&I::create_time>("createTime"),
                                                           F<&I::update_time>("updateTime"),
                                                           F<&I::source>("source"),
                                                           F<&I::pic_url>("picUrl"),
                                                           F<&I::short_>("short"),
                                                           F<&I::nature>("nature"),
                                                           F<&I::import>("import"),
                                                           F<&I::tag_info>("tagInfo"),
                                                           F<&I::lbs>("lbs"),
                                                           F<&I::read_amount>("readAmount"),
                                                           F<&I::share_amount>("shareAmount")});
  return replyObject(v, out, kFields);
}
Status DecodeValue(const RawValue& v, FlashNewsData& out) {
  // list stays a RawValue here; its elements are decoded one at a time later.
  static constexpr auto kFields = std::to_array<Field<FlashNewsData>>({
      F<&FlashNewsData::list>("list"), F<&FlashNewsData::filter>("filter"), F<&FlashNewsData::total>("total")});
  return replyObject(v, out, kFields);
}
Status DecodeValue(const RawValue& v, FlashNewsFlexibleResponse& out) {
  using R = FlashNewsFlexibleResponse;
  static constexpr auto kFields = std::to_array<Field<R>>({
      F<&R::code>("code"), F<&R::msg>("msg"), F<&R::status_code>("status_code"),
      F<&R::status_msg>("status_msg"), F<&R::time>("time"), F<&R::data>("data")});
  return replyObject(v, out, kFields);
}
}  // namespace json

namespace {

// Returns an owned copy, so the result outlives the raw record it was read from.
std::string trimmed(std::string_view s) { return std::string(TrimSpace(s)); }

// The tags of one list, appended to `out`; the text their numbers make is
// added to `made`.
Status appendFlashNewsTags(const std::vector<FlashTagEntry>& entries, std::vector<NewsFlashTag>& out,
                           uint64_t& made) {
  // An empty list reserves and charges nothing, so the caller can try tags and then tagInfo at no
  // cost.
  if (entries.empty()) return {};
  out.reserve(entries.size());
  for (const FlashTagEntry& e : entries) {
    // One budget step per tag; id, score and type may be numbers, and the digits they make are
    // added to made so the caller charges the whole item once.
    QUOTE_TRY(budget::Step());
    out.push_back(
        {newsAnyString(e.id, made), trimmed(e.name), newsAnyString(e.score, made), newsAnyString(e.type, made)});
  }
  return {};
}

// The same security again: market and code alike but for ASCII letter case.
bool sameFlashSecurity(const Security& a, const Security& b) {
  // Folds only ASCII a-z to upper case; every other byte, multibyte text included, must match
  // exactly, and strings of different lengths never match.
  auto sameFolded = [](std::string_view x, std::string_view y) {
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
      if (up(x[i]) != up(y[i])) return false;
    }
    return true;
  };
  return sameFolded(a.market.String(), b.market.String()) && sameFolded(a.code, b.code);
}

// Up to this many entries an item's securities are merged by looking back
// over those kept so far (no map to build per item); a longer list gets a map.
constexpr size_t kLinearMergeEntries = 32;

// The item's securities of its four lists, merged, into `out` (empty).
Status fillFlashNewsSecurities(const FlashNewsRawItem& raw, std::vector<NewsFlashSecurity>& out) {
  // The lists are read in this order, so when the same security appears twice the entry from stock
  // wins over stocks, then field, then fields.
  const auto lists = {&raw.stock.items, &raw.stocks.items, &raw.field.items, &raw.fields.items};
  size_t entries = 0;
  for (const auto* list : lists) entries += list->size();
  // No entries at all: out stays empty and no map is built.
  if (entries == 0) return {};
  out.reserve(entries);
  std::unordered_map<std::string, size_t> seen;  // key -> index in out, for long lists
  // For example, 10 entries across the four lists use the backward scan, while 33 entries use the
  // seen map.
  const bool linear = entries <= kLinearMergeEntries;
  for (const auto* list : lists) {
    for (const FlashSecurityEntry& e : *list) {
      QUOTE_TRY(budget::Step());
      uint64_t made = 0;
      // made is per entry here and is charged only when the entry is kept; a dropped duplicate
      // charges nothing for its number text.
      std::string sourceMarket = newsAnyString(e.stock_market, made);
      Security s = normalizeFlashNewsSecurity(newsAnyString(e.stock_code, made), sourceMarket);
      // An entry whose normalised code is empty is dropped, so no security with a blank code
      // reaches the result.
      if (s.code.empty()) continue;
      // The entry is compared with those kept (at most kLinearMergeEntries of
      // them) or keyed once: steps by the bytes that touches.
      const size_t bytes = s.code.size() + s.market.String().size();
      // The backward scan charges the key length times the number kept: an 8-byte code plus market
      // checked against 5 kept entries charges 40 bytes, while the map charges only the key's own
      // 8.
      QUOTE_TRY(budget::StepBytes(linear ? bytes * out.size() : bytes));
      size_t found = out.size();
      if (linear) {
        for (size_t i = 0; i < out.size(); ++i) {
          if (sameFlashSecurity(out[i].security, s)) {
            found = i;
            break;
          }
        }
      } else {
        // The key is the upper-cased market, a NUL byte and the upper-cased code; the separator
        // keeps market AB with code C apart from market A with code BC.
        std::string key = ToUpperASCII(s.market.String());
        key.push_back('\0');
        key += ToUpperASCII(s.code);
        // emplace keeps the first index stored for a key, so a later equal key gets that index
        // back and the map is not changed.
        if (auto [it, added] = seen.emplace(std::move(key), out.size()); !added) found = it->second;
      }
      if (found < out.size()) {
        // A later duplicate only fills in the name when the kept entry had none; its other texts
        // are discarded.
        if (out[found].name.empty()) out[found].name = trimmed(e.name);
        continue;
      }
      // The market is kept twice: as the source wrote it and normalised; and
      // what numbers made of the code and market counts.
      QUOTE_TRY(budget::Text(s.market.String().size() + made));
      // sourceMarket is the market text as the entry gave it, before normalisation changed it.
      out.push_back({std::move(s), trimmed(e.name), std::move(sourceMarket)});
    }
  }
  return {};
}

// One result item, filled in place (the item is large: no moves of it). The
// members a reply may send as numbers count the text their layout makes
// (1e308 becomes 309 digits), all of an item's together once it is filled.
Status fillFlashNewsItem(FlashNewsRawItem& raw, NewsFlashItem& it) {
  // Number text from every raw member of this item accumulates in made and is charged once at the
  // end; the securities and tags charge their own parts as they go.
  uint64_t made = 0;
  it.id = newsAnyString(raw.id, made);
  it.seq = newsAnyString(raw.seq, made);
  it.title = trimmed(raw.title);
  it.digest = trimmed(raw.digest);
  // digest falls back to summary only when digest is empty after trimming.
  if (it.digest.empty()) it.digest = trimmed(raw.summary);
  it.url = trimmed(raw.url);
  it.app_url = trimmed(raw.app_url);
  it.share_url = trimmed(raw.share_url);
  QUOTE_TRY(fillFlashNewsSecurities(raw, it.securities));
  it.type = newsAnyString(raw.type, made);
  it.color = trimmed(raw.color);
  it.tag = trimmed(raw.tag);
  QUOTE_TRY(appendFlashNewsTags(raw.tags.items, it.tags, made));
  // tagInfo is read only when tags yielded no entries, so the two lists are never combined.
  if (it.tags.empty()) QUOTE_TRY(appendFlashNewsTags(raw.tag_info.items, it.tags, made));
  it.ctime = newsAnyString(raw.ctime, made);
  // createTime and updateTime stand in for ctime and rtime only when those give empty text.
  if (it.ctime.empty()) it.ctime = newsAnyString(raw.create_time, made);
  it.rtime = newsAnyString(raw.rtime, made);
  if (it.rtime.empty()) it.rtime = newsAnyString(raw.update_time, made);
  it.source = newsAnyString(raw.source, made);
  it.pic_url = newsAnyString(raw.pic_url, made);
  it.short_ = trimmed(raw.short_);
  it.nature = trimmed(raw.nature);
  it.import = newsAnyString(raw.import, made);
  // Moved rather than copied; the raw item's clear() resets the vector before the next element is
  // decoded into it.
  it.lbs = std::move(raw.lbs);
  it.read_amount = newsAnyString(raw.read_amount, made);
  it.share_amount = newsAnyString(raw.share_amount, made);
  return budget::Text(made);
}

// Whitespace-only text counts as not given.
bool given(std::string_view s) { return !TrimSpace(s).empty(); }

std::string flashEndpoint(std::string_view base, std::string_view name) {
  // For example, name "refresh" gives the base followed by /app/flash/flashnews/v1/refresh.
  return std::string(base) + "/app/flash/flashnews/v1" + "/" + std::string(name);
}

// A tag id of zero is sent as 21101; any other value, negative ones included, is sent as its
// decimal text.
std::string tagIDText(int64_t tagID) { return std::to_string(tagID == 0 ? 21101 : tagID); }

}  // namespace

Security normalizeFlashNewsSecurity(std::string_view codeIn, std::string_view marketIn) {
  std::string code(TrimSpace(codeIn));
  std::string market(TrimSpace(marketIn));
  // A code containing a colon is split there, and the part before it becomes the market only when
  // no market was given: code "17:600000" with an empty market gives market "17" and code
  // "600000".
  if (const size_t colon = code.find(':'); colon != std::string::npos) {
    if (market.empty()) market = code.substr(0, colon);
    code = code.substr(colon + 1);
  }
  // A market that parses as a decimal number is looked up as an old market id; an id missing from
  // the dictionary is kept as its digits.
  if (auto id = parseDecimalInt64(TrimSpace(market))) {
    if (const std::string* m = marketDictionary().FindCodeByOldID(*id)) market = *m;
  }
  SplitCode split = splitFullSecurityCode(code);
  // When the code carries its own market, the bare code replaces it, and that market is used only
  // if none is known by now.
  if (split.full) {
    code = split.code;
    if (TrimSpace(market).empty()) market = split.market;
  }
  // The code may come out empty here; fillFlashNewsSecurities drops such entries.
  return Security{trimmed(code), Market(ToUpperASCII(TrimSpace(market)))};
}

// The item vector is handed to keptvectors for reuse, so r.items must not be read after this call.
void recycleResult(NewsFlashItemsResult& r) { keptvectors::Give(std::move(r.items)); }

Result<NewsFlashItemsResult> parseFlashNewsResponse(std::string_view body) {
  auto v = json::ParseReply(body);
  if (!v) return v.error();
  FlashNewsFlexibleResponse raw;
  QUOTE_TRY(json::DecodeValue(*v, raw));
  NewsFlashItemsResult r;
  // The page's members a reply may send as numbers count the text they make.
  uint64_t made = 0;
  // code falls back to status_code and msg to status_msg when the first spelling gives empty text.
  r.code = newsAnyString(raw.code, made);
  if (r.code.empty()) r.code = newsAnyString(raw.status_code, made);
  r.msg = trimmed(raw.msg);
  if (r.msg.empty()) r.msg = trimmed(raw.status_msg);
  r.time = newsAnyString(raw.time, made);
  r.total = newsAnyString(raw.data.total, made);
  // The page-level texts are charged together before any item is read.
  QUOTE_TRY(budget::Text(made));
  // A null or missing list gives a result with no items rather than an error.
  if (!raw.data.list.IsNull()) {
    auto elems = json::Elements(raw.data.list);
    if (!elems) return elems.error();
    // The item vector is taken from keptvectors with room for every element, so emplace_back below
    // does not regrow it.
    r.items = keptvectors::Take<NewsFlashItem>(elems->size());
    // One raw item serves every element; clear() before each decode resets the members but keeps
    // their storage.
    FlashNewsRawItem item;
    for (const RawValue& e : *elems) {
      QUOTE_TRY(budget::Step());
      item.clear();
      QUOTE_TRY(json::DecodeValue(e, item));
      // The result item is created in place and filled there, so the large NewsFlashItem is never
      // moved; any failure returns the error and discards r.
      QUOTE_TRY(fillFlashNewsItem(item, r.items.emplace_back()));
    }
    // The element vector goes back for reuse only after every element was read; an early error
    // return skips this.
    keptvectors::Give(std::move(*elems));
  }
  // made is reset for each filter, so each filter charges only its own number text.
  for (const FlashFilterEntry& f : raw.data.filter) {
    QUOTE_TRY(budget::Step());
    made = 0;
    r.filters.push_back({newsAnyString(f.id, made), trimmed(f.name), newsAnyString(f.bury, made)});
    QUOTE_TRY(budget::Text(made));
  }
  return r;
}

Result<NewsFlashURL> buildNewsFlashItemsURL(std::string_view base, const NewsFlashItemsRequest& req) {
  const std::string& t = req.traversal;
  // An empty traversal means the page form, and the returned NewsFlashURL names it "page".
  if (t.empty() || t == "page") {
    // Each form refuses the fields that belong to the other forms instead of ignoring them.
    if (req.tag_id != 0 || given(req.sequence) || given(req.created_at) || given(req.environment)) {
      return Error::New("page traversal accepts tag, page, page_size, and page_time only");
    }
    // Zero or negative values take defaults: page -3 becomes 1 and page_size 0 becomes 20.
    const int64_t page = req.page <= 0 ? 1 : req.page;
    const int64_t size = req.page_size <= 0 ? 20 : req.page_size;
    // Every value is trimmed and query-escaped; an empty page_time or tag is still sent as an
    // empty parameter.
    std::string url = std::string(base) + "/tapp/news/push/stock/?callback=&ctime=" +
                      QueryEscape(TrimSpace(req.page_time)) + "&format=json&page=" + std::to_string(page) +
                      "&pagesize=" + std::to_string(size) + "&tag=" + QueryEscape(TrimSpace(req.tag)) +
                      "&trace=website";
    return NewsFlashURL{"page", std::move(url)};
  }
  if (t == "newer") {
    if (given(req.tag) || req.page != 0 || req.page_size != 0 || given(req.page_time)) {
      return Error::New("newer traversal accepts tag_id, sequence, created_at, and environment only");
    }
    // sequence and created_at must both be given for the newer form, and environment defaults to
    // "reqfix".
    if (!given(req.sequence)) return Error::New("sequence is required for newer traversal");
    if (!given(req.created_at)) return Error::New("created_at is required for newer traversal");
    std::string env(TrimSpace(req.environment));
    if (env.empty()) env = "reqfix";
    std::string url = flashEndpoint(base, "refresh") + "?createTime=" + QueryEscape(TrimSpace(req.created_at)) +
                      "&envTag=" + QueryEscape(env) + "&seq=" + QueryEscape(TrimSpace(req.sequence)) +
                      "&tagId=" + tagIDText(req.tag_id);
    return NewsFlashURL{"newer", std::move(url)};
  }
  if (t == "older") {
    // The older form accepts only tag_id and sequence; a missing sequence is sent as "0".
    if (given(req.tag) || req.page != 0 || req.page_size != 0 || given(req.page_time) || given(req.created_at) ||
        given(req.environment)) {
      return Error::New("older traversal accepts tag_id and sequence only");
    }
    std::string seq(TrimSpace(req.sequence));
    if (seq.empty()) seq = "0";
    std::string url = flashEndpoint(base, "list") + "?seq=" + QueryEscape(seq) + "&tagId=" + tagIDText(req.tag_id);
    return NewsFlashURL{"older", std::move(url)};
  }
  // Any other traversal name is refused, quoted in the error text.
  return Error::New("unsupported news flash traversal " + QuoteText(t));
}

HeaderMap newsFlashHeaders(std::string_view base) {
  std::string referer;
  // When the base does not parse as a URL, the Referer header is still sent, with empty text.
  if (auto u = ParseURL(base)) referer = u->scheme + "://" + u->host + "/";
  return HeaderMap{{"Accept", "application/json,text/plain,*/*"}, {"Referer", referer}, {"User-Agent", "Mozilla/5.0"}};
}

Status listNewsFlashItems(const Context& ctx, const NewsFlashItemsRequest& req, const HttpGetQuery& get,
                          std::optional<NewsFlashItemsResult>& out) {
  // out is reset first, so a failure before the parse leaves no stale result.
  out.reset();
  const std::string base = httpHostBase(HttpHost::kNewsWeb);
  auto built = buildNewsFlashItemsURL(base, req);
  if (!built) return built.error();
  auto body = get(ctx, built->url, newsFlashHeaders(base));
  if (!body) return body.error();
  auto r = parseFlashNewsResponse(*body);
  // The body is given back for reuse right after parsing, before the parse result is checked.
  keptvectors::GiveText(std::move(*body));
  if (!r) return r.error();
  // The URL and traversal copied into the result are charged as text.
  QUOTE_TRY(budget::Text(built->url.size() + built->traversal.size()));
  out = std::move(*r);
  out->source_url = built->url;
  out->traversal = built->traversal;
  const std::string_view code = TrimSpace(out->code);
  // Empty, "0" and "200" count as success. Any other code, for example "500" with msg "busy",
  // returns the error "flash news status 500: busy" while out keeps the parsed result.
  if (code.empty() || code == "0" || code == "200") return {};
  return Error::New("flash news status " + out->code + ": " + out->msg);
}

// ---- JSON output ----

constexpr auto kNewsFlashSecurityJson = std::to_array<JsonOut<NewsFlashSecurity>>({
    Out<&NewsFlashSecurity::security>("security"),
    Out<&NewsFlashSecurity::name>("name", kOmitEmpty),
    Out<&NewsFlashSecurity::source_market>("source_market", kOmitEmpty),
});

constexpr auto kNewsFlashTagJson = std::to_array<JsonOut<NewsFlashTag>>({
    Out<&NewsFlashTag::id>("id", kOmitEmpty),
    Out<&NewsFlashTag::name>("name", kOmitEmpty),
    Out<&NewsFlashTag::score>("score", kOmitEmpty),
    Out<&NewsFlashTag::type>("type", kOmitEmpty),
});

constexpr auto kNewsFlashFilterJson = std::to_array<JsonOut<NewsFlashFilter>>({
    Out<&NewsFlashFilter::id>("id", kOmitEmpty),
    Out<&NewsFlashFilter::name>("name", kOmitEmpty),
    Out<&NewsFlashFilter::bury>("bury", kOmitEmpty),
});

constexpr auto kNewsFlashLocationJson = std::to_array<JsonOut<NewsFlashLocation>>({
    Out<&NewsFlashLocation::province>("province", kOmitEmpty),
    Out<&NewsFlashLocation::city>("city", kOmitEmpty),
    Out<&NewsFlashLocation::area>("area", kOmitEmpty),
    Out<&NewsFlashLocation::detail>("detail", kOmitEmpty),
    Out<&NewsFlashLocation::level5>("level5", kOmitEmpty),
});

// Output keys follow the reply's camelCase names; kOmitEmpty drops empty members, so a member the
// reply lacked is left out rather than written as empty text.
constexpr auto kNewsFlashItemJson = std::to_array<JsonOut<NewsFlashItem>>({
    Out<&NewsFlashItem::id>("id", kOmitEmpty),
    Out<&NewsFlashItem::seq>("seq", kOmitEmpty),
    Out<&NewsFlashItem::title>("title", kOmitEmpty),
    Out<&NewsFlashItem::digest>("digest", kOmitEmpty),
    Out<&NewsFlashItem::url>("url", kOmitEmpty),
    Out<&NewsFlashItem::app_url>("appUrl", kOmitEmpty),
    Out<&NewsFlashItem::share_url>("shareUrl", kOmitEmpty),
    Out<&NewsFlashItem::securities>("securities", kOmitEmpty),
    Out<&NewsFlashItem::type>("type", kOmitEmpty),
    Out<&NewsFlashItem::color>("color", kOmitEmpty),
    Out<&NewsFlashItem::tag>("tag", kOmitEmpty),
    Out<&NewsFlashItem::tags>("tags", kOmitEmpty),
    Out<&NewsFlashItem::ctime>("ctime", kOmitEmpty),
    Out<&NewsFlashItem::rtime>("rtime", kOmitEmpty),
    Out<&NewsFlashItem::source>("source", kOmitEmpty),
    Out<&NewsFlashItem::pic_url>("picUrl", kOmitEmpty),
    Out<&NewsFlashItem::short_>("short", kOmitEmpty),
    Out<&NewsFlashItem::nature>("nature", kOmitEmpty),
    Out<&NewsFlashItem::import>("import", kOmitEmpty),
    Out<&NewsFlashItem::lbs>("lbs", kOmitEmpty),
    Out<&NewsFlashItem::read_amount>("readAmount", kOmitEmpty),
    Out<&NewsFlashItem::share_amount>("shareAmount", kOmitEmpty),
});

// items and filters are written through OutArray with no kOmitEmpty flag, unlike the texts around
// them.
constexpr auto kNewsFlashItemsResultJson = std::to_array<JsonOut<NewsFlashItemsResult>>({
    Out<&NewsFlashItemsResult::traversal>("traversal", kOmitEmpty),
    Out<&NewsFlashItemsResult::source_url>("source_url", kOmitEmpty),
    Out<&NewsFlashItemsResult::code>("code", kOmitEmpty),
    Out<&NewsFlashItemsResult::msg>("msg", kOmitEmpty),
    Out<&NewsFlashItemsResult::time>("time", kOmitEmpty),
    OutArray<&NewsFlashItemsResult::items>("items"),
    OutArray<&NewsFlashItemsResult::filters>("filters"),
    Out<&NewsFlashItemsResult::total>("total", kOmitEmpty),
});


// Each Write hands its own record and table to writeRecord.
void NewsFlashSecurity::Write(JsonWriter& w) const { writeRecord(w, *this, kNewsFlashSecurityJson); }

void NewsFlashTag::Write(JsonWriter& w) const { writeRecord(w, *this, kNewsFlashTagJson); }

void NewsFlashFilter::Write(JsonWriter& w) const { writeRecord(w, *this, kNewsFlashFilterJson); }

void NewsFlashLocation::Write(JsonWriter& w) const { writeRecord(w, *this, kNewsFlashLocationJson); }

void NewsFlashItem::Write(JsonWriter& w) const { writeRecord(w, *this, kNewsFlashItemJson); }

void NewsFlashItemsResult::Write(JsonWriter& w) const { writeRecord(w, *this, kNewsFlashItemsResultJson); }

// Any failure from listNewsFlashItems, a non-success service code included, becomes the error, and
// the parsed result left in out is then dropped.
Result<NewsFlashItemsResult> Client::ListNewsFlashItems(const Context& ctx, const NewsFlashItemsRequest& req) {
  std::optional<NewsFlashItemsResult> out;
  Status st = listNewsFlashItems(ctx, req, httpGetRoad(), out);
  if (!st) return st.error();
  return std::move(*out);
}

}  // namespace quote

namespace quote::json {

// Unlike the reply records, this request decoder does not pass Unknown::kIgnore to DecodeObject.
Status DecodeValue(const RawValue& v, NewsFlashItemsRequest& out) {
  using R = NewsFlashItemsRequest;
  static constexpr auto kFields = std::to_array<Field<R>>({
      F<&R::traversal>("traversal"), F<&R::tag>("tag"), F<&R::tag_id>("tag_id"), F<&R::page>("page"),
      F<&R::page_size>("page_size"), F<&R::page_time>("page_time"), F<&R::sequence>("sequence"),
      F<&R::created_at>("created_at"), F<&R::environment>("environment")});
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
