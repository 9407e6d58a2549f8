// XML documents of the news services: the declared charset through the
// charset label table, then the shared reader (no network, the first element
// only, a DOCTYPE skipped unread).
#pragma once

#include <libxml/tree.h>

#include <string>
#include <string_view>

#include "internal/support/budget.h"
#include "internal/support/bytes.h"
#include "internal/support/result.h"
#include "internal/support/xml_read.h"

namespace quote {

// Fails with "xml: ..." on a charset the table does not know, malformed XML
// or a document without a root element, and with the context's error once the
// call's context (when given) ends.
Result<XmlDocPtr> readNewsXML(Bytes body, const Context* ctx = nullptr);

// The element's own character data (text and CDATA children, in order);
// nested elements' text is not included. One budget step a child.
Result<std::string> xmlElementText(const xmlNode* node);

// Element children of a node with the given name, in document order.
template <typename F>
void forEachXMLChild(const xmlNode* node, std::string_view name, F&& f) {
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
    if (c->type != XML_ELEMENT_NODE || c->name == nullptr) continue;
    if (std::string_view(reinterpret_cast<const char*>(c->name)) == name) f(c);
  }
}

// The same, one budget step a child (a reply decides how many there are);
// f returns a Status and the walk stops at the first failure.
template <typename F>
Status eachXMLChild(const xmlNode* node, std::string_view name, F&& f) {
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
    QUOTE_TRY(budget::Step());
    if (c->type != XML_ELEMENT_NODE || c->name == nullptr) continue;
    if (std::string_view(reinterpret_cast<const char*>(c->name)) == name) QUOTE_TRY(f(c));
  }
  return {};
}

inline std::string_view xmlName(const xmlNode* node) {
  return node->name != nullptr ? std::string_view(reinterpret_cast<const char*>(node->name)) : std::string_view();
}

}  // namespace quote
