// The one way replies are read as XML documents (libxml2): no network, the
// first element only, a DOCTYPE skipped without being read, and comments and
// processing instructions left out of the tree.
//
// A DOCTYPE is passed over: its external subset is never loaded, nothing is
// fetched, and none of its declarations is kept, so a reference to an entity
// it declares fails like a reference to an unknown entity. Content after the
// first (root) element is ignored. White space before the XML declaration is
// dropped (a byte-order mark before it too).
//
// The cost of a parse is bounded: an element may carry at most
// kMaxXMLAttributes attributes (namespace declarations included), at most as
// many namespace declarations may be in scope at once, elements nest at most
// kMaxXMLDepth levels, and a document builds at most kMaxXMLNodes nodes. The
// nodes also count toward the fields of the reply under the call's budget
// (budget.h), when one is installed. The parse ends with the context's error
// once the context given in the options, or the call's budget, ends. The
// document is handed to the parser a few kilobytes at a time and these limits
// are checked between the pieces or as each node is built, so a hostile
// document is given up early.
//
// Nothing of a parse reaches the host's streams: libxml2 prints some errors
// on standard error whatever the parse options say (a text beyond its size
// limit, an xml:id that is no name or is defined twice), so every message it
// raises during the parse is dropped (XmlMessagesDropped below) and the
// failure, if any, is read from the parser and returned.
#pragma once

#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <memory>
#include <string_view>

#include "internal/support/context.h"
#include "internal/support/limits.h"
#include "internal/support/result.h"

namespace quote {

// Far above the few attributes of any element a reply carries; the parser's
// work on one element grows with the square of its attribute count.
inline constexpr int kMaxXMLAttributes = 1000;

// The parser's own default: nothing a reply carries nests more than a few
// levels.
inline constexpr int kMaxXMLDepth = 256;

// The fields of a reply: elements, attributes, the text nodes of attribute
// values, namespace declarations, texts and CDATA sections each count one.
// Each costs the tree a hundred bytes or more, so this bounds the tree near
// 300 MB.
inline constexpr size_t kMaxXMLNodes = kMaxFieldsPerReply;

// The most bytes a text node holds unless the options lift the parser's size
// limits (the parser's own limit, which it would otherwise meet by cutting
// the text short or failing with a message about something else).
inline constexpr size_t kMaxXMLText = 10'000'000;

struct XmlDocDeleter {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocDeleter>;

struct XmlReadOptions {
  // "line N: " before the parser's message.
  bool line_in_errors = true;
  // Lifts the parser's own size limits (for documents as large as a reply's
  // body limit); the depth and node limits above stay.
  bool huge = false;
  // The call's context: the parse fails with its error once it ends.
  const Context* ctx = nullptr;
};

// Parses UTF-8 text (any declared encoding is ignored: the caller converted
// it; a byte-order mark before it is skipped). Failures read "xml: <message>";
// a document without a root element fails with "xml: no root element"; a
// document beyond the limits above fails with "xml: an element has more than
// 1000 attributes", "xml: more than 1000 namespace declarations in scope",
// "xml: elements nest deeper than 256 levels", "xml: a text is longer than
// 10000000 bytes" (without `huge`) or, beyond the nodes or the reply's fields,
// the budget's error ("reply field count 2097153 exceeds limit 2097152",
// budget::ErrReplyTooLarge). A malformed document fails with the parser's
// first error (the later ones mostly follow from it).
Result<XmlDocPtr> ReadXMLDocument(std::string_view utf8, XmlReadOptions options = {});

// While one lives, every message libxml2 raises on this thread is dropped
// instead of going to its default handlers, which print on standard error;
// the thread's handlers before it (the host's own, if it set any) come back
// when it ends. Around every use of libxml2 that may raise one: a parse
// (ReadXMLDocument holds one), and the tree's functions that allocate (an
// attribute's value), which report a failed allocation.
class XmlMessagesDropped {
 public:
  XmlMessagesDropped();
  ~XmlMessagesDropped();
  XmlMessagesDropped(const XmlMessagesDropped&) = delete;
  XmlMessagesDropped& operator=(const XmlMessagesDropped&) = delete;

 private:
  xmlGenericErrorFunc generic_;
  void* generic_context_;
  xmlStructuredErrorFunc structured_;
  void* structured_context_;
};

}  // namespace quote
