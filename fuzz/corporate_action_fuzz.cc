// Corporate-action event texts through the clause parser and the JSON writer.
#include <string_view>

#include "internal/support/json_writer.h"
#include "quote/series/corporate_actions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = quote::buildCorporateActionPatterns().has_value();
  if (!ready) __builtin_trap();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  quote::CorporateAction a = quote::parseCorporateAction(text, 20240620);
  quote::JsonWriter w;
  a.Write(w);
  return 0;
}
