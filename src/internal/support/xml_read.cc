#include "internal/support/xml_read.h"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>

#include <climits>
#include <string>

#include "internal/support/text.h"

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

// What the hooks saw during one parse (the context's _private).
struct ParseState {
  std::string unknown_entity;
  int unknown_entity_line = 0;
};

xmlParserCtxt* parserOf(void* ctx) { return static_cast<xmlParserCtxt*>(ctx); }
ParseState& stateOf(void* ctx) { return *static_cast<ParseState*>(parserOf(ctx)->_private); }

// The root element closed: whatever follows it is not read.
void endElementStopAtRoot(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
  xmlSAX2EndElementNs(ctx, localname, prefix, uri);
  if (parserOf(ctx)->nodeNr == 0) xmlStopParser(parserOf(ctx));
}

// A DOCTYPE and its declarations are passed over: no subset is kept or
// loaded, no entity, attribute default or notation is declared.
void skipSubset(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}
void skipEntityDecl(void*, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {}
void skipAttributeDecl(void*, const xmlChar*, const xmlChar*, int, int, const xmlChar*, xmlEnumeration* tree) {
  xmlFreeEnumeration(tree);
}
void skipElementDecl(void*, const xmlChar*, int, xmlElementContent*) {}
void skipNotationDecl(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}
void skipUnparsedEntityDecl(void*, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*) {}
xmlParserInput* resolveNothing(void*, const xmlChar*, const xmlChar*) { return nullptr; }
xmlEntity* noParameterEntity(void*, const xmlChar*) { return nullptr; }

// Only the five predefined entities exist; any other reference ends the parse.
void unknownEntity(void* ctx, const xmlChar* name) {
  ParseState& st = stateOf(ctx);
  if (st.unknown_entity.empty()) {
    st.unknown_entity = name != nullptr ? reinterpret_cast<const char*>(name) : "";
    st.unknown_entity_line = parserOf(ctx)->input != nullptr ? parserOf(ctx)->input->line : 0;
  }
  xmlStopParser(parserOf(ctx));
}
// Inside the DOCTYPE the parser looks up the entity it has just passed over;
// that is no reference.
xmlEntity* predefinedEntityOnly(void* ctx, const xmlChar* name) {
  xmlEntity* e = xmlGetPredefinedEntity(name);
  if (e == nullptr && parserOf(ctx)->inSubset == 0) unknownEntity(ctx, name);
  return e;
}

bool isXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text from its XML declaration on: white space before a declaration
// (which the parser refuses there) is dropped, with a byte-order mark before it.
std::string_view fromDeclaration(std::string_view doc) {
  std::string_view rest = doc;
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  while (!rest.empty() && isXMLSpace(rest.front())) rest.remove_prefix(1);
  return rest.starts_with("<?xml") ? rest : doc;
}

}  // namespace

Result<XmlDocPtr> ReadXMLDocument(std::string_view utf8, XmlReadOptions options) {
  utf8 = fromDeclaration(utf8);
  if (utf8.size() > static_cast<size_t>(INT_MAX)) return Error::New("xml: document too large");
  initLibxml();
  std::unique_ptr<xmlParserCtxt, CtxtDeleter> ctxt(xmlNewParserCtxt());
  if (!ctxt) return Error::New("xml: out of memory");
  ParseState state;
  ctxt->_private = &state;
  xmlSAXHandler* sax = ctxt->sax;
  sax->endElementNs = endElementStopAtRoot;
  sax->internalSubset = skipSubset;
  sax->externalSubset = skipSubset;
  sax->entityDecl = skipEntityDecl;
  sax->attributeDecl = skipAttributeDecl;
  sax->elementDecl = skipElementDecl;
  sax->notationDecl = skipNotationDecl;
  sax->unparsedEntityDecl = skipUnparsedEntityDecl;
  sax->resolveEntity = resolveNothing;
  sax->getParameterEntity = noParameterEntity;
  sax->getEntity = predefinedEntityOnly;
  sax->reference = unknownEntity;
  // No XML_PARSE_NOENT, DTDLOAD, DTDATTR or DTDVALID: nothing a DOCTYPE says
  // is loaded or applied.
  int flags = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC;
  if (options.huge) flags |= XML_PARSE_HUGE;
  XmlDocPtr doc(
      xmlCtxtReadMemory(ctxt.get(), utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8", flags));
  if (!state.unknown_entity.empty()) {
    std::string msg = "Entity '" + state.unknown_entity + "' not defined";
    if (options.line_in_errors) msg = "line " + std::to_string(state.unknown_entity_line) + ": " + msg;
    return Error::New("xml: " + msg);
  }
  if (!doc) {
    const xmlError* e = xmlCtxtGetLastError(ctxt.get());
    std::string msg = e != nullptr && e->message != nullptr ? std::string(TrimSpace(e->message)) : "syntax error";
    if (e != nullptr && options.line_in_errors) msg = "line " + std::to_string(e->line) + ": " + msg;
    return Error::New("xml: " + msg);
  }
  if (xmlDocGetRootElement(doc.get()) == nullptr) return Error::New("xml: no root element");
  return doc;
}

}  // namespace quote
