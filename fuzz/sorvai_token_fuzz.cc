// The tolerant readers of screening replies over arbitrary bytes: the reply
// normalisation, every value reader on the decoded JSON, and every text in it
// read as a security token (with and without a default market).
#include <cstdint>
#include <string>
#include <string_view>

#include "quote/model/market.h"
#include "quote/decode/loose_values.h"

namespace {

// Outside a call nothing ends a walk early, so the walks never fail here.
template <typename T>
const T& must(const quote::Result<T>& r) {
  if (!r) __builtin_trap();
  return *r;
}

void readTokens(std::string_view text) {
  const auto tokens = quote::splitSorvaiParsedSecurityToken(text);
  for (const auto& token : must(tokens)) {
    for (std::string_view market : {"", "17", "usha", "xyz"}) {
      auto s = quote::parseSorvaiSecurityToken(token, market);
      if (s && (s->code.empty() || s->market.empty() || s->full_code != s->market.String() + s->code)) {
        __builtin_trap();
      }
    }
    (void)quote::parseSorvaiOldIDSecurity(token);
  }
}

// Bounded by the parser's depth cap.
void walk(const quote::JsonValue& v) {
  (void)quote::sorvaiStringValue(v);
  (void)quote::intFromJSONValue(v);
  (void)quote::boolFromJSONValue(v);
  (void)quote::sorvaiStringList(v);
  const auto items = quote::sorvaiMapItems(v);
  for (const quote::JsonValue* item : must(items)) {
    (void)quote::sorvaiSecurityFromMap(*item, "33");
    (void)quote::sorvaiSecurityMarketFromMap(*item);
  }
  (void)quote::sorvaiAnyMapItems(v);
  if (const std::string* s = v.AsString()) readTokens(*s);
  if (const auto* a = v.AsArray()) {
    for (const auto& e : *a) walk(e);
  }
  if (const auto* o = v.AsObject()) {
    for (const auto& [k, e] : *o) {
      readTokens(k);
      walk(e);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = quote::buildMarketDictionary().has_value();
  if (!ready) __builtin_trap();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  readTokens(bytes);
  auto v = quote::decodeSorvaiReply(bytes, "empty");
  if (v) walk(*v);
  return 0;
}
