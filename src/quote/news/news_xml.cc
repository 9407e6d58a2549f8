#include "quote/news/news_xml.h"

#include <libxml/parser.h>

#include <climits>

#include "internal/support/text.h"
#include "internal/windowsauth/xml.h"

namespace quote {
namespace {

struct CtxtDeleter {
  void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};

void initLibxml() {
  static const bool once = [] {
    xmlInitParser();
    return true;
  }();
  (void)once;
}

}  // namespace

Result<XmlDocPtr> readNewsXML(Bytes body) {
  if (body.size() > static_cast<size_t>(INT_MAX)) return Error::New("xml: document too large");
  Result<std::string> utf8 = windowsauth::decodeXMLCharset(body);
  if (!utf8) return utf8.error();
  if (utf8->size() > static_cast<size_t>(INT_MAX)) return Error::New("xml: document too large");
  initLibxml();
  std::unique_ptr<xmlParserCtxt, CtxtDeleter> ctxt(xmlNewParserCtxt());
  if (!ctxt) return Error::New("xml: out of memory");
  // No XML_PARSE_NOENT (entities stay unexpanded) and no XML_PARSE_HUGE (the
  // parser's own depth and size limits stay on).
  constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC;
  XmlDocPtr doc(xmlCtxtReadMemory(ctxt.get(), utf8->data(), static_cast<int>(utf8->size()), nullptr, "UTF-8",
                                  kOptions));
  if (!doc) {
    const xmlError* e = xmlCtxtGetLastError(ctxt.get());
    std::string msg = e != nullptr && e->message != nullptr ? std::string(TrimSpace(e->message)) : "syntax error";
    if (e != nullptr) msg = "line " + std::to_string(e->line) + ": " + msg;
    return Error::New("xml: " + msg);
  }
  if (doc->intSubset != nullptr || doc->extSubset != nullptr) return Error::New("xml: DOCTYPE is not allowed");
  if (xmlDocGetRootElement(doc.get()) == nullptr) return Error::New("xml: no root element");
  return doc;
}

std::string xmlElementText(const xmlNode* node) {
  std::string out;
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
    if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content != nullptr) {
      out += reinterpret_cast<const char*>(c->content);
    }
  }
  return out;
}

}  // namespace quote
