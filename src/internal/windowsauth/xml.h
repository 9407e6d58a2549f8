// XML replies of the authentication service. Only the attributes of the root
// element's direct children "ret" and "item" are read; the root may have any
// name. Documents are read by the shared reader (internal/support/xml_read.h):
// no network, the first element only, a DOCTYPE skipped unread.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "internal/auth/token.h"
#include "internal/support/bytes.h"
#include "internal/support/context.h"
#include "internal/support/result.h"

namespace quote::windowsauth {

using XmlAttributes = std::map<std::string, std::string>;

struct AuthXMLReply {
  XmlAttributes ret;   // attributes of "ret" (later elements override earlier)
  XmlAttributes item;  // attributes of "item"
};

// Parses one document (up to the reply body limit). A declared encoding other
// than UTF-8 is decoded by the charset its WHATWG label names; a label that
// names no known encoding fails. The parse ends with the context's error once
// the call's context (when given) ends.
Result<AuthXMLReply> parseAuthXML(Bytes body, const Context* ctx = nullptr);

// The "ret" and "item" attributes of a UTF-8 document (up to the reply body
// limit). Syntax errors read "xml: <message>", with "line N: " before the
// message when line_in_errors is set.
Result<AuthXMLReply> parseRetItemXML(std::string_view utf8, bool line_in_errors, const Context* ctx = nullptr);

// The body decoded as UTF-8 text by its declared charset label (none: UTF-8).
Result<std::string> decodeXMLCharset(Bytes body);
// The same without a copy where the body is UTF-8 already: a view of the body,
// or of `converted`, which then holds the decoded text.
Result<std::string_view> xmlAsUTF8(Bytes body, std::string& converted);

Status unmarshalAuthXML(Bytes body, auth::AuthPublicKey& out, const Context* ctx = nullptr);
Status unmarshalAuthXML(Bytes body, auth::AuthSession& out, const Context* ctx = nullptr);
Status unmarshalAuthXML(Bytes body, auth::AuthPassport& out, const Context* ctx = nullptr);

}  // namespace quote::windowsauth
