// The shared XML reader: the attribute and namespace limits that bound the
// parser's work, the context that ends a parse, and large ordinary documents.
#include "internal/support/xml_read.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "internal/support/context.h"
#include "internal/support/error.h"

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
       "xml: line 1: parsing XML declaration: '?>' expected"},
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

// Documents of ordinary elements parse up to the size of the largest reply,
// with and without the parser's own size limits lifted.
TEST(XmlReadTest, LargeDocumentsOfOrdinaryElementsParse) {
  const std::string item = "<data><op>add</op><time>1700000000</time><title>T</title><id>42</id></data>\n";
  const int n = static_cast<int>((size_t{24} << 20) / item.size());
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

TEST(XmlReadTest, TheContextEndsTheParse) {
  Context cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  Result<XmlDocPtr> r = ReadXMLDocument("<r/>", {.ctx = &cancelled});
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled)) << r.error().message();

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
