#include "internal/support/json_reader.h"

#include <charconv>
#include <cstring>
#include <limits>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "internal/support/text.h"

namespace quote::json {

namespace {

constexpr unsigned kFlags = rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag |
                            rapidjson::kParseIterativeFlag;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a \uXXXX escape at doc[i], or -1 when there is none.
int32_t escapedUnit(std::string_view doc, size_t i) {
  if (i + 6 > doc.size() || doc[i] != '\\' || doc[i + 1] != 'u') return -1;
  int32_t unit = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int h = hexValue(doc[k]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

bool isHighSurrogate(int32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(int32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// An escaped surrogate without its partner stands for U+FFFD, so every decoded
// text is valid UTF-8. The parser refuses a lone high surrogate and passes a
// lone low one through as invalid bytes, so such escapes are rewritten to
// \ufffd (the same length) first. Returns nullopt when there is none.
std::optional<std::string> withLoneSurrogatesReplaced(std::string_view doc) {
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

bool ValidName(const char* s, size_t n) {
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

Kind KindOfFirst(std::string_view text) {
  switch (text.empty() ? '\0' : text.front()) {
    case 'n': return Kind::kNull;
    case 't': case 'f': return Kind::kBool;
    case '"': return Kind::kString;
    case '[': return Kind::kArray;
    case '{': return Kind::kObject;
    default: return Kind::kNumber;
  }
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The end of the value that starts at text[i] (the text is already validated,
// so a bracket count that skips strings finds it).
size_t ValueEnd(std::string_view text, size_t i) {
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

size_t SkipBlanks(std::string_view text, size_t i) {
  while (i < text.size() && IsBlank(text[i])) ++i;
  return i;
}

// Direct children of a validated container: (name text or empty, value text).
template <typename F>
bool ForEachChild(std::string_view text, bool object, F&& f) {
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

template <typename H>
bool Run(H& h, rapidjson::MemoryStream& ms) {
  rapidjson::Reader reader;
  return !reader.Parse<kFlags>(ms, h).IsError();
}

bool IntegerLiteral(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    if (c == '.' || c == 'e' || c == 'E') return false;
  }
  return true;
}

}  // namespace

Status Validate(std::string_view doc) {
  auto rewritten = withLoneSurrogatesReplaced(doc);
  if (rewritten) doc = *rewritten;
  rapidjson::MemoryStream ms(doc.data(), doc.size());
  Validator v;
  rapidjson::Reader reader;
  if (reader.Parse<kFlags>(ms, v).IsError()) return ErrInvalidJSON;
  return {};
}

Result<RawValue> Parse(std::string_view doc) {
  QUOTE_TRY(Validate(doc));
  std::string_view text = TrimBlanks(doc);
  return RawValue{KindOfFirst(text), text};
}

Status ValidateReply(std::string_view doc) {
  auto rewritten = withLoneSurrogatesReplaced(doc);
  if (rewritten) doc = *rewritten;
  rapidjson::MemoryStream ms(doc.data(), doc.size());
  Validator v;
  v.max_depth = kMaxReplyDepth;
  v.strict_names = false;
  rapidjson::Reader reader;
  if (reader.Parse<kFlags>(ms, v).IsError()) return ErrInvalidJSON;
  return {};
}

Result<RawValue> ParseReply(std::string_view doc) {
  QUOTE_TRY(ValidateReply(doc));
  std::string_view text = TrimBlanks(doc);
  return RawValue{KindOfFirst(text), text};
}

Result<std::vector<Member>> Members(const RawValue& object) {
  if (object.kind != Kind::kObject) return ErrInvalidJSON;
  std::vector<Member> out;
  bool ok = ForEachChild(object.text, true, [&](std::string_view name, std::string_view value) {
    auto key = GetString(RawValue{Kind::kString, name});
    if (!key) return false;
    out.push_back(Member{std::move(*key), RawValue{KindOfFirst(value), value}});
    return true;
  });
  if (!ok) return ErrInvalidJSON;
  return out;
}

Result<std::vector<RawValue>> Elements(const RawValue& array) {
  if (array.kind != Kind::kArray) return ErrInvalidJSON;
  std::vector<RawValue> out;
  bool ok = ForEachChild(array.text, false, [&](std::string_view, std::string_view value) {
    out.push_back(RawValue{KindOfFirst(value), value});
    return true;
  });
  if (!ok) return ErrInvalidJSON;
  return out;
}

Result<std::string> GetString(const RawValue& v) {
  if (v.kind != Kind::kString) return ErrInvalidJSON;
  auto rewritten = withLoneSurrogatesReplaced(v.text);
  std::string_view text = rewritten ? std::string_view(*rewritten) : v.text;
  rapidjson::MemoryStream ms(text.data(), text.size());
  StringCapture c;
  if (!Run(c, ms) || !c.got) return ErrInvalidJSON;
  return std::move(c.value);
}

Result<bool> GetBool(const RawValue& v) {
  if (v.kind != Kind::kBool) return ErrInvalidJSON;
  return v.text == "true";
}

Result<int64_t> GetInt64(const RawValue& v) {
  if (v.kind != Kind::kNumber || !IntegerLiteral(v.text)) return ErrInvalidJSON;
  int64_t out = 0;
  auto r = std::from_chars(v.text.data(), v.text.data() + v.text.size(), out);
  if (r.ec != std::errc() || r.ptr != v.text.data() + v.text.size()) return ErrInvalidJSON;
  return out;
}

Result<uint64_t> GetUint64(const RawValue& v) {
  if (v.kind != Kind::kNumber || !IntegerLiteral(v.text)) return ErrInvalidJSON;
  std::string_view t = v.text;
  if (t == "-0") return uint64_t{0};
  uint64_t out = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), out);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return ErrInvalidJSON;
  return out;
}

Result<double> GetDouble(const RawValue& v) {
  if (v.kind != Kind::kNumber) return ErrInvalidJSON;
  double out = 0;
  auto r = std::from_chars(v.text.data(), v.text.data() + v.text.size(), out);
  if (r.ec != std::errc() || r.ptr != v.text.data() + v.text.size()) return ErrInvalidJSON;
  return out;
}

namespace {
bool Digits(std::string_view s, size_t pos, size_t n, int* out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}
}  // namespace

Result<Time> ParseRFC3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  if (s.size() < 20 || !Digits(s, 0, 4, &y) || s[4] != '-' || !Digits(s, 5, 2, &mo) || s[7] != '-' ||
      !Digits(s, 8, 2, &d) || (s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2, &h) || s[13] != ':' ||
      !Digits(s, 14, 2, &mi) || s[16] != ':' || !Digits(s, 17, 2, &se)) {
    return ErrInvalidJSON;
  }
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap) || h > 23 || mi > 59 ||
      se > 59) {
    return ErrInvalidJSON;
  }
  size_t p = 19;
  int32_t nsec = 0;
  if (p < s.size() && s[p] == '.') {
    ++p;
    size_t start = p;
    int digits = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      if (digits < 9) {
        nsec = nsec * 10 + (s[p] - '0');
        ++digits;
      }
      ++p;
    }
    if (p == start) return ErrInvalidJSON;
    for (; digits < 9; ++digits) nsec *= 10;
  }
  int32_t offset = 0;
  if (p < s.size() && (s[p] == 'Z' || s[p] == 'z')) {
    ++p;
  } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    int oh, om;
    if (!Digits(s, p + 1, 2, &oh) || p + 3 >= s.size() || s[p + 3] != ':' || !Digits(s, p + 4, 2, &om) || oh > 23 ||
        om > 59) {
      return ErrInvalidJSON;
    }
    offset = (oh * 3600 + om * 60) * (s[p] == '-' ? -1 : 1);
    p += 6;
  } else {
    return ErrInvalidJSON;
  }
  if (p != s.size()) return ErrInvalidJSON;
  int64_t days = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  int64_t unix = days * 86400 + h * 3600 + mi * 60 + se - offset;
  return Time::FromUnix(unix, nsec, offset);
}

Status DecodeValue(const RawValue& v, std::string& out) {
  if (v.IsNull()) return {};
  auto s = GetString(v);
  if (!s) return s.error();
  out = std::move(*s);
  return {};
}

Status DecodeValue(const RawValue& v, bool& out) {
  if (v.IsNull()) return {};
  auto b = GetBool(v);
  if (!b) return b.error();
  out = *b;
  return {};
}

Status DecodeValue(const RawValue& v, int64_t& out) {
  if (v.IsNull()) return {};
  auto i = GetInt64(v);
  if (!i) return i.error();
  out = *i;
  return {};
}

Status DecodeValue(const RawValue& v, int32_t& out) {
  if (v.IsNull()) return {};
  auto i = GetInt64(v);
  if (!i || *i < std::numeric_limits<int32_t>::min() || *i > std::numeric_limits<int32_t>::max()) {
    return ErrInvalidJSON;
  }
  out = static_cast<int32_t>(*i);
  return {};
}

Status DecodeValue(const RawValue& v, uint64_t& out) {
  if (v.IsNull()) return {};
  auto i = GetUint64(v);
  if (!i) return i.error();
  out = *i;
  return {};
}

Status DecodeValue(const RawValue& v, uint32_t& out) {
  if (v.IsNull()) return {};
  auto i = GetUint64(v);
  if (!i || *i > std::numeric_limits<uint32_t>::max()) return ErrInvalidJSON;
  out = static_cast<uint32_t>(*i);
  return {};
}

Status DecodeValue(const RawValue& v, double& out) {
  if (v.IsNull()) return {};
  auto d = GetDouble(v);
  if (!d) return d.error();
  out = *d;
  return {};
}

Status DecodeValue(const RawValue& v, Time& out) {
  if (v.IsNull()) return {};
  auto s = GetString(v);
  if (!s) return s.error();
  auto t = ParseRFC3339(*s);
  if (!t) return t.error();
  out = *t;
  return {};
}

Status DecodeValue(const RawValue& v, RawValue& out) {
  out = v;
  return {};
}

Result<Value> ScalarValue(const RawValue& v) {
  switch (v.kind) {
    case Kind::kNull: return Value();
    case Kind::kBool: return Value(v.text == "true");
    case Kind::kNumber: {
      QUOTE_ASSIGN_OR_RETURN(double d, GetDouble(v));
      return Value(d);
    }
    case Kind::kString: {
      QUOTE_ASSIGN_OR_RETURN(std::string s, GetString(v));
      return Value(std::move(s));
    }
    case Kind::kArray: return Value(ValueList{});
    case Kind::kObject: return Value(ValueMap{});
  }
  return Value();
}

}  // namespace quote::json
