// The sweep's shapes past the guards of the XML replies and the cloud's
// files: the information server's lists (list_news_items since, an XML
// document in a quote reply's binary item), the routed RSS feeds
// (list_news_items of a category with no flow feed, over HTTP), and the
// watchlist groups' file store (get_account_watchlist_groups, protocol-buffers
// messages over HTTP).
//
// Each XML limit has a shape one unit past it on both XML paths, and each of
// the XML reader's own limits a shape at it that must answer, on the RSS path
// (the reader is the same for both): a guard that is dropped, or that counts
// one too few or one too many, fails one of the two. (At the records and
// fields limits the reply's quarter million records or two million nodes
// take a second or more to build and answer; the cloud's files stand at the
// records limit.) A past shape holds a tripwire just behind the point its
// guard stands at, which fails the parse otherwise should the guard come only
// after the work it guards. The news texts of these replies go into the
// answer once, uncounted (a title, an id): an ok shape says so
// (reply_text_counted false), and its answer may then hold what was received.
//
// The cloud's files: records, fields and the groups' names past their limits
// (and the records at theirs). The deadline falls inside an XML parse and the
// walks over its tree, and inside the decoding of a download's many files.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/auth/token.h"
#include "internal/cloud/storage.h"
#include "support/fake_cloud.h"
#include "support/fake_news.h"
#include "support/wire_fixtures.h"
#include "sweep/sweep.h"

namespace quote::testing::sweep {
namespace {

constexpr size_t kMiB = 1024 * 1024;
// The limits as the library states them (its README's table).
constexpr size_t kRecords = 262'144;
constexpr size_t kFields = 2'097'152;
constexpr size_t kText = 64 * kMiB;
constexpr size_t kXMLAttributes = 1'000;
constexpr size_t kXMLDepth = 256;
// The parser's own limit on one text node (its limits are not lifted for news
// replies).
constexpr size_t kXMLTextNode = 10'000'000;
// The own deadline of a shape whose reply builds its quarter million records,
// two million fields or 64 MiB of text before the guard refuses the next: up
// to 3.6 s of CPU on a loaded machine (the answer does not depend on it), so
// a generous one, 5 x that.
constexpr int kBuildTimeoutMs = 18'000;

// ---- the two XML paths ----

// How a path's document is laid out and served: its root (the element its
// reader expects), the container of its records and the record element.
struct XmlPath {
  std::string name;  // the guard table's path
  std::string what;  // for the report
  // The params, with `more` members after the category.
  std::function<std::string(std::string_view more)> params;
  std::string root, container, record;
  std::function<size_t(Fakes&, std::string)> serve;
};

size_t serveInfo(Fakes& f, std::string doc) {
  std::string body = InfoExtReply(LE32(static_cast<uint32_t>(doc.size())) + doc);
  const size_t n = body.size();
  f.quote.AnswerRequest("id=1001", FakeStep::Reply(std::move(body)));
  return n;
}

size_t serveHTTPBody(Fakes& f, const std::string& kind, std::string body) {
  const size_t n = body.size();
  auto shared = std::make_shared<const std::string>(std::move(body));
  f.http.SetHostHandler(kind, [shared](const RecordedRequest&) {
    FakeHTTPReply r(200);
    r.content_type = "application/xml";
    r.shared_body = shared;
    return r;
  });
  return n;
}

const XmlPath& infoPath() {
  static const XmlPath p{"info XML",
                         "information server list (since)",
                         [](std::string_view more) {
                           return R"({"category":14359)" + std::string(more) +
                                  R"(,"traversal":{"mode":"since","since":"2023-11-14T22:13:20Z"}})";
                         },
                         "infodata",
                         "dataset",
                         "data",
                         serveInfo};
  return p;
}

// A routed RSS feed of `category` from the host `kind`.
XmlPath routedPath(std::string category, std::string kind) {
  return {"RSS XML",
          "routed RSS feed (category " + category + ")",
          [category](std::string_view more) { return R"({"category":)" + category + std::string(more) + "}"; },
          "rss",
          "channel",
          "item",
          [kind](Fakes& f, std::string doc) { return serveHTTPBody(f, kind, std::move(doc)); }};
}

const XmlPath& rssPath() {
  static const XmlPath p = routedPath("10241", "indexlist");
  return p;
}

// A category whose only feed is its routed one: with a security, one that has
// a flow feed takes that instead.
const XmlPath& rssOnlyPath() {
  static const XmlPath p = routedPath("14365", "futures");
  return p;
}

// `n` copies of `piece`, appended.
void repeat(std::string& out, std::string_view piece, size_t n) {
  out.reserve(out.size() + piece.size() * n);
  for (size_t i = 0; i < n; ++i) out += piece;
}

// The documents below stand n units into a limit. Where the reader checks a
// limit as it parses, `after` goes just behind the point the check stands at
// (in the element it refuses, behind the node or text that passes the limit):
// a past shape puts there a reference to an entity no document declares, which
// fails the parse with its own error ("Entity 'past' not defined") should the
// check come only after that point, once the element or the document is built.
constexpr std::string_view kTripwire = "&past;";

// <root><container> + n empty record elements. (The records are counted
// after the parse, as the tree is read: nothing goes after them.)
std::string records(const XmlPath& p, size_t n, std::string_view) {
  std::string doc = "<" + p.root + "><" + p.container + ">";
  repeat(doc, "<" + p.record + "/>", n);
  return doc + "</" + p.container + "></" + p.root + ">";
}

// The root and n - 1 empty elements inside it: n nodes, each a field.
std::string nodes(const XmlPath& p, size_t n, std::string_view after) {
  std::string doc = "<" + p.root + ">";
  repeat(doc, "<x/>", n - 1);
  return doc + std::string(after) + "</" + p.root + ">";
}

// The root carrying n attributes.
std::string attributes(const XmlPath& p, size_t n, std::string_view after) {
  std::string doc = "<" + p.root;
  for (size_t i = 0; i < n; ++i) doc += " a" + std::to_string(i) + "=\"\"";
  return doc + ">" + std::string(after) + "</" + p.root + ">";
}

// n namespace declarations in scope: all but one on the root (within the
// attributes an element may carry), the last on its child.
std::string namespaces(const XmlPath& p, size_t n, std::string_view after) {
  std::string doc = "<" + p.root;
  for (size_t i = 0; i + 1 < n; ++i) doc += " xmlns:p" + std::to_string(i) + "=\"u\"";
  return doc + "><x xmlns:q=\"u\">" + std::string(after) + "</x></" + p.root + ">";
}

// Elements nested n levels, the root the first.
std::string depth(const XmlPath& p, size_t n, std::string_view after) {
  std::string doc = "<" + p.root + ">";
  repeat(doc, "<x>", n - 1);
  doc += after;
  repeat(doc, "</x>", n - 1);
  return doc + "</" + p.root + ">";
}

// One record whose title is a text node of n bytes.
std::string textNode(const XmlPath& p, size_t n, std::string_view after) {
  std::string doc = "<" + p.root + "><" + p.container + "><" + p.record + "><title>";
  doc.append(n, 't');
  return doc + std::string(after) + "</title></" + p.record + "></" + p.container + "></" + p.root + ">";
}

// A document of many nodes that no reader keeps (n empty elements beside a
// few records): the parse and the walks over the tree are the call's work.
std::string mostlyIgnored(const XmlPath& p, size_t n) {
  std::string doc = "<" + p.root + "><" + p.container + ">";
  repeat(doc, "<x/>", n);
  repeat(doc, "<" + p.record + "><title>t</title></" + p.record + ">", 10);
  return doc + "</" + p.container + "></" + p.root + ">";
}

// A limit of the XML reader or of a path's count, and the document of n
// units of it (records, nodes, attributes, ...).
struct XmlLimit {
  std::string guard;  // the guard table's row
  std::string what;   // "%" stands for the count
  size_t limit;
  std::string (*doc)(const XmlPath&, size_t, std::string_view after);
  bool reader_limit;  // one of the XML reader's own (not a count of the reply)
};

const std::vector<XmlLimit>& xmlLimits() {
  static const std::vector<XmlLimit> limits = {
      {"records per reply", "% records, empty", kRecords, records, false},
      {"fields per reply", "% nodes: the root and empty elements", kFields, nodes, false},
      {"XML attributes", "a root element of % attributes", kXMLAttributes, attributes, true},
      {"XML namespace declarations", "% namespace declarations in scope (the last on the root's child)", kXMLAttributes,
       namespaces, true},
      {"XML depth", "elements nested % levels", kXMLDepth, depth, true},
      {"XML text node", "one record whose title is a text of % bytes", kXMLTextNode, textNode, true},
  };
  return limits;
}

std::string withCount(std::string what, size_t n) {
  std::string num = std::to_string(n);
  for (size_t i = num.size(); i > 3; i -= 3) num.insert(i - 3, ",");
  const size_t at = what.find('%');
  return at == std::string::npos ? what : what.replace(at, 1, num);
}

// The shape n units into the limit; past it, with the tripwire behind the
// check.
Shape xmlShape(const XmlPath& p, const XmlLimit& l, size_t n) {
  const std::string_view after = n > l.limit ? kTripwire : std::string_view();
  return {"list_news_items", p.what + "; reply: " + withCount(l.what, n), [&p] { return p.params(""); },
          [&p, &l, n, after](Fakes& f) { return p.serve(f, l.doc(p, n, after)); }};
}

// ---- text per reply: the request's security in every item ----

// A security code near the request's limit (1 MiB): the result and each item
// that does not name the security take a copy of it (code and market), each
// counted. 72 items make 73 copies, the last of which passes the 64 MiB of
// text (71 items stay within it).
constexpr size_t kLongCode = 900 * 1024;
constexpr size_t kSecurityCopy = kLongCode + 4;
constexpr size_t kCopyItems = 72;
static_assert(kCopyItems * kSecurityCopy < kText && (kCopyItems + 1) * kSecurityCopy > kText);

std::string longSecurity() { return R"(,"security":{"code":")" + LongText(kLongCode, 40) + R"(","market":"USHA"})"; }

// ---- the cloud's files ----

// A download reply of the block store: its code and version, then `fields`.
std::string download(std::string_view fields) {
  std::string out;
  cloud::appendVarintField(out, 1, 200);
  cloud::appendVarintField(out, 2, 7);
  return out + std::string(fields);
}

// The fake cloud's session and cookie, the store's next download answered
// with `body`.
size_t serveDownload(Fakes& f, std::string body) {
  FakeCloud& cloud = f.Keep<FakeCloud>(f.http);
  const size_t n = body.size();
  FakeHTTPReply reply(200);
  reply.content_type = "application/octet-stream";
  reply.shared_body = std::make_shared<const std::string>(std::move(body));
  cloud.FailNext("cloudstorage", std::move(reply));
  return n;
}

// n group files, empty (no id, no value: the group of id 0 without a name,
// which deletes nothing).
std::string emptyFiles(size_t n) {
  std::string files;
  repeat(files, std::string_view("\x1a\x00", 2), n);
  return download(files);
}

// The download's code, version and n - 2 varint fields of an unknown number:
// n fields.
std::string varintFields(size_t n) {
  std::string fields;
  repeat(fields, std::string_view("\x20\x00", 2), n - 2);
  return download(fields);
}

// A group file: its id and a value of a base64 GBK name and a context.
std::string groupFile(int32_t id, std::string_view base64_name, std::string_view context) {
  std::string idmsg;
  cloud::appendVarintField(idmsg, 1, static_cast<uint64_t>(id));
  std::string value;
  cloud::appendBytesField(value, 1, base64_name);
  if (!context.empty()) cloud::appendBytesField(value, 3, context);
  std::string file;
  cloud::appendBytesField(file, 1, idmsg);
  cloud::appendVarintField(file, 2, 1);
  cloud::appendBytesField(file, 3, value);
  std::string field;
  cloud::appendBytesField(field, 3, file);
  return field;
}

// Eight groups whose names are 8 MiB of text each once decoded, the last one
// byte longer: 64 MiB + 1 of names. Each is a run of bytes 0x80, one GBK
// character each (the euro sign, three bytes in UTF-8), and ASCII to make up
// the rest: their base64 is 29.8 MB, the least body that much text takes.
constexpr int kNameGroups = 8;
std::string groupNames() {
  constexpr size_t kPerGroup = kText / kNameGroups;
  constexpr size_t kChars = kPerGroup / 3;  // 2,796,202 characters, 8,388,606 bytes
  std::string files;
  for (int g = 0; g < kNameGroups; ++g) {
    const size_t ascii = kPerGroup - 3 * kChars + (g + 1 == kNameGroups ? 1 : 0);
    std::string gbk(kChars, '\x80');
    gbk.append(ascii, 'a');
    files += groupFile(100 + g, auth::base64Encode(gbk), {});
  }
  return download(files);
}

// n files of one group (the later replaces the earlier), each a short name:
// the files' messages are decoded one by one.
std::string sameGroupFiles(size_t n) {
  const std::string one = groupFile(100, auth::base64Encode(std::string_view("\xb0\xa1\xb0\xa1 g")), {});
  std::string files;
  repeat(files, one, n);
  return download(files);
}

std::vector<Shape> shapes() {
  std::vector<Shape> out;

  // ---- XML: each limit on both paths, one past it; at it on the RSS path ----
  for (const XmlPath* p : {&infoPath(), &rssPath()}) {
    for (const XmlLimit& l : xmlLimits()) {
      out.push_back(AtGuard(xmlShape(*p, l, l.limit + 1), l.guard, p->name));
      if (!l.reader_limit) out.back().timeout_ms = kBuildTimeoutMs;
      if (l.reader_limit && p == &rssPath()) out.push_back(expect(xmlShape(*p, l, l.limit), "ok", {}, false));
    }
  }

  // ---- XML: text per reply, the request's security copied into every item ----
  for (const XmlPath* p : {&infoPath(), &rssOnlyPath()}) {
    Shape s{"list_news_items",
            p->what +
                ", security code 900 KiB; reply: 72 items naming no security (each takes the request's: 73 "
                "copies of 900 KiB pass 64 MiB)",
            [p] { return p->params(longSecurity()); },
            [p](Fakes& f) {
              std::string doc = "<" + p->root + "><" + p->container + ">";
              repeat(doc, "<" + p->record + "><title>t</title></" + p->record + ">", kCopyItems);
              return p->serve(f, doc + "</" + p->container + "></" + p->root + ">");
            }};
    s.timeout_ms = kBuildTimeoutMs;  // 64 MiB of copies of the security counted first
    out.push_back(AtGuard(std::move(s), "text per reply", p->name));
  }

  // ---- XML: the deadline inside the parse and the walks over the tree ----
  for (const XmlPath* p : {&infoPath(), &rssPath()}) {
    Shape s{"list_news_items",
            p->what + "; reply: 500,000 empty elements beside 10 records (the parse and the walks are the call)",
            [p] { return p->params(""); }, [p](Fakes& f) { return p->serve(f, mostlyIgnored(*p, 500'000)); }};
    s.deadline_falls_at = 0.5;
    s.reply_text_counted = false;
    out.push_back(AtGuard(std::move(s), "deadline", "XML"));
  }

  // ---- the cloud's files ----
  const auto groups = [](std::string what, std::function<std::string()> body) {
    Shape s{"get_account_watchlist_groups",
            "no params; a download reply of " + std::move(what),
            {},
            [body = std::move(body)](Fakes& f) { return serveDownload(f, body()); }};
    s.timeout_ms = kBuildTimeoutMs;
    return s;
  };
  out.push_back(AtGuard(groups("262,145 empty group files", [] { return emptyFiles(kRecords + 1); }),
                        "records per reply", "cloud files"));
  out.push_back(groups("262,144 empty group files", [] { return emptyFiles(kRecords); }));
  out.push_back(AtGuard(groups("2,097,153 fields: its code, its version and 2,097,151 varints of an unknown number",
                               [] { return varintFields(kFields + 1); }),
                        "fields per reply", "cloud files"));
  out.push_back(
      AtGuard(groups("8 groups whose base64 GBK names decode to 64 MiB + 1 of text (a 29.8 MB body)", groupNames),
              "text per reply", "cloud files"));
  {
    Shape s = groups("200,000 files of one group (each a short name; the later replaces the earlier)",
                     [] { return sameGroupFiles(200'000); });
    s.timeout_ms = 0;
    s.deadline_falls_at = 0.5;
    out.push_back(AtGuard(std::move(s), "deadline", "cloud files"));
  }
  return out;
}

}  // namespace

std::vector<Shape> XmlCloudGuardShapes() { return shapes(); }

}  // namespace quote::testing::sweep
