// Value conversions shared by the public methods: market texts for the news
// endpoints and floats whose JSON form is null when they are not finite.
#pragma once

#include <string>
#include <string_view>

namespace quote {

class JsonWriter;

// The old market id text the news endpoints expect: decimal texts are kept
// (trimmed, not reformatted), known market codes (any case) become their old
// id, anything else comes back trimmed.
std::string normalizeNewsMarket(std::string_view text);

// A float written to JSON as null when NaN or infinite.
struct JsonFiniteFloat {
  double value = 0;
  void Write(JsonWriter& w) const;
};

}  // namespace quote
