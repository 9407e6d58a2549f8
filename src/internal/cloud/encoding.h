// Text forms of the cloud's requests and replies: the stage error of a failed
// exchange, raw forms, GBK and Base64 texts, the login escaping and the XML
// replies of the authentication service.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/support/context.h"
#include "internal/support/error.h"
#include "internal/support/result.h"

namespace quote::cloud {

// Every failed cloud exchange carries this identity; its text is
// "<stage>: <message>", and the whole record rides along (AsAPIError).
inline constexpr ErrorId ErrAPI{"cloud api error"};

struct APIError {
  std::string stage;
  int64_t status_code = 0;
  std::string message;
  std::string body;

  std::string Text() const { return stage + ": " + message; }
  ::quote::Error ToError() const;
};

// The record of a failed cloud exchange (this error or one it wraps); null
// for any other error.
const APIError* AsAPIError(const ::quote::Error& err);

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// key=value joined by '&', nothing escaped: values must already be safe.
std::string buildRawQuery(const FormPairs& pairs);

Result<std::string> gbkEncode(std::string_view text);
Result<std::string> gbkDecode(std::string_view bytes);
// Base64 of the GBK bytes; empty stays empty.
Result<std::string> base64GBKEncode(std::string_view text);
// Strict padded Base64, then GBK; empty stays empty.
Result<std::string> base64GBKDecode(std::string_view text);

// Letters, digits, '-' and '_' stay, a blank becomes '+', every other byte %XX.
std::string customURLEncode(std::string_view text);
// Trimmed hexadecimal digits (odd length gets a leading '0').
Result<std::string> hexStringToBytes(std::string_view text);

// Attributes of the root's "ret" and "item" children (later ones override).
struct AuthXML {
  std::map<std::string, std::string> ret;
  std::map<std::string, std::string> item;

  // The ret code: 0 when absent or empty, a failure when not an integer
  // (blanks alone included; blanks around one are dropped).
  Result<int64_t> Code() const;
  std::string Ret(std::string_view name) const;
  std::string Item(std::string_view name) const;
};

// UTF-8 documents, or GBK ones labelled gbk, gb2312 or gb18030; any other
// declared charset fails with "unsupported xml charset \"<name>\"". Read as
// every reply document is (internal/support/xml_read.h), ending with the
// context's error once the call's context (when given) ends.
Result<AuthXML> xmlUnmarshalCompat(std::string_view body, const Context* ctx = nullptr);

// "YYYY-MM-DD H:MM:SS" in local time to its "YYYYMMDDHH" (ten digits).
Result<std::string> parseExpiry(std::string_view expires);

// name=value pairs joined by ';'.
std::string joinCookies(const std::vector<std::pair<std::string, std::string>>& cookies);

}  // namespace quote::cloud
