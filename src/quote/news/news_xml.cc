/*
 * Reads news XML replies into a document once their declared charset has been converted to UTF-8,
 * and collects an element's own character data.
 */
#include "quote/news/news_xml.h"

#include <climits>

#include "internal/windowsauth/xml.h"

namespace quote {

Result<XmlDocPtr> readNewsXML(Bytes body, const Context* ctx) {
  // Sizes past INT_MAX are refused before any conversion.
  if (body.size() > static_cast<size_t>(INT_MAX)) return Error::New("xml: document too large");
  std::string converted;
  // The text may be held in converted, which lives until the document is read.
  QUOTE_ASSIGN_OR_RETURN(std::string_view utf8, windowsauth::xmlAsUTF8(body, converted));
  return ReadXMLDocument(utf8, {.ctx = ctx});
}

Result<std::string> xmlElementText(const xmlNode* node) {
  std::string out;
  // Each child costs a step, element or not.
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
    QUOTE_TRY(budget::Step());
    if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content != nullptr) {
      out += reinterpret_cast<const char*>(c->content);
    }
  }
  return out;
}

}  // namespace quote
