// Request texts: the key=value strings every quote request is written as.
// V2 texts start with "id=" and name a numbered request; V3 texts carry
// "method=" (and "instid=") in LF- or '&'-separated fields. Completion adds the
// payload version and a random instance number; encoding converts to GBK.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "internal/codec/random.h"
#include "internal/support/result.h"

namespace quote::protocol {

// Key to value; no order. A later field with the same key wins.
using FieldMap = std::unordered_map<std::string, std::string>;

// The class of a request id or method ("market_ids", "block", ..., "stats").
// Always a view of a built-in table, so it never dangles.
using RequestServerTag = std::string_view;

// A request text read for routing.
struct ResolvedRequestRoute {
  std::string protocol;  // "v2" or "v3"
  RequestServerTag tag;
  uint32_t id = 0;      // V2 only
  std::string method;   // V3 only, as written
  std::string inst_id;  // V3 only, as written; empty when absent
  FieldMap params;
};

// The number parser's failures, wrapped by "invalid v2 id \"<id>\": <cause>".
inline constexpr ErrorId ErrNumberSyntax{"invalid syntax"};
inline constexpr ErrorId ErrNumberRange{"value out of range"};

// Completes the text and converts it to GBK: the body of a request frame.
// Fails only when the text cannot be written in GBK
// ("encode TCP request as GBK: <cause>").
Result<std::string> EncodeRequestText(std::string_view text);

// Removes leading U+FEFF, CR, LF, TAB and space; then completes a V2 text with
// "&zipversion=2" and "&instance=<8 digits>" when those values are blank, and a
// V3 text that has a method but no instid with "instid=<8 digits>" and its
// separator in front. Other texts come back trimmed only. Never fails: when
// the random source fails, the instance value is left empty.
std::string normalizeRequestText(std::string_view text);
// The same with a given random source (tests script it).
std::string normalizeRequestText(std::string_view text, const codec::RandomFill& fill);

// Reads key=value fields separated by any of the separators ('&' alone when
// empty). Invalid UTF-8 bytes are ordinary field bytes. Empty fields, fields
// without '=' and fields starting with '=' are skipped; one trailing CR is
// dropped from the field and one more from the value. Keys and values are
// otherwise kept byte for byte.
FieldMap ParseKeyValue(std::string_view text, std::span<const char32_t> separators = {});

// The leading trim set applied by recognition, completion and reading.
std::string_view trimRequestLeading(std::string_view text);

// True for a (trimmed) text that starts with "instid=" or "method=", or holds
// "\nmethod=" or "&method=" anywhere.
bool looksLikeRequestRouteV3(std::string_view trimmed);

// Reads a text into a parsed request; the tag comes from the routing tables.
Result<ResolvedRequestRoute> resolveRequestRouteResult(std::string_view text);
Result<ResolvedRequestRoute> resolveRequestRouteV2(std::string_view trimmed);
Result<ResolvedRequestRoute> resolveRequestRouteV3(std::string_view trimmed);

// ---- building texts ----

// One key=value pair of a request text. Text values must not carry the
// separators of the text format.
struct ReqArg {
  std::string_view key;
  std::variant<int64_t, std::string_view> value;

  template <typename I>
    requires std::is_integral_v<I>
  ReqArg(std::string_view k, I v) : key(k), value(static_cast<int64_t>(v)) {}
  ReqArg(std::string_view k, std::string_view v) : key(k), value(v) {}
  ReqArg(std::string_view k, const char* v) : key(k), value(std::string_view(v)) {}
  ReqArg(std::string_view k, const std::string& v) : key(k), value(std::string_view(v)) {}
};

// A caller's text that goes into a request text: '&' or '=' would add or
// override keys and CR, LF or NUL would end the text early, so such a value
// fails with "<path> must not contain &, =, CR, LF or NUL".
Status checkRequestTextValue(std::string_view path, std::string_view value);

// "key=value&key=value..." with numbers in decimal; a text value that fails
// checkRequestTextValue (named by its key) fails the whole text.
Result<std::string> buildRequestText(std::initializer_list<ReqArg> args);

// "id=<id>&instance=<digits>&zipversion=3&" followed by the args. The
// instance has the given number of random digits, never starting with 0;
// when the random source fails it is empty (the sender then adds its own).
Result<std::string> buildV2QueryReq(int64_t id, int instanceDigits, std::initializer_list<ReqArg> args);

}  // namespace quote::protocol
