// The shared XML reader: the attribute, namespace, depth, node and text
// limits that bound the parser's work and memory, the context that ends a
// parse, the byte-order mark, large ordinary documents, and the parser's
// messages kept off the host's standard error.
#include "internal/support/xml_read.h"

#include <libxml/parser.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "internal/support/budget.h"
#include "internal/support/context.h"
#include "internal/support/error.h"
#include "support/stderr_capture.h"

namespace quote {
namespace {

// n attributes <prefix>0="<value>", <prefix>1="<value>", ...
std::string attributes(int n, const std::string& prefix = "a", const std::string& value = "") {
  std::string out;
  for (int i = 0; i < n; ++i) out += " " + prefix + std::to_string(i) + "=\"" + value + "\"";
  return out;
}

// n namespace declarations xmlns:<prefix>0="u", ...
std::string namespaces(int n, const std::string& prefix) { return attributes(n, "xmlns:" + prefix, "u"); }

int attributeCount(const xmlNode* node) {
  int n = 0;
  for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) ++n;
  return n;
}

int childCount(const xmlNode* node) {
  int n = 0;
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) n += c->type == XML_ELEMENT_NODE ? 1 : 0;
  return n;
}

// Every node of the tree under `node` (its own, its attributes with their
// values, its namespace declarations, its children's).
size_t treeNodes(const xmlNode* node) {
  size_t n = 1;
  if (node->type == XML_ELEMENT_NODE) {
    for (const xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next) ++n;
    for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
      ++n;
      for (const xmlNode* v = a->children; v != nullptr; v = v->next) n += treeNodes(v);
    }
  }
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) n += treeNodes(c);
  return n;
}

// Far beyond what any case here needs on a loaded machine under the
// sanitizers, and far below what the hostile cases would take if the parser's
// work grew with the square of their attributes (minutes).
constexpr auto kGenerousLimit = std::chrono::seconds(30);

Result<XmlDocPtr> read(const std::string& doc, bool huge = true) {
  Context ctx = Context::Background().WithTimeout(kGenerousLimit);
  return ReadXMLDocument(doc, {.huge = huge, .ctx = &ctx});
}

TEST(XmlReadTest, AttributeAndNamespaceLimits) {
  const std::string kTooManyAttributes = "xml: an element has more than 1000 attributes";
  const std::string kTooManyNamespaces = "xml: more than 1000 namespace declarations in scope";
  std::string defaults;  // 20,000 attribute defaults of "item"
  for (int i = 0; i < 20'000; ++i) defaults += " d" + std::to_string(i) + " CDATA \"v\"";
  std::string items;  // 2,000 elements "item", the first with one attribute
  for (int i = 0; i < 2'000; ++i) items += i == 0 ? "<item a=\"1\"/>" : "<item/>";
  struct Case {
    std::string name;
    std::string doc;
    std::string want;  // "ok:<attributes of the root's first child>" or the error text
  };
  const Case cases[] = {
      {"1000 attributes", "<r><item" + attributes(1000) + "/></r>", "ok:1000"},
      {"1001 attributes", "<r><item" + attributes(1001) + "/></r>", kTooManyAttributes},
      {"200,000 attributes (2 MB)", "<r><item" + attributes(200'000) + "/></r>", kTooManyAttributes},
      {"200,000 attributes in the root", "<r" + attributes(200'000) + "/>", kTooManyAttributes},
      {"namespace declarations count as attributes", "<r><item" + attributes(999) + namespaces(2, "p") + "/></r>",
       kTooManyAttributes},
      {"namespace declarations in scope", "<r" + namespaces(600, "p") + "><item" + namespaces(500, "q") + "/></r>",
       kTooManyNamespaces},
      {"200,000 namespace declarations", "<r><item" + namespaces(200'000, "p") + "/></r>", kTooManyNamespaces},
      {"many elements each within the limit",
       [] {
         std::string doc = "<r>";
         for (int i = 0; i < 300; ++i) doc += "<item" + attributes(1000) + "/>";
         return doc + "</r>";
       }(),
       "ok:1000"},
      // The defaults are dropped with the rest of the DOCTYPE, so no start
      // tag pays for them.
      {"20,000 declared attribute defaults", "<!DOCTYPE r [<!ATTLIST item" + defaults + ">]><r>" + items + "</r>",
       "ok:1"},
      // A document that has failed is not read further (the parser would go
      // on without building anything, keeping the defaults): its error stands.
      {"an error before 20,000 declared attribute defaults",
       "<?xml version=\"1.0\" standalone=\"maybe\"?><!DOCTYPE r [<!ATTLIST item" + defaults + ">]><r>" + items + "</r>",
       "xml: line 1: standalone accepts only 'yes' or 'no'"},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    Result<XmlDocPtr> doc = read(c.doc);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kGenerousLimit) << c.name;
    std::string got;
    if (doc) {
      const xmlNode* root = xmlDocGetRootElement(doc->get());
      const xmlNode* first = root->children != nullptr ? root->children : root;
      got = "ok:" + std::to_string(attributeCount(first));
    } else {
      got = std::string(doc.error().message());
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// Documents of ordinary elements parse up to the node limit (about 16 MB of
// these), with and without the parser's own size limits lifted.
TEST(XmlReadTest, LargeDocumentsOfOrdinaryElementsParse) {
  // Ten nodes an item (five elements, five texts); four more for the root,
  // the dataset and its attribute.
  const std::string item = "<data><op>add</op><time>1700000000</time><title>T</title><id>42</id></data>\n";
  const int n = static_cast<int>((kMaxXMLNodes - 4) / 10);
  std::string doc = "<?xml version=\"1.0\"?>\n<infodata><dataset infoid=\"1\">";
  doc.reserve(doc.size() + item.size() * n + 32);
  for (int i = 0; i < n; ++i) doc += item;
  doc += "</dataset></infodata>";
  for (bool huge : {true, false}) {
    Result<XmlDocPtr> parsed = read(doc, huge);
    ASSERT_TRUE(parsed) << parsed.error().message();
    const xmlNode* dataset = xmlDocGetRootElement(parsed->get())->children;
    EXPECT_EQ(childCount(dataset), n) << huge;
  }
}

// Every node the tree gets counts toward the reply's fields as it is built: a
// document of exactly the fields left parses, one node more fails.
TEST(XmlReadTest, NodesCountTowardTheReplyFields) {
  struct Case {
    std::string name;
    std::string doc;
    size_t nodes;
  };
  const Case cases[] = {
      {"elements", "<r><a/><a/></r>", 3},
      {"text between elements", "<r>t<a/>t</r>", 4},
      {"text read in parts is one node", "<r>a&amp;b&#x4E2D;c</r>", 2},
      {"white space", "<r>\n <a/>\n</r>", 4},
      {"attributes and their values", "<r a=\"1\" b=\"2\"/>", 5},
      {"namespace declarations", "<r xmlns=\"u\" xmlns:p=\"v\"><p:a/></r>", 4},
      {"CDATA sections", "<r>a<![CDATA[c]]>e<![CDATA[]]></r>", 5},
      {"adjacent CDATA sections are one node", "<r><![CDATA[c]]><![CDATA[d]]></r>", 2},
      {"comments and processing instructions are not kept", "<!--c--><?p d?><r>a<!--c--><?p d?>b</r>", 2},
      {"nor in a DOCTYPE", "<!DOCTYPE r [<!--c--><?p d?>]><r/>", 1},
  };
  const std::string kOver = "reply field count 2097153 exceeds limit 2097152";
  for (const Case& c : cases) {
    for (const size_t left : {c.nodes, c.nodes - 1}) {
      budget::Scope b(Context::Background());
      ASSERT_TRUE(budget::Fields(budget::kMaxFields - left).has_value());
      Result<XmlDocPtr> doc = ReadXMLDocument(c.doc);
      if (left == c.nodes) {
        ASSERT_TRUE(doc) << c.name << ": " << doc.error().message();
        EXPECT_EQ(budget::Current().fields, budget::kMaxFields) << c.name;
        // What was counted is what was built (the document node aside).
        EXPECT_EQ(treeNodes(reinterpret_cast<const xmlNode*>(doc->get())) - 1, c.nodes) << c.name;
      } else {
        ASSERT_FALSE(doc) << c.name;
        EXPECT_TRUE(Is(doc.error(), budget::ErrReplyTooLarge)) << c.name;
        EXPECT_EQ(doc.error().message(), kOver) << c.name;
      }
    }
  }
}

// A long document's nodes are counted in chunks, yet it meets the reply's
// fields exactly as a short one does: with its nodes left it parses, with one
// fewer it fails at its last node; either way the count ends at the limit.
TEST(XmlReadTest, LongDocumentsMeetTheFieldLimitExactly) {
  std::string doc = "<r>";
  for (int i = 0; i < 5000; ++i) doc += i % 2 == 0 ? "<a/>" : "<b>t</b>";
  doc += "</r>";
  const size_t nodes = 1 + 2500 + 2 * 2500;
  for (const size_t left : {nodes, nodes - 1}) {
    budget::Scope b(Context::Background());
    ASSERT_TRUE(budget::Fields(budget::kMaxFields - left).has_value());
    Result<XmlDocPtr> r = ReadXMLDocument(doc);
    if (left == nodes) {
      ASSERT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "reply field count 2097153 exceeds limit 2097152");
    }
    EXPECT_EQ(budget::Current().fields, budget::kMaxFields) << left;
  }
}

// Without a call's budget a document still builds no more nodes than a
// reply's fields.
TEST(XmlReadTest, NodeLimitWithoutABudget) {
  for (const size_t nodes : {kMaxXMLNodes, kMaxXMLNodes + 1}) {
    std::string doc = "<r>";  // the root and nodes - 1 empty elements
    doc.reserve(4 * nodes + 8);
    for (size_t i = 1; i < nodes; ++i) doc += "<a/>";
    doc += "</r>";
    Result<XmlDocPtr> r = read(doc);
    if (nodes == kMaxXMLNodes) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(static_cast<size_t>(childCount(xmlDocGetRootElement(r->get()))), nodes - 1);
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(Is(r.error(), budget::ErrReplyTooLarge));
      EXPECT_EQ(r.error().message(), "reply field count 2097153 exceeds limit 2097152");
    }
  }
}

// The depth limit holds with the parser's own limits lifted or not.
TEST(XmlReadTest, DepthLimitWhateverTheOptions) {
  const auto nested = [](size_t levels) {
    std::string doc;
    doc.reserve(7 * levels);
    for (size_t i = 0; i < levels; ++i) doc += "<a>";
    for (size_t i = 0; i < levels; ++i) doc += "</a>";
    return doc;
  };
  const std::string kTooDeep = "xml: elements nest deeper than 256 levels";
  for (const bool huge : {true, false}) {
    EXPECT_TRUE(read(nested(256), huge)) << huge;
    for (const size_t levels : {257, 1'000'000}) {
      Result<XmlDocPtr> r = read(nested(levels), huge);
      ASSERT_FALSE(r) << huge << " " << levels;
      EXPECT_EQ(r.error().message(), kTooDeep) << huge << " " << levels;
    }
  }
}

// The root's children, one a line: "t:" text, "c:" CDATA, "e:<name>:" an
// element with its own text.
std::string childrenOf(const xmlNode* root) {
  std::string out;
  for (const xmlNode* c = root->children; c != nullptr; c = c->next) {
    const char* content = reinterpret_cast<const char*>(c->content);
    if (c->type == XML_TEXT_NODE) {
      out += std::string("t:") + (content != nullptr ? content : "") + "\n";
    } else if (c->type == XML_CDATA_SECTION_NODE) {
      out += std::string("c:") + (content != nullptr ? content : "") + "\n";
    } else if (c->type == XML_ELEMENT_NODE) {
      xmlChar* text = xmlNodeGetContent(c);
      out += "e:" + std::string(reinterpret_cast<const char*>(c->name)) + ":" +
             (text != nullptr ? reinterpret_cast<const char*>(text) : "") + "\n";
      xmlFree(text);
    }
  }
  return out;
}

// The parser hands a text over in pieces (at each reference, every few
// hundred bytes of non-ASCII text); the tree holds each text whole, in one
// node, beside the nodes around it, however many pieces and bytes it has.
TEST(XmlReadTest, TextReadInPiecesComesOutWhole) {
  std::string manyPieces;  // 8,000 bytes, 4,000 pieces
  for (int i = 0; i < 2000; ++i) manyPieces += "中&amp;";
  std::string manyPiecesRead;
  for (int i = 0; i < 2000; ++i) manyPiecesRead += "中&";
  const std::string longRun(3000, 'x');
  std::string longCJK;
  for (int i = 0; i < 3000; ++i) longCJK += "行";
  struct Case {
    std::string name;
    std::string doc;
    std::string want;  // childrenOf(root)
  };
  const Case cases[] = {
      {"a reference in Chinese text", "<r>指数 &amp; 行情 1</r>", "t:指数 & 行情 1\n"},
      {"several references", "<r>摘要 &lt;b&gt;1&lt;/b&gt; 内容</r>", "t:摘要 <b>1</b> 内容\n"},
      {"character references", "<r>a&#x4E2D;b&#20013;c&#39;</r>", "t:a中b中c'\n"},
      {"a reference first and last", "<r>&amp;x&quot;</r>", "t:&x\"\n"},
      {"texts in pieces around elements", "<r>a&amp;b<e>c&lt;d</e>e&gt;f<e/>&amp;</r>",
       "t:a&b\ne:e:c<d\nt:e>f\ne:e:\nt:&\n"},
      {"a comment between pieces", "<r>a&amp;<!--c-->b<?p d?>&amp;c</r>", "t:a&b&c\n"},
      {"CDATA between texts in pieces", "<r>a&amp;b<![CDATA[c&amp;]]>d&amp;e</r>", "t:a&b\nc:c&amp;\nt:d&e\n"},
      {"blanks after pieces", "<r>a&amp; \n <e/>\n</r>", "t:a& \n \ne:e:\nt:\n\n"},
      {"pieces beyond the buffer", "<r>" + manyPieces + "<e/>" + manyPieces + "</r>",
       "t:" + manyPiecesRead + "\ne:e:\nt:" + manyPiecesRead + "\n"},
      {"a long run after a reference", "<r>&amp;" + longRun + "&amp;" + longRun + "</r>",
       "t:&" + longRun + "&" + longRun + "\n"},
      {"long Chinese text after a reference", "<r>&amp;" + longCJK + "</r>", "t:&" + longCJK + "\n"},
  };
  for (const Case& c : cases) {
    for (const bool huge : {true, false}) {
      Result<XmlDocPtr> doc = read(c.doc, huge);
      ASSERT_TRUE(doc) << c.name << ": " << doc.error().message();
      EXPECT_EQ(childrenOf(xmlDocGetRootElement(doc->get())), c.want) << c.name << " " << huge;
    }
  }
}

// The bytes of the longest text node under `node`.
size_t longestText(const xmlNode* node) {
  size_t n = 0;
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
    if (c->type == XML_TEXT_NODE && c->content != nullptr) {
      n = std::max(n, std::strlen(reinterpret_cast<const char*>(c->content)));
    }
    n = std::max(n, longestText(c));
  }
  return n;
}

// A text node holds up to kMaxXMLText bytes however the parser hands its
// text over (one run, after a reference, two-byte characters; in the root or
// after a blank in an element), and a byte more fails the parse with its own
// error: never a text cut short, never another error. The options that lift
// the parser's size limits lift this one.
TEST(XmlReadTest, TextLimit) {
  std::string twoByte;
  for (size_t i = 0; i < kMaxXMLText / 2; ++i) twoByte += "\xC3\xA9";
  struct Case {
    std::string name;
    std::string open, text, close;  // `text` is kMaxXMLText bytes once read
  };
  const Case cases[] = {
      {"one run in the root", "<r>", std::string(kMaxXMLText, 't'), "</r>"},
      {"after a reference, in an element after a blank", "<r>\n<t>", "&amp;" + std::string(kMaxXMLText - 1, 't'),
       "</t></r>"},
      {"two-byte characters", "<r><t>", twoByte, "</t></r>"},
  };
  for (const Case& c : cases) {
    for (const size_t extra : {size_t{0}, size_t{1}}) {
      const std::string doc = c.open + c.text + std::string(extra, 't') + c.close;
      for (const bool huge : {false, true}) {
        Result<XmlDocPtr> r = read(doc, huge);
        if (extra > 0 && !huge) {
          ASSERT_FALSE(r) << c.name;
          EXPECT_EQ(r.error().message(), "xml: a text is longer than 10000000 bytes") << c.name;
          continue;
        }
        ASSERT_TRUE(r) << c.name << " " << extra << " " << huge << ": " << r.error().message();
        EXPECT_EQ(longestText(xmlDocGetRootElement(r->get())), kMaxXMLText + extra) << c.name << " " << huge;
      }
    }
  }
}

void countMessage(void* calls, const char*, ...) { ++*static_cast<int*>(calls); }
void countError(void* calls, xmlError*) { ++*static_cast<int*>(calls); }
void* noMemory(size_t) { return nullptr; }

// libxml2 prints some errors on standard error whatever the parse options say:
// a text beyond its limit, an xml:id that is no name or is defined twice, a
// failed allocation (raised without the parser's context). No parse writes
// there, on any thread; each error is the reader's own or dropped (a
// malformed document fails with the parser's first error, the cause of the
// others). A host's own handlers on the thread are neither called by a parse
// nor replaced.
TEST(XmlReadTest, NothingReachesTheHostsStandardError) {
  const std::string longText = "<r>\n<t>" + std::string(kMaxXMLText + 1, 't') + "</t></r>";
  struct Case {
    std::string name;
    std::string doc;
    bool huge;
    std::string want;  // "ok" or the error
  };
  const Case cases[] = {
      {"a text beyond the limit", longText, false, "xml: a text is longer than 10000000 bytes"},
      {"the same text with the limits lifted", longText, true, "ok"},
      {"an xml:id that is no name", "<r xml:id=\"1 2\"/>", true, "ok"},
      {"an xml:id defined twice", "<r><a xml:id=\"x\"/><a xml:id=\"x\"/></r>", false, "ok"},
      {"a value without quotes", "<r a=1/>", false, "xml: line 1: AttValue: \" or ' expected"},
  };
  const auto parseAll = [&] {
    for (const Case& c : cases) {
      Result<XmlDocPtr> r = read(c.doc, c.huge);
      EXPECT_EQ(r ? std::string("ok") : std::string(r.error().message()), c.want) << c.name;
    }
  };
  EXPECT_EQ(testing::StderrDuring(parseAll), "");
  EXPECT_EQ(testing::StderrDuring([&] { std::thread(parseAll).join(); }), "");

  xmlFreeFunc freeFunc;
  xmlMallocFunc mallocFunc;
  xmlReallocFunc reallocFunc;
  xmlStrdupFunc strdupFunc;
  ASSERT_EQ(xmlMemGet(&freeFunc, &mallocFunc, &reallocFunc, &strdupFunc), 0);
  std::optional<Result<XmlDocPtr>> noContext;
  xmlMemSetup(freeFunc, noMemory, reallocFunc, strdupFunc);
  const std::string printed = testing::StderrDuring([&] { noContext = ReadXMLDocument("<r/>"); });
  xmlMemSetup(freeFunc, mallocFunc, reallocFunc, strdupFunc);
  EXPECT_EQ(printed, "");
  ASSERT_FALSE(*noContext);
  EXPECT_EQ(noContext->error().message(), "xml: out of memory");

  const xmlGenericErrorFunc savedMessage = xmlGenericError;
  void* const savedMessageContext = xmlGenericErrorContext;
  const xmlStructuredErrorFunc savedError = xmlStructuredError;
  void* const savedErrorContext = xmlStructuredErrorContext;
  int calls = 0;
  xmlSetGenericErrorFunc(&calls, countMessage);
  xmlSetStructuredErrorFunc(&calls, countError);
  parseAll();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(xmlGenericError, countMessage);
  EXPECT_EQ(xmlGenericErrorContext, &calls);
  EXPECT_EQ(xmlStructuredError, countError);
  EXPECT_EQ(xmlStructuredErrorContext, &calls);
  // The host's own parse still reaches them.
  xmlFreeDoc(xmlReadMemory("<a></b>", 7, nullptr, nullptr, 0));
  EXPECT_GT(calls, 0);
  xmlSetGenericErrorFunc(savedMessageContext, savedMessage);
  xmlSetStructuredErrorFunc(savedErrorContext, savedError);
}

// A byte-order mark before the document is skipped, with or without an XML
// declaration after it; only one.
TEST(XmlReadTest, AByteOrderMarkIsSkipped) {
  const std::string kBOM = "\xEF\xBB\xBF";
  const std::string kBody = "<r><ret v=\"中\"/></r>";
  struct Case {
    std::string name;
    std::string doc;
    std::string want;  // "ok:<v of the root's first child>" or the error text
  };
  const Case cases[] = {
      {"no mark", kBody, "ok:中"},
      {"mark, no declaration", kBOM + kBody, "ok:中"},
      {"mark, white space, no declaration", kBOM + " \r\n" + kBody, "ok:中"},
      {"mark and declaration", kBOM + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + kBody, "ok:中"},
      {"mark, white space, declaration", kBOM + "\n <?xml version=\"1.0\"?>" + kBody, "ok:中"},
      {"white space, declaration", " \n<?xml version=\"1.0\"?>" + kBody, "ok:中"},
      {"two marks", kBOM + kBOM + kBody, "xml: line 1: Start tag expected, '<' not found"},
      {"a mark in a value stays", "<r><ret v=\"" + kBOM + "中\"/></r>", "ok:" + kBOM + "中"},
  };
  for (const Case& c : cases) {
    Result<XmlDocPtr> doc = read(c.doc);
    std::string got;
    if (doc) {
      const xmlNode* root = xmlDocGetRootElement(doc->get());
      xmlChar* v = root->children != nullptr ? xmlGetProp(root->children, reinterpret_cast<const xmlChar*>("v")) : nullptr;
      got = "ok:" + std::string(v != nullptr ? reinterpret_cast<const char*>(v) : "");
      xmlFree(v);
    } else {
      got = std::string(doc.error().message());
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(XmlReadTest, TheContextEndsTheParse) {
  Context cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  Result<XmlDocPtr> r = ReadXMLDocument("<r/>", {.ctx = &cancelled});
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled)) << r.error().message();
  {
    // The call's budget ends it too: its bytes are the parse's steps.
    budget::Scope b(cancelled);
    r = ReadXMLDocument("<r>" + std::string(budget::kStride, ' ') + "</r>");
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrCanceled)) << r.error().message();
  }

  // A document far too large to parse within the deadline ends at it.
  const std::string item = "<item><title>" + std::string(40, 't') + "</title></item>";
  std::string doc = "<r>";
  while (doc.size() < (size_t{64} << 20) - 64) doc += item;
  doc += "</r>";
  Context ctx = Context::Background().WithTimeout(std::chrono::milliseconds(20));
  const auto start = std::chrono::steady_clock::now();
  r = ReadXMLDocument(doc, {.huge = true, .ctx = &ctx});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded)) << r.error().message();
  EXPECT_LT(took, kGenerousLimit);
}

}  // namespace
}  // namespace quote
