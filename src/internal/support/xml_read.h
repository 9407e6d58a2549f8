// The one way replies are read as XML documents (libxml2): no network, the
// first element only, and a DOCTYPE skipped without being read.
//
// A DOCTYPE is passed over: its external subset is never loaded, nothing is
// fetched, and none of its declarations is kept, so a reference to an entity
// it declares fails like a reference to an unknown entity. Content after the
// first (root) element is ignored. White space before the XML declaration is
// dropped (a byte-order mark before it too).
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string_view>

#include "internal/support/result.h"

namespace quote {

struct XmlDocDeleter {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocDeleter>;

struct XmlReadOptions {
  // "line N: " before the parser's message.
  bool line_in_errors = true;
  // Lifts the parser's own size limits (for documents as large as a reply's
  // body limit); the depth limit stays.
  bool huge = false;
};

// Parses UTF-8 text (any declared encoding is ignored: the caller converted
// it). Failures read "xml: <message>"; a document without a root element
// fails with "xml: no root element".
Result<XmlDocPtr> ReadXMLDocument(std::string_view utf8, XmlReadOptions options = {});

}  // namespace quote
