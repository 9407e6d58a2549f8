#include "internal/support/xml_read.h"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "internal/support/budget.h"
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

static_assert(kMaxXMLText == XML_MAX_TEXT_LENGTH);

void dropMessage(void*, const char*, ...) {}
void dropError(void*, xmlError*) {}

// The parser hands a text over in pieces: at each entity or character
// reference, and every few hundred bytes of non-ASCII text. The builder
// appends each piece to the text node (a call, a check of who owns the text,
// often a reallocation); the pieces after the first are gathered here up to
// this many bytes and appended at once.
constexpr int kPendingTextBytes = 1024;

// What the hooks saw during one parse (the context's _private).
struct ParseState {
  xmlParserCtxt* parser = nullptr;
  std::string_view rest;  // text not yet handed to the parser
  const Context* ctx = nullptr;
  std::string unknown_entity;
  int unknown_entity_line = 0;
  // Why the parse was given up: a limit, or the context's end.
  std::optional<Error> stopped;
  // The parser's first error (keepParserError); the rest of the text is not
  // read.
  std::optional<std::string> failed;
  int failed_line = 0;
  // The bytes a text node may hold, and those handed over for the text node
  // being built (at least what the builder has appended to it).
  size_t max_text = kMaxXMLText;
  size_t text_len = 0;
  // Nodes built so far (elements, attributes and their values, namespace
  // declarations, text, CDATA): bounded whether or not a call's budget is
  // installed.
  size_t nodes = 0;
  // The reply's fields the nodes are counted toward, drawn in chunks.
  budget::FieldCredit fields;
  // The tree builder's handlers, called once a node has been counted.
  charactersSAXFunc characters = nullptr;
  charactersSAXFunc ignorable_whitespace = nullptr;
  cdataBlockSAXFunc cdata_block = nullptr;
  // The pieces of a text after its first, not yet handed to the tree
  // builder (see charactersCounted).
  int pending_len = 0;
  char pending[kPendingTextBytes];
};

// The parser asks for more text when it has used up what it holds; it then
// holds at most one piece ahead of what it has parsed.
constexpr int kPieceBytes = 4096;

xmlParserCtxt* parserOf(void* ctx) { return static_cast<xmlParserCtxt*>(ctx); }
ParseState& stateOf(void* ctx) { return *static_cast<ParseState*>(parserOf(ctx)->_private); }

Error tooManyAttributes() {
  return Error::New("xml: an element has more than " + std::to_string(kMaxXMLAttributes) + " attributes");
}
Error tooManyNamespaces() {
  return Error::New("xml: more than " + std::to_string(kMaxXMLAttributes) + " namespace declarations in scope");
}
Error tooDeep() { return Error::New("xml: elements nest deeper than " + std::to_string(kMaxXMLDepth) + " levels"); }
Error textTooLong() { return Error::New("xml: a text is longer than " + std::to_string(kMaxXMLText) + " bytes"); }

void stopParse(void* ctx, Error why) {
  ParseState& st = stateOf(ctx);
  if (!st.stopped) st.stopped = std::move(why);
  xmlStopParser(parserOf(ctx));
}

// The node count's failures, out of the way of the counting itself (called
// for every node).
[[gnu::noinline, gnu::cold]] bool overFields(void* ctx, Status s) {
  stopParse(ctx, s.error());
  return false;
}
[[gnu::noinline, gnu::cold]] bool overNodes(void* ctx, size_t count) {
  stopParse(ctx, Error::WithId(budget::ErrReplyTooLarge, "reply field count " + std::to_string(count) +
                                                             " exceeds limit " + std::to_string(kMaxXMLNodes)));
  return false;
}

// Counts n nodes about to be built, toward the reply's fields (when a call's
// budget is installed) and toward the document's own cap (always, so that
// memory stays bounded for any document); false once the parse is stopped.
bool countNodes(void* ctx, size_t n) {
  ParseState& st = stateOf(ctx);
  if (Status s = st.fields.Take(n); !s) [[unlikely]] {
    return overFields(ctx, std::move(s));
  }
  if (n > kMaxXMLNodes - st.nodes) [[unlikely]] {
    return overNodes(ctx, st.nodes + n);
  }
  st.nodes += n;
  return true;
}

// Appends the gathered pieces to their text node: before anything else is
// built (or the text is read), so the tree comes out as the builder alone
// makes it.
void flushText(ParseState& st, void* ctx) {
  if (st.pending_len == 0) [[likely]] {
    return;
  }
  const int len = std::exchange(st.pending_len, 0);
  st.characters(ctx, reinterpret_cast<const xmlChar*>(st.pending), len);
}

// The exact checks, once the parser has read a start tag (before any node of
// it is built: the tree appends each attribute by walking the ones before).
// The depth is checked here whatever the options: the parser's own depth
// limit goes with its other limits when they are lifted.
void startElementWithinLimits(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                              int nb_namespaces, const xmlChar** namespaces, int nb_attributes, int nb_defaulted,
                              const xmlChar** attributes) {
  if (nb_attributes + nb_namespaces > kMaxXMLAttributes) return stopParse(ctx, tooManyAttributes());
  if (parserOf(ctx)->nsNr / 2 > kMaxXMLAttributes) return stopParse(ctx, tooManyNamespaces());
  // The open elements are the tree builder's node stack.
  if (parserOf(ctx)->nodeNr >= kMaxXMLDepth) return stopParse(ctx, tooDeep());
  // The element, each attribute with the text node of its value, each
  // namespace declaration.
  const size_t n = 1 + 2 * static_cast<size_t>(nb_attributes) + static_cast<size_t>(nb_namespaces);
  if (!countNodes(ctx, n)) return;
  flushText(stateOf(ctx), ctx);
  xmlSAX2StartElementNs(ctx, localname, prefix, uri, nb_namespaces, namespaces, nb_attributes, nb_defaulted,
                        attributes);
}

// Whether the tree builder makes a new node of this type for character data,
// rather than appending it to the element's last child (as it does to a
// text node after text, a CDATA section after CDATA). Outside the root
// element nothing is built.
bool buildsTextNode(void* ctx, xmlElementType type) {
  const xmlNode* parent = parserOf(ctx)->node;
  if (parent == nullptr) return false;
  const xmlNode* last = parent->last;
  return last == nullptr || last->type != type || (type == XML_TEXT_NODE && last->name != xmlStringText);
}

// The first piece of a text builds its node (counted); the pieces that
// follow it are gathered and appended at once (flushText), never more than
// the buffer holds. Outside the root element the builder is handed the text,
// as before, to drop it. The text's length is checked here, before the
// builder's own check would see it (which cuts the text short, and prints).
void charactersCounted(void* ctx, const xmlChar* ch, int len) {
  ParseState& st = stateOf(ctx);
  if (st.pending_len == 0) {
    if (buildsTextNode(ctx, XML_TEXT_NODE)) {
      if (!countNodes(ctx, 1)) return;
      st.text_len = static_cast<size_t>(len);
      if (auto built = st.characters) built(ctx, ch, len);
      return;
    }
    if (parserOf(ctx)->node == nullptr) {
      if (auto built = st.characters) built(ctx, ch, len);
      return;
    }
  }
  st.text_len += static_cast<size_t>(len);
  if (st.text_len > st.max_text) [[unlikely]] {
    return stopParse(ctx, textTooLong());
  }
  if (len > kPendingTextBytes - st.pending_len) [[unlikely]] {
    flushText(st, ctx);
    if (len > kPendingTextBytes) {
      st.characters(ctx, ch, len);
      return;
    }
  }
  std::memcpy(st.pending + st.pending_len, ch, static_cast<size_t>(len));
  st.pending_len += len;
}
void ignorableWhitespaceCounted(void* ctx, const xmlChar* ch, int len) {
  ParseState& st = stateOf(ctx);
  flushText(st, ctx);
  if (buildsTextNode(ctx, XML_TEXT_NODE) && !countNodes(ctx, 1)) return;
  if (auto built = st.ignorable_whitespace) built(ctx, ch, len);
}
void cdataBlockCounted(void* ctx, const xmlChar* value, int len) {
  ParseState& st = stateOf(ctx);
  flushText(st, ctx);
  if (buildsTextNode(ctx, XML_CDATA_SECTION_NODE) && !countNodes(ctx, 1)) return;
  if (auto built = st.cdata_block) built(ctx, value, len);
}
// Comments and processing instructions are passed over: no reader looks at
// them, and each would cost the tree a node and a copy of its text.
void skipComment(void*, const xmlChar*) {}
void skipProcessingInstruction(void*, const xmlChar*, const xmlChar*) {}

// Checked before each piece of text is handed over. The parser's own work on
// a start tag (its duplicate-attribute check, its namespace lookups) grows
// with the square of the tag's attributes and runs before any callback sees
// the tag, so its tables are looked at here: the attribute table grows to
// twice what the largest start tag so far needed, the namespace stack doubles
// when full. A document that has already failed is not read further (the
// parser would go on checking the rest without building anything, and with
// the attribute defaults of a DOCTYPE it did not finish).
bool mayReadOn(ParseState& st) {
  if (st.stopped || st.failed) return false;
  if (st.ctx != nullptr) {
    if (std::optional<Error> ended = st.ctx->Err()) {
      st.stopped = std::move(*ended);
      return false;
    }
  }
  const xmlParserCtxt* p = st.parser;
  if (p->maxatts > 10 * (kMaxXMLAttributes + 2)) {
    st.stopped = tooManyAttributes();
    return false;
  }
  if (p->nsMax > 4 * kMaxXMLAttributes) {
    st.stopped = tooManyNamespaces();
    return false;
  }
  // Failed without a parser error kept (none is known to).
  if (p->wellFormed == 0) {
    const xmlError* e = xmlCtxtGetLastError(const_cast<xmlParserCtxt*>(p));
    st.failed = e != nullptr && e->message != nullptr ? std::string(TrimSpace(e->message)) : "syntax error";
    st.failed_line = e != nullptr ? e->line : 0;
    return false;
  }
  return true;
}

// The input callback: the next piece of the text, or its end (0) once the
// parse is given up.
int readPiece(void* state, char* buf, int len) {
  ParseState& st = *static_cast<ParseState*>(state);
  if (len <= 0 || !mayReadOn(st)) return 0;
  const size_t n = std::min({st.rest.size(), static_cast<size_t>(len), static_cast<size_t>(kPieceBytes)});
  // The bytes handed over are the parse's steps of the call's budget.
  if (Status s = budget::Steps(n); !s) {
    st.stopped = s.error();
    return 0;
  }
  if (n > 0) std::memcpy(buf, st.rest.data(), n);
  st.rest.remove_prefix(n);
  return static_cast<int>(n);
}

// The root element closed: whatever follows it is not read.
void endElementStopAtRoot(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
  flushText(stateOf(ctx), ctx);
  xmlSAX2EndElementNs(ctx, localname, prefix, uri);
  if (parserOf(ctx)->nodeNr == 0) xmlStopParser(parserOf(ctx));
}

// A DOCTYPE and its declarations are passed over: no subset is kept or
// loaded, no entity, attribute default or notation is declared.
void skipSubset(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}
// After the internal subset: the parser keeps the attribute defaults it
// declares for itself and would add them to every start tag of that element
// (to be dropped again by the tree), a cost that grows with their square.
void dropDeclaredDefaults(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  xmlParserCtxt* p = parserOf(ctx);
  if (p->attsDefault != nullptr) {
    xmlHashFree(p->attsDefault, xmlHashDefaultDeallocator);
    p->attsDefault = nullptr;
  }
}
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

// Every error raised with the parser's context comes here (its structured
// handler), whatever the thread's handlers are, and is dropped. The first
// error of the parser itself is kept and fails the document: it is the cause
// of any that follow, and the builder's errors (a text beyond its limit, an
// allocation) leave the document looking well formed though its text was cut
// short. Warnings, namespace and validity errors (an xml:id that is no name,
// or defined twice) leave the document as it is.
void keepParserError(void* ctx, xmlError* e) {
  if (e == nullptr || e->domain != XML_FROM_PARSER || e->level < XML_ERR_ERROR) return;
  ParseState& st = stateOf(ctx);
  if (st.failed) return;
  st.failed = e->message != nullptr ? std::string(TrimSpace(e->message)) : "syntax error";
  st.failed_line = e->line;
}

bool isXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text after a byte-order mark, from its XML declaration on: white space
// before a declaration (which the parser refuses there) is dropped. Without a
// declaration the text after the mark is kept whole.
std::string_view fromDeclaration(std::string_view doc) {
  if (doc.starts_with("\xEF\xBB\xBF")) doc.remove_prefix(3);
  std::string_view rest = doc;
  while (!rest.empty() && isXMLSpace(rest.front())) rest.remove_prefix(1);
  return rest.starts_with("<?xml") ? rest : doc;
}

}  // namespace

XmlMessagesDropped::XmlMessagesDropped()
    : generic_(xmlGenericError),
      generic_context_(xmlGenericErrorContext),
      structured_(xmlStructuredError),
      structured_context_(xmlStructuredErrorContext) {
  xmlSetGenericErrorFunc(nullptr, dropMessage);
  xmlSetStructuredErrorFunc(nullptr, dropError);
}

XmlMessagesDropped::~XmlMessagesDropped() {
  xmlSetGenericErrorFunc(generic_context_, generic_);
  xmlSetStructuredErrorFunc(structured_context_, structured_);
}

Result<XmlDocPtr> ReadXMLDocument(std::string_view utf8, XmlReadOptions options) {
  utf8 = fromDeclaration(utf8);
  if (utf8.size() > static_cast<size_t>(INT_MAX)) return Error::New("xml: document too large");
  initLibxml();
  // Errors raised without the parser's context (an allocation, the input's
  // encoding) and libxml2's direct messages go to the thread's handlers.
  XmlMessagesDropped quiet;
  std::unique_ptr<xmlParserCtxt, CtxtDeleter> ctxt(xmlNewParserCtxt());
  if (!ctxt) return Error::New("xml: out of memory");
  ParseState state;
  state.parser = ctxt.get();
  state.rest = utf8;
  state.ctx = options.ctx;
  if (options.huge) state.max_text = SIZE_MAX;
  ctxt->_private = &state;
  xmlSAXHandler* sax = ctxt->sax;
  // The parse options below leave some errors printed through the builder's
  // own handler (XML_PARSE_NOERROR does not reach it): the context's
  // structured handler takes every error before any other handler.
  sax->serror = keepParserError;
  state.characters = sax->characters;
  state.ignorable_whitespace = sax->ignorableWhitespace;
  state.cdata_block = sax->cdataBlock;
  sax->characters = charactersCounted;
  // The parser looks at each blank text for whether it is ignorable only when
  // the two handlers differ; the builder keeps blanks with its character
  // handler, so one hook serves both.
  sax->ignorableWhitespace =
      state.ignorable_whitespace == state.characters ? sax->characters : ignorableWhitespaceCounted;
  sax->cdataBlock = cdataBlockCounted;
  sax->comment = skipComment;
  sax->processingInstruction = skipProcessingInstruction;
  sax->startElementNs = startElementWithinLimits;
  sax->endElementNs = endElementStopAtRoot;
  sax->internalSubset = skipSubset;
  sax->externalSubset = dropDeclaredDefaults;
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
  // COMPACT keeps short texts inside their nodes (the tree is only read).
  int flags = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC | XML_PARSE_COMPACT;
  if (options.huge) flags |= XML_PARSE_HUGE;
  XmlDocPtr doc(xmlCtxtReadIO(ctxt.get(), readPiece, nullptr, &state, nullptr, "UTF-8", flags));
  // The reply's fields are now exactly the nodes built.
  state.fields.Settle();
  if (!state.unknown_entity.empty()) {
    std::string msg = "Entity '" + state.unknown_entity + "' not defined";
    if (options.line_in_errors) msg = "line " + std::to_string(state.unknown_entity_line) + ": " + msg;
    return Error::New("xml: " + msg);
  }
  if (state.stopped) return *state.stopped;
  if (state.failed) {
    std::string msg = *state.failed;
    if (options.line_in_errors) msg = "line " + std::to_string(state.failed_line) + ": " + msg;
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
