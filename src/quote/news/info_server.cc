/*
 * Builds the request texts of the info server (news list, per-security list, file, category tree),
 * sends them through the caller's HxFileQuery, and decodes what comes back. A news list reply is a
 * length-prefixed XML document: parseInfoXML strips its 0x01 bytes, reads the
 * infodata/dataset/data elements into InfoData, and fillInfoItem turns each one into an InfoItem.
 * The tree reply is a binary table of nodes read by parseInfoTree. A node's URL becomes a
 * NewsURLTemplate that Expand fills with a date and a news id. Every walk draws steps, records or
 * text from the call's budget, so large replies end at its limits or deadline.
 */
#include "quote/news/info_server.h"

#include <charconv>
#include <cstdio>
#include <utility>

#include "internal/codec/gbk.h"
#include "internal/codec/random.h"
#include "internal/marketwire/hx_file.h"
#include "internal/protocol/request_text.h"
#include "internal/support/budget.h"
#include "internal/support/text.h"
#include "quote/decode/text_payload.h"
#include "quote/model/security.h"
#include "quote/news/news_xml.h"

namespace quote {
namespace {

// Every failure in parseInfoXML, whether from the parser or from the element walk, is wrapped
// under this one message.
constexpr std::string_view kXMLParseFailed = "XML 解析失败";

// Only the four XML blank characters count here; trimXMLSpace uses them for the text of the time
// element.
bool isXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimXMLSpace(std::string_view s) {
  while (!s.empty() && isXMLSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isXMLSpace(s.back())) s.remove_suffix(1);
  return s;
}

// An optionally signed decimal integer filling the whole text (one sign at
// most: "+-5" is no number).
bool parseInt64Exact(std::string_view s, int64_t& out) {
  // from_chars takes a leading minus but not a plus, so one plus is stripped first. A minus right
  // after it is refused: "+12" gives 12, "-3" gives -3, "+-5" fails.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return false;
  }
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole text must be used. "12a" stops at 'a' and fails, and a value beyond int64 fails with
  // result_out_of_range.
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// The 4-byte little-endian length prefix of the list payload: a non-zero
// length that fits selects the bytes after it, anything else keeps it all.
Bytes listDocument(Bytes body) {
  // Needs at least 4 bytes, which parseInfoXML ensures by asking for 8. For a 100-byte body with n
  // = 60 the result is bytes 4 to 63; with n = 0 or n = 97 it is all 100 bytes, prefix included.
  const uint32_t n = LoadLE<uint32_t>(body.data());
  if (n != 0 && n <= body.size() - 4) return body.subspan(4, n);
  return body;
}

// The element's own character data (text and CDATA children, in order). The
// walks over the document take one step of the call's budget per node they
// visit, so they end at its deadline.
Result<std::string> elementText(const xmlNode* node) {
  std::string out;
  // Only direct children are read, so <title>a<b>x</b>c</title> gives "ac".
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
    QUOTE_TRY(budget::Step());
    if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content != nullptr) {
      out += reinterpret_cast<const char*>(c->content);
    }
  }
  return out;
}

// f (returning Status) on each element child of the given name, in order.
template <typename F>
Status forEachChildNamed(const xmlNode* node, std::string_view name, F&& f) {
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
    QUOTE_TRY(budget::Step());
    // A failing status from f stops the walk and is returned as it is.
    if (c->type == XML_ELEMENT_NODE && xmlName(c) == name) QUOTE_TRY(f(c));
  }
  return {};
}

// Unknown child elements are skipped. A name that repeats is read each time, and the last one wins
// because each read overwrites the field.
Status readInfoData(const xmlNode* node, InfoData& d) {
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
    QUOTE_TRY(budget::Step());
    if (c->type != XML_ELEMENT_NODE) continue;
    const std::string_view name = xmlName(c);
    std::string* into = nullptr;
    if (name == "op") {
      into = &d.op;
    } else if (name == "time") {
      // An empty element reads as 0; one of only blanks is no number.
      QUOTE_ASSIGN_OR_RETURN(const std::string text, elementText(c));
      const std::string_view t = trimXMLSpace(text);
      int64_t v = 0;
      // <time></time> gives 0, <time> 42 </time> gives 42, and <time> </time> is an error because
      // its text is not empty but trims to nothing.
      if (!text.empty() && !parseInt64Exact(t, v)) {
        return Error::New("time \"" + std::string(t) + "\" is not a decimal integer");
      }
      d.time = v;
    } else if (name == "title") {
      into = &d.title;
    } else if (name == "id") {
      into = &d.id;
    } else if (name == "code") {
      into = &d.code;
    } else if (name == "stock") {
      into = &d.stock;
    } else if (name == "properties") {
      into = &d.properties;
    }
    if (into != nullptr) {
      QUOTE_ASSIGN_OR_RETURN(*into, elementText(c));
    }
  }
  return {};
}

Status checkRequestSecurityText(std::string_view code, std::string_view market) {
  QUOTE_TRY(protocol::checkRequestTextValue("security.code", code));
  return protocol::checkRequestTextValue("security.market", market);
}

}  // namespace

// text_id must be positive. Code and market are trimmed and checked, but unlike buildInfoMineReq
// they may be empty.
Result<std::string> buildInfoListReq(const InfoListRequest& req) {
  if (req.text_id <= 0) return Error::New("invalid info text id: " + std::to_string(req.text_id));
  const std::string_view code = TrimSpace(req.code);
  const std::string_view market = TrimSpace(req.market);
  QUOTE_TRY(checkRequestSecurityText(code, market));
  auto digits = codec::randDecimalString(10, true);
  if (!digits) return digits.error();
  // summary_mode 1 forces 0 and 2 forces 1. Any other mode gives 1 for the three listed text ids
  // and 0 for all others.
  int summary = 0;
  if (req.summary_mode == 1) {
    summary = 0;
  } else if (req.summary_mode == 2) {
    summary = 1;
  } else if (req.text_id == 14348 || req.text_id == 14359 || req.text_id == 14371) {
    summary = 1;
  }
  // The instance value is a fresh random 10-digit string on every call, so two builds of the same
  // request differ.
  std::string text = "id=1001&instance=" + *digits + "&textid=" + std::to_string(req.text_id) +
                     "&LastTextTime=" + std::to_string(req.last_text_time) + "&summary=" + std::to_string(summary) +
                     "&code=";
  text += code;
  text += "&market=";
  text += market;
  if (req.advertorial) text += "&advertorial=1";
  return text;
}

// A zero id is refused, and code and market must be non-empty after trimming. infoid is added only
// when non-zero, and start and end only when non-empty.
Result<std::string> buildInfoMineReq(const InfoMineRequest& req) {
  if (req.id == 0) return Error::New("empty info mine request id");
  const std::string_view code = TrimSpace(req.security.code);
  const std::string_view market = TrimSpace(req.security.market.String());
  if (code.empty()) return Error::New("empty code");
  if (market.empty()) return Error::New("empty market");
  QUOTE_TRY(checkRequestSecurityText(code, market));
  const std::string_view start = TrimSpace(req.start);
  const std::string_view end = TrimSpace(req.end);
  QUOTE_TRY(protocol::checkRequestTextValue("start", start));
  QUOTE_TRY(protocol::checkRequestTextValue("end", end));
  std::string text = "id=" + std::to_string(req.id) + "&market=";
  text += market;
  text += "&code=";
  text += code;
  if (req.info_id != 0) text += "&infoid=" + std::to_string(req.info_id);
  // The parentheses append the key first, then the value, to the same string.
  if (!start.empty()) (text += "&start=") += start;
  if (!end.empty()) (text += "&end=") += end;
  return text;
}

// Only trimming and a non-empty check are applied to the path.
Result<std::string> buildInfoFileReq(std::string_view path) {
  path = TrimSpace(path);
  if (path.empty()) return Error::New("empty info file path");
  return "id=1007&URL=" + std::string(path);
}

std::string buildInfoTreeReq() { return "id=1000&lastmodify=0"; }

namespace {

// f(key, value) for each line of a properties text, in order.
template <typename F>
void forEachInfoProperty(std::string_view text, F&& f) {
  // Lines end at '\n' with any trailing '\r' dropped, and empty lines are skipped. The key ends at
  // the first '=', so "a=b=c\r\n\nx" yields ("a", "b=c") and then ("x", "").
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // With no newline left, the rest becomes empty and the loop ends after this line.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      f(line, std::string_view());
    } else {
      f(line.substr(0, eq), line.substr(eq + 1));
    }
  }
}

}  // namespace

// A later line with the same key replaces an earlier one. The transparent comparator lets callers
// look keys up by string_view.
std::map<std::string, std::string, std::less<>> parseInfoProperties(std::string_view text) {
  std::map<std::string, std::string, std::less<>> out;
  forEachInfoProperty(text, [&](std::string_view key, std::string_view value) {
    out.insert_or_assign(std::string(key), std::string(value));
  });
  return out;
}

Result<InfoXMLPayload> parseInfoXML(Bytes body, const Context* ctx) {
  // Anything under 8 bytes is refused before the length prefix is read.
  if (body.size() < 8) return Error::New("响应数据太短，无法读取长度前缀");
  // The document without its 0x01 bytes, copied a run at a time: each run
  // before a 0x01 draws steps by its bytes (a document of millions of them
  // ends at the deadline), the last run is one copy.
  std::string_view rest = AsText(listDocument(body));
  std::string doc;
  doc.reserve(rest.size());
  // "a\x01bc\x01d" becomes "abcd": each run is appended, and its 0x01 is dropped.
  for (size_t cut = rest.find('\x01'); cut != std::string_view::npos; cut = rest.find('\x01')) {
    QUOTE_TRY(budget::StepBytes(cut));
    doc.append(rest.substr(0, cut));
    rest.remove_prefix(cut + 1);
  }
  doc.append(rest);
  auto parsed = readNewsXML(AsBytes(doc), ctx);
  if (!parsed) return Error::Wrap(kXMLParseFailed, parsed.error());
  const xmlNode* root = xmlDocGetRootElement(parsed->get());
  if (xmlName(root) != "infodata") {
    return Error::Wrap(kXMLParseFailed,
                       Error::New("expected element type <infodata> but have <" + std::string(xmlName(root)) + ">"));
  }
  InfoXMLPayload out;
  // A failed allocation of an attribute's value is reported on libxml2's
  // handlers.
  XmlMessagesDropped quiet;
  // A later dataset's infoid replaces an earlier one, while the data of every dataset is appended
  // to the same list.
  Status st = forEachChildNamed(root, "dataset", [&](const xmlNode* ds) -> Status {
    // The attribute's copy belongs to libxml2's allocator, so it is copied into the string and
    // then freed with xmlFree.
    if (xmlChar* id = xmlGetNoNsProp(ds, reinterpret_cast<const xmlChar*>("infoid"))) {
      out.dataset.infoid = reinterpret_cast<const char*>(id);
      xmlFree(id);
    }
    return forEachChildNamed(ds, "data", [&](const xmlNode* d) -> Status {
      // Each data element takes one record before it is read, so a document with too many of them
      // fails partway through.
      QUOTE_TRY(budget::Records(1));
      InfoData item;
      QUOTE_TRY(readInfoData(d, item));
      out.dataset.data.push_back(std::move(item));
      return {};
    });
  });
  if (!st) return Error::Wrap(kXMLParseFailed, st.error());
  return out;
}

Status fillInfoItem(InfoData&& d, InfoItem& it) {
  // One pass over the properties' lines and one over the code.
  QUOTE_TRY(budget::StepBytes(d.properties.size() + d.code.size()));
  // Only the keys read are kept (the last line of each wins): the text may
  // hold millions of lines.
  std::string_view summ, source, imp, ctime, sctime;
  // Only five keys are looked at. A repeated key keeps its last value, and the views point into
  // d.properties.
  forEachInfoProperty(d.properties, [&](std::string_view key, std::string_view value) {
    if (key == "summ") summ = value;
    if (key == "source") source = value;
    if (key == "imp") imp = value;
    if (key == "ctime") ctime = value;
    if (key == "sctime") sctime = value;
  });
  const size_t colon = d.code.find(':');
  // Splitting "ab:cd" gives "ab" and "cd", 4 bytes in all, which is the code's size less the
  // colon. With no colon, nothing new is made.
  const size_t halves = colon == std::string::npos ? 0 : d.code.size() - 1;
  QUOTE_TRY(budget::Text(summ.size() + source.size() + halves));
  it.op = std::move(d.op);
  it.id = std::move(d.id);
  it.time = d.time;
  it.time_at = Time::LocalFromUnix(d.time);
  it.title = std::move(d.title);
  if (colon != std::string::npos) {
    it.market_old_id = d.code.substr(0, colon);
    it.security_code = d.code.substr(colon + 1);
  }
  it.stock = std::move(d.stock);
  int64_t v = 0;
  it.summary = summ;
  it.source = source;
  // v is reused for all three fields, and text that fails to parse gives 0. No trimming is done
  // here, so " 5" reads as 0.
  it.importance = parseInt64Exact(imp, v) ? v : 0;
  it.create_time = parseInt64Exact(ctime, v) ? v : 0;
  it.source_time = parseInt64Exact(sctime, v) ? v : 0;
  // The views above point into these two: moved last.
  it.code = std::move(d.code);
  it.properties_text = std::move(d.properties);
  return {};
}

Result<std::vector<InfoItem>> parseInfoListResponse(Bytes body, const Context* ctx) {
  auto doc = parseInfoXML(body, ctx);
  if (!doc) return doc.error();
  std::vector<InfoItem> items;
  // Each item is made in place and filled. A failure returns the error, so the partly filled list
  // is never seen.
  items.reserve(doc->dataset.data.size());
  for (InfoData& d : doc->dataset.data) {
    QUOTE_TRY(budget::Step());
    QUOTE_TRY(fillInfoItem(std::move(d), items.emplace_back()));
  }
  return items;
}

Result<Security> normalizeNewsSecurity(const Security& security) { return normalizedSecurity(security); }

Result<std::string> queryInfoExtBytesContext(const Context& ctx, std::string_view text, const HxFileQuery& query) {
  auto hx = query(ctx, text);
  if (!hx) return hx.error();
  // The body comes as either a byte list or a string, and both are copied out. An absent body and
  // any other kind are separate errors.
  if (auto raw = hx->extension.GetIf<ByteList>()) return std::string(raw->begin(), raw->end());
  if (auto s = hx->extension.GetIf<std::string>()) return *s;
  if (hx->extension.IsAbsent()) return Error::New("info response body missing");
  return Error::New("unsupported info response body");
}

Result<std::vector<InfoItem>> getInfoList(const Context& ctx, const InfoListRequest& req, const HxFileQuery& query) {
  auto text = buildInfoListReq(req);
  if (!text) return text.error();
  auto body = queryInfoExtBytesContext(ctx, *text, query);
  if (!body) return body.error();
  return parseInfoListResponse(AsBytes(*body), &ctx);
}

Result<std::string> getInfoFile(const Context& ctx, std::string_view path, const HxFileQuery& query) {
  auto text = buildInfoFileReq(path);
  if (!text) return text.error();
  return queryInfoExtBytesContext(ctx, *text, query);
}

Result<std::string> getInfoFileText(const Context& ctx, std::string_view path, const HxFileQuery& query) {
  auto body = getInfoFile(ctx, path, query);
  if (!body) return body.error();
  return decodeInfoResponseText(AsBytes(*body));
}

// The trimmed text is kept in the caller's doc, not in a local, so the text the reply was parsed
// from stays with the caller.
Result<json::RawValue> getInfoFileJSON(const Context& ctx, std::string_view path, const HxFileQuery& query,
                                       std::string& doc) {
  auto text = getInfoFileText(ctx, path, query);
  if (!text) return text.error();
  doc = std::string(TrimSpace(*text));
  return json::ParseReply(doc);
}

// ---- news category tree ----

std::string decodeInfoTreeString(Bytes b) {
  // The text ends at the first zero byte. A field that starts with zero gives an empty string, and
  // the bytes are decoded from GBK to UTF-8.
  size_t n = 0;
  while (n < b.size() && b[n] != 0) ++n;
  if (n == 0) return {};
  return codec::DecodeGBKToUTF8String(b.first(n));
}

Result<NewsCategoryTree> parseInfoTree(Bytes body) {
  Bytes p = body;
  // An optional 4-byte length comes first. Zero drops only the prefix, a length that fits selects
  // that many bytes, and any other value keeps the whole body, prefix included.
  if (p.size() >= 4) {
    const uint32_t n = LoadLE<uint32_t>(p.data());
    if (n == 0) {
      p = p.subspan(4);
    } else if (n <= p.size() - 4) {
      p = p.subspan(4, n);
    }
  }
  // The 36-byte header holds a 30-byte name and then language, item count and item length as
  // 16-bit values at offsets 30, 32 and 34.
  if (p.size() < 36) return Error::New("info tree payload too short: " + std::to_string(p.size()));
  if (p.size() > kInfoTreePayloadLimit) return Error::New("info tree payload exceeds size limit");
  NewsCategoryTree tree;
  tree.source_name = decodeInfoTreeString(p.first(30));
  tree.language_id = LoadLE<uint16_t>(p.data() + 30);
  tree.item_count = LoadLE<uint16_t>(p.data() + 32);
  tree.item_length = LoadLE<uint16_t>(p.data() + 34);
  size_t off = 36;
  for (int i = 0; i < tree.item_count; ++i) {
    QUOTE_TRY(budget::Step());
    const size_t left = p.size() - off;
    const std::string idx = std::to_string(i);
    if (left < 18) return Error::New("info tree item " + idx + " header truncated");
    // Each item has an 18-byte header: size, node id, parent id, a 4-byte info type and four
    // 16-bit text lengths at offsets 10 to 16. The texts follow it.
    const uint8_t* h = p.data() + off;
    size_t size = LoadLE<uint16_t>(h);
    NewsCategory node;
    node.node_id = LoadLE<uint16_t>(h + 2);
    node.parent_node_id = LoadLE<uint16_t>(h + 4);
    node.info_type = LoadLE<uint32_t>(h + 6);
    const size_t lens[4] = {LoadLE<uint16_t>(h + 10), LoadLE<uint16_t>(h + 12), LoadLE<uint16_t>(h + 14),
                            LoadLE<uint16_t>(h + 16)};
    const size_t sum = lens[0] + lens[1] + lens[2] + lens[3];
    // A zero size means the item is just header plus texts: lengths 3, 5, 0 and 2 give a size of
    // 28.
    if (size == 0) {
      size = 18 + sum;
      if (size > left) return Error::New("info tree item " + idx + " body truncated");
    }
    // The size must cover the header and all four texts. Any bytes past the texts are skipped when
    // off moves on by size.
    if (size < 18 || size - 18 < sum) {
      return Error::New("info tree item " + idx + " invalid size: " + std::to_string(size));
    }
    if (size > left) return Error::New("info tree item " + idx + " body truncated");
    // A node of the reply; its texts are decoded from its bytes.
    QUOTE_TRY(budget::Records(1));
    QUOTE_TRY(budget::StepBytes(size));
    size_t t = off + 18;
    std::string* texts[4] = {&node.name, &node.url, &node.extension, &node.appendix};
    for (int k = 0; k < 4; ++k) {
      *texts[k] = decodeInfoTreeString(p.subspan(t, lens[k]));
      t += lens[k];
    }
    // A node id seen twice keeps the later node.
    tree.nodes.insert_or_assign(node.node_id, std::move(node));
    off += size;
  }
  return tree;
}

Result<NewsCategoryTree> getNewsCategoryTree(const Context& ctx, const HxFileQuery& query) {
  auto body = queryInfoExtBytesContext(ctx, buildInfoTreeReq(), query);
  if (!body) return body.error();
  return parseInfoTree(AsBytes(*body));
}

std::string formatDateYYYYMMDD(const Time& t) {
  const int64_t local = t.unix_sec + t.offset_sec;
  // Division is floored for negative seconds, so a local time of -1 falls on day -1 and not on day
  // 0.
  int64_t days = local / 86400;
  if (local % 86400 < 0) --days;
  int64_t y = 0;
  unsigned m = 0;
  unsigned d = 0;
  CivilFromDays(days, &y, &m, &d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld%02u%02u", static_cast<long long>(y), m, d);
  return buf;
}

// Placeholders are cut out longest first, so "%6/%3/%2" is taken whole before "%3" could split it.
// Only text pieces are searched again, so "a/%6/%3/%2/{guid}.html" becomes "a/", a dated path,
// "/", an id and ".html".
Result<NewsURLTemplate> NewsURLTemplate::Parse(std::string_view url) {
  NewsURLTemplate out;
  out.url_ = std::string(url);
  out.pieces_.push_back({Kind::kText, 0, url.size()});
  static constexpr std::pair<std::string_view, Kind> kPlaces[] = {
      {"%6/%3/%2", Kind::kDatedPath}, {"%6/%3/", Kind::kDatedPath}, {"%3", Kind::kDate}, {"{guid}", Kind::kID}};
  for (const auto& [pattern, kind] : kPlaces) {
    QUOTE_TRY(budget::StepBytes(url.size()));
    std::vector<Piece> next;
    next.reserve(out.pieces_.size());
    for (const Piece& p : out.pieces_) {
      if (p.kind != Kind::kText) {
        next.push_back(p);
        continue;
      }
      const std::string_view text = std::string_view(out.url_).substr(p.offset, p.size);
      size_t from = 0;
      for (size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, from)) {
        if (at > from) next.push_back({Kind::kText, p.offset + from, at - from});
        // A placeholder piece keeps no offset or size, because Expand fills it from the date or
        // the id.
        next.push_back({kind, 0, 0});
        from = at + pattern.size();
      }
      if (from < text.size()) next.push_back({Kind::kText, p.offset + from, text.size() - from});
    }
    out.pieces_ = std::move(next);
  }
  for (const Piece& p : out.pieces_) {
    switch (p.kind) {
      case Kind::kText: out.literal_bytes_ += p.size; break;
      case Kind::kDatedPath: ++out.dated_paths_; break;
      case Kind::kDate: ++out.dates_; break;
      case Kind::kID: ++out.ids_; break;
    }
  }
  return out;
}

// Each dated path writes "06/" and then the YYYYMMDD date. A template with 10 literal bytes, one
// dated path and one id "abc" needs 10 + (3 + 8) + 3 = 24 bytes.
Result<std::string> NewsURLTemplate::Expand(std::string_view newsID, const Time& t) const {
  const std::string date = formatDateYYYYMMDD(t);
  constexpr std::string_view kDatedPrefix = "06/";
  // At most 65,535 places of 64 MiB each: no overflow.
  const uint64_t size = literal_bytes_ + dated_paths_ * (kDatedPrefix.size() + date.size()) + dates_ * date.size() +
                        ids_ * newsID.size();
  QUOTE_TRY(budget::Text(size));
  std::string out;
  out.reserve(static_cast<size_t>(size));
  // Counted whole above; each piece draws the steps of its bytes as it is
  // appended (a template may repeat a long id thousands of times).
  auto put = [&out](std::string_view piece) -> Status {
    QUOTE_TRY(budget::StepBytes(piece.size()));
    out += piece;
    return {};
  };
  for (const Piece& p : pieces_) {
    switch (p.kind) {
      case Kind::kText: QUOTE_TRY(put(std::string_view(url_).substr(p.offset, p.size))); break;
      case Kind::kDatedPath:
        QUOTE_TRY(put(kDatedPrefix));
        QUOTE_TRY(put(date));
        break;
      case Kind::kDate: QUOTE_TRY(put(date)); break;
      case Kind::kID: QUOTE_TRY(put(newsID)); break;
    }
  }
  return out;
}

// A missing node or one without a URL is an empty optional, not an error. Only parsing can fail.
Result<std::optional<NewsURLTemplate>> NewsCategoryTree::urlTemplate(int64_t nodeID) const {
  auto it = nodes.find(nodeID);
  if (it == nodes.end() || it->second.url.empty()) return std::optional<NewsURLTemplate>();
  QUOTE_ASSIGN_OR_RETURN(NewsURLTemplate tpl, NewsURLTemplate::Parse(it->second.url));
  return std::optional<NewsURLTemplate>(std::move(tpl));
}

// Every failure, from a missing node to a failed parse or expansion, returns an empty string, so
// callers cannot tell one from another.
std::string NewsCategoryTree::resolveURL(int64_t nodeID, std::string_view newsID, const Time& t) const {
  auto tpl = urlTemplate(nodeID);
  if (!tpl || !*tpl) return {};
  auto url = (*tpl)->Expand(newsID, t);
  return url ? std::move(*url) : std::string();
}

}  // namespace quote
