/*
 * Turns the loosely typed JSON values of the news replies into result text, trimming strings and
 * raw JSON text alike.
 */
#include "quote/news/news_json.h"

#include "internal/support/text.h"
#include "quote/decode/text_payload.h"

namespace quote {

std::string newsAnyString(const json::RawValue& v) {
  switch (v.kind) {
    case json::Kind::kNull:
      return {};
    case json::Kind::kBool:
      // A bool keeps its raw reply text, so it reads as true or false.
      return std::string(v.text);
    case json::Kind::kNumber: {
      auto d = json::GetDouble(v);
      // A number past the double range reads as infinity, which has no text.
      return d ? newsFloatString(*d) : std::string();
    }
    case json::Kind::kString: {
      auto s = json::GetString(v);
      // A string that fails to decode gives empty text, not an error.
      return s ? std::string(TrimSpace(*s)) : std::string();
    }
    case json::Kind::kArray:
    case json::Kind::kObject:
      return std::string(TrimSpace(v.text));
  }
  // Reached only for a kind the switch does not list, which yields empty text.
  return {};
}

std::string trimmedText(const std::string& s) { return std::string(TrimSpace(s)); }

}  // namespace quote
