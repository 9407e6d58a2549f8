// The screening service's expression fields: which indicators a natural-language
// question screens on, with the key and key index the quote servers know them by.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/json_reader.h"
#include "internal/support/json_value.h"
#include "internal/support/result.h"
#include "quote/decode/loose_values.h"

namespace quote {

class JsonWriter;

struct SorvaiField {
  std::string query_group;  // omitted when empty
  std::string query_key;
  std::string index_name;
  std::string show_name;
  std::string display_name;  // omitted when empty
  std::string timestamp;
  int64_t index = 0;
  std::string unit;  // omitted when empty
  std::string type;  // omitted when empty
  bool tracesource_flag = false;  // omitted when false

  void Write(JsonWriter& w) const;
  friend bool operator==(const SorvaiField&, const SorvaiField&) = default;
};

// The bytes of a field's texts, as counted where a field is put into a result.
uint64_t sorvaiFieldText(const SorvaiField& f);

// The question as one escaped path segment under the screening host.
Result<std::string> buildSorvaiExpressionFieldsURL(std::string_view question);
Result<std::vector<SorvaiField>> parseSorvaiExpressionFieldsResponse(std::string_view body);
Result<std::vector<SorvaiField>> parseSorvaiExpressionFields(const JsonValue& result);
std::string formatSorvaiDisplayName(std::string_view showName, std::string_view unit, std::string_view timestamp);

// URL, GET, parse; every error unchanged.
Result<std::vector<SorvaiField>> getSorvaiExpressionFields(const Context& ctx, std::string_view question,
                                                           const SorvaiHttpGet& get);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, SorvaiField& out);
}  // namespace quote::json
