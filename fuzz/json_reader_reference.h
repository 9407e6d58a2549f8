// The request reader as it was before the one-pass reader: RapidJSON's
// iterative reader with a handler for the strict rules, a textual rewrite of
// lone escaped surrogates (and of numbers beyond the float range, which the
// parser refuses), a second scan for value ends and a separate UTF-8 check of
// every text. Kept here only as the reference the fuzz targets hold
// the one-pass reader to: the same documents accepted, the same children, the
// same decoded texts.
#pragma once

#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// reader.h first: its internal headers are then found under the path the
// fuzz build's sanitizer ignore list names.
#include <rapidjson/reader.h>

#include <rapidjson/memorystream.h>

#include "capi/envelope.h"
#include "internal/support/json_reader.h"
#include "internal/support/text.h"

namespace quote::fuzzref::oldjson {

using json::ErrInvalidJSON;
using json::Kind;
using json::kMaxDepth;
using json::kMaxReplyDepth;
using json::Member;
using json::RawValue;

namespace detail {

constexpr unsigned kFlags = rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag |
                            rapidjson::kParseIterativeFlag;

inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a \uXXXX escape at doc[i], or -1 when there is none.
inline int32_t escapedUnit(std::string_view doc, size_t i) {
  if (i + 6 > doc.size() || doc[i] != '\\' || doc[i + 1] != 'u') return -1;
  int32_t unit = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int h = hexValue(doc[k]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

inline bool isHighSurrogate(int32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool isLowSurrogate(int32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// An escaped surrogate without its partner stands for U+FFFD, so every decoded
// text is valid UTF-8. The parser refuses a lone high surrogate and passes a
// lone low one through as invalid bytes, so such escapes are rewritten to
// \ufffd (the same length) first. Returns nullopt when there is none.
inline std::optional<std::string> withLoneSurrogatesReplaced(std::string_view doc) {
  std::optional<std::string> out;
  size_t i = doc.find('\\');
  while (i != std::string_view::npos && i + 1 < doc.size()) {
    int32_t unit = escapedUnit(doc, i);
    if (unit < 0) {
      i = doc.find('\\', i + 2);  // any other escape, including an escaped backslash
      continue;
    }
    if (isHighSurrogate(unit) && isLowSurrogate(escapedUnit(doc, i + 6))) {
      i = doc.find('\\', i + 12);
      continue;
    }
    if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      if (!out) out.emplace(doc);
      out->replace(i, 6, "\\ufffd");
    }
    i = doc.find('\\', i + 6);
  }
  return out;
}

// The length of the number at doc[i] as far as it follows the JSON grammar.
inline size_t numberLength(std::string_view doc, size_t i) {
  const size_t start = i;
  auto digits = [&] {
    const size_t from = i;
    while (i < doc.size() && doc[i] >= '0' && doc[i] <= '9') ++i;
    return i > from;
  };
  if (i < doc.size() && doc[i] == '-') ++i;
  if (i < doc.size() && doc[i] == '0') {
    ++i;
  } else if (!digits()) {
    return 0;
  }
  size_t end = i;
  if (i < doc.size() && doc[i] == '.') {
    ++i;
    if (digits()) end = i;
  }
  i = end;
  if (i < doc.size() && (doc[i] == 'e' || doc[i] == 'E')) {
    ++i;
    if (i < doc.size() && (doc[i] == '+' || doc[i] == '-')) ++i;
    if (digits()) end = i;
  }
  return end - start;
}

// The parser refuses numbers beyond the float range, which are valid JSON:
// each one it stops at is rewritten to a zero of the same length and kind
// ("0.000", "-0e00"), which leaves every other outcome as it was.
template <unsigned Flags, typename H>
inline bool ParseAllowingHugeNumbers(std::string_view doc, H& handler) {
  std::string copy;
  for (;;) {
    rapidjson::MemoryStream ms(doc.data(), doc.size());
    rapidjson::Reader reader;
    H h = handler;
    const rapidjson::ParseResult r = reader.Parse<Flags>(ms, h);
    if (!r.IsError()) {
      handler = std::move(h);
      return true;
    }
    if (r.Code() != rapidjson::kParseErrorNumberTooBig) return false;
    const size_t at = r.Offset();
    const size_t n = numberLength(doc, at);
    if (n < 4) return false;
    if (copy.empty()) copy.assign(doc);
    // An exponent stays an exponent, so what follows reads as it did.
    const std::string_view number = std::string_view(copy).substr(at, n);
    const bool minus = number.front() == '-';
    const bool exponent = number.find_first_of("eE") != std::string_view::npos;
    const std::string zero = std::string(minus ? "-0" : "0") + (exponent ? "e" : ".");
    copy.replace(at, n, zero + std::string(n - zero.size(), '0'));
    doc = copy;
  }
}

inline bool ValidName(const char* s, size_t n) {
  if (n == 0) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = s[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Structural rules over the token stream. One set of names per open object.
struct Validator : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Validator> {
  std::vector<std::vector<std::string>> names;  // per open container; arrays keep an empty list
  int open = 0;
  int max_depth = kMaxDepth;
  bool strict_names = true;

  bool Value() { return open <= max_depth; }
  bool Default() { return Value(); }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return Value(); }
  bool String(const char* s, rapidjson::SizeType n, bool) { return Value() && ValidUTF8(std::string_view(s, n)); }
  bool StartObject() {
    if (!Value()) return false;
    ++open;
    names.emplace_back();
    return true;
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    if (!ValidUTF8(std::string_view(s, n))) return false;
    if (strict_names && !ValidName(s, n)) return false;
    auto& set = names.back();
    std::string_view name(s, n);
    for (const auto& seen : set) {
      if (seen == name) return false;
    }
    set.emplace_back(name);
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    --open;
    names.pop_back();
    return true;
  }
  bool StartArray() {
    if (!Value()) return false;
    ++open;
    names.emplace_back();
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    --open;
    names.pop_back();
    return true;
  }
};

inline Kind KindOfFirst(std::string_view text) {
  switch (text.empty() ? '\0' : text.front()) {
    case 'n': return Kind::kNull;
    case 't': case 'f': return Kind::kBool;
    case '"': return Kind::kString;
    case '[': return Kind::kArray;
    case '{': return Kind::kObject;
    default: return Kind::kNumber;
  }
}

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The end of the value that starts at text[i] (the text is already validated,
// so a bracket count that skips strings finds it).
inline size_t ValueEnd(std::string_view text, size_t i) {
  int depth = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      ++i;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      ++i;
      if (depth == 0) return i;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return i;  // end of the enclosing container
      if (--depth == 0) return i + 1;
    } else if (depth == 0 && (c == ',' || IsBlank(c))) {
      return i;
    }
    ++i;
  }
  return i;
}

inline size_t SkipBlanks(std::string_view text, size_t i) {
  while (i < text.size() && IsBlank(text[i])) ++i;
  return i;
}

// Direct children of a validated container: (name text or empty, value text).
template <typename F>
inline bool ForEachChild(std::string_view text, bool object, F&& f) {
  size_t i = SkipBlanks(text, 1);
  if (i < text.size() && (text[i] == '}' || text[i] == ']')) return true;
  while (i < text.size()) {
    std::string_view name;
    if (object) {
      size_t end = ValueEnd(text, i);
      name = text.substr(i, end - i);
      i = SkipBlanks(text, end);
      if (i >= text.size() || text[i] != ':') return false;
      i = SkipBlanks(text, i + 1);
    }
    size_t end = ValueEnd(text, i);
    if (end <= i || end > text.size()) return false;
    if (!f(name, text.substr(i, end - i))) return false;
    i = SkipBlanks(text, end);
    if (i >= text.size()) return false;
    if (text[i] == ',') {
      i = SkipBlanks(text, i + 1);
      continue;
    }
    return text[i] == '}' || text[i] == ']';
  }
  return false;
}

struct StringCapture : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, StringCapture> {
  std::string value;
  bool got = false;
  bool Default() { return false; }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    if (!ValidUTF8(std::string_view(s, n))) return false;
    value.assign(s, n);
    got = true;
    return true;
  }
};

inline bool IntegerLiteral(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    if (c == '.' || c == 'e' || c == 'E') return false;
  }
  return true;
}

}  // namespace detail

using namespace detail;

inline Result<std::string> GetString(const RawValue& v);

inline Status Validate(std::string_view doc) {
  // The parser below takes a NUL for the end of the text; no JSON text
  // holds a raw NUL, so a document with one is refused whole.
  if (doc.find('\0') != std::string_view::npos) return ErrInvalidJSON;
  auto rewritten = withLoneSurrogatesReplaced(doc);
  if (rewritten) doc = *rewritten;
  Validator v;
  if (!ParseAllowingHugeNumbers<kFlags>(doc, v)) return ErrInvalidJSON;
  return {};
}

inline Result<RawValue> Parse(std::string_view doc) {
  QUOTE_TRY(oldjson::Validate(doc));
  std::string_view text = TrimBlanks(doc);
  return RawValue{KindOfFirst(text), text};
}

inline Status ValidateReply(std::string_view doc) {
  // The parser below takes a NUL for the end of the text; no JSON text
  // holds a raw NUL, so a document with one is refused whole.
  if (doc.find('\0') != std::string_view::npos) return ErrInvalidJSON;
  auto rewritten = withLoneSurrogatesReplaced(doc);
  if (rewritten) doc = *rewritten;
  Validator v;
  v.max_depth = kMaxReplyDepth;
  v.strict_names = false;
  if (!ParseAllowingHugeNumbers<kFlags>(doc, v)) return ErrInvalidJSON;
  return {};
}

inline Result<RawValue> ParseReply(std::string_view doc) {
  QUOTE_TRY(oldjson::ValidateReply(doc));
  std::string_view text = TrimBlanks(doc);
  return RawValue{KindOfFirst(text), text};
}

inline Result<std::vector<Member>> Members(const RawValue& object) {
  if (object.kind != Kind::kObject) return ErrInvalidJSON;
  std::vector<Member> out;
  bool ok = ForEachChild(object.text, true, [&](std::string_view name, std::string_view value) {
    auto key = oldjson::GetString(RawValue{Kind::kString, name});
    if (!key) return false;
    out.push_back(Member{std::move(*key), RawValue{KindOfFirst(value), value}});
    return true;
  });
  if (!ok) return ErrInvalidJSON;
  return out;
}

inline Result<std::vector<RawValue>> Elements(const RawValue& array) {
  if (array.kind != Kind::kArray) return ErrInvalidJSON;
  std::vector<RawValue> out;
  bool ok = ForEachChild(array.text, false, [&](std::string_view, std::string_view value) {
    out.push_back(RawValue{KindOfFirst(value), value});
    return true;
  });
  if (!ok) return ErrInvalidJSON;
  return out;
}

inline Result<std::string> GetString(const RawValue& v) {
  if (v.kind != Kind::kString) return ErrInvalidJSON;
  auto rewritten = withLoneSurrogatesReplaced(v.text);
  std::string_view text = rewritten ? std::string_view(*rewritten) : v.text;
  StringCapture c;
  if (!ParseAllowingHugeNumbers<kFlags>(text, c) || !c.got) return ErrInvalidJSON;
  // A number comes as its text; one the parser refused was read as its
  // rewritten zero, so the text is taken from the document itself.
  const size_t at = text.find_first_not_of(" \t\n\r");
  if (at != std::string_view::npos && text[at] != '"') return std::string(text.substr(at, c.value.size()));
  return std::move(c.value);
}

// The envelope as the dispatcher read it: the whole text checked as UTF-8
// first, then the strict document and its three members.
enum class Envelope { kOk, kInvalidUTF8, kInvalidJSON };

struct Request {
  std::string method;
  std::optional<RawValue> params;
  int64_t timeout_ms = 0;
};

inline Envelope DecodeEnvelope(std::string_view text, Request& out) {
  if (text.empty() || text.size() > 1048576 || !ValidUTF8(text)) return Envelope::kInvalidUTF8;
  // A request text ends at its first NUL.
  auto v = oldjson::Parse(text.substr(0, text.find('\0')));
  if (!v) return Envelope::kInvalidJSON;
  if (v->IsNull()) return Envelope::kOk;
  if (v->kind != Kind::kObject) return Envelope::kInvalidJSON;
  auto members = oldjson::Members(*v);
  if (!members) return Envelope::kInvalidJSON;
  for (const Member& m : *members) {
    bool known = m.name == "method" || m.name == "params" || m.name == "timeout_ms";
    if (!known) return Envelope::kInvalidJSON;
    if (m.value.IsNull()) continue;
    if (m.name == "method") {
      auto s = oldjson::GetString(m.value);
      if (!s) return Envelope::kInvalidJSON;
      out.method = std::move(*s);
    } else if (m.name == "params") {
      out.params = m.value;
    } else {
      auto i = json::GetInt64(m.value);
      if (!i) return Envelope::kInvalidJSON;
      out.timeout_ms = *i;
    }
  }
  return Envelope::kOk;
}

// True when the dispatcher's envelope decoding gives what the former one gave:
// the same refusal reason, or the same method, parameter text and time limit.
inline bool SameEnvelope(std::string_view text) {
  capi::Request req;
  Request want;
  const capi::RequestText got = capi::decodeRequest(text, req);
  switch (DecodeEnvelope(text, want)) {
    case Envelope::kInvalidUTF8: return got == capi::RequestText::kInvalidUTF8;
    case Envelope::kInvalidJSON: return got == capi::RequestText::kInvalidJSON;
    case Envelope::kOk: break;
  }
  if (got != capi::RequestText::kOk || req.method != want.method || req.timeout_ms != want.timeout_ms) return false;
  if (req.params.has_value() != want.params.has_value()) return false;
  return !req.params || (req.params->text == want.params->text && req.params->kind == want.params->kind);
}

}  // namespace quote::fuzzref::oldjson
