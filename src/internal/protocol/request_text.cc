/*
 * Normalises, routes, encodes and builds the text of quote requests. After a leading BOM and
 * whitespace are trimmed, two forms are recognised: v2 texts starting "id=" with &-separated
 * fields, and v3 texts starting with instid= or method=, or holding method= after a newline or &,
 * separated by LF or &. normalize appends missing zipversion and instance fields to v2 texts and
 * prepends an instid to v3 texts with a method but no instid; EncodeRequestText then converts the
 * result to GBK. The resolve functions parse the same texts into a route with a server tag, and
 * the build functions assemble texts from arguments after rejecting values that hold separator
 * characters.
 */
#include "internal/protocol/request_text.h"

#include <algorithm>

#include "internal/codec/gbk.h"
#include "internal/support/strquote.h"
#include "internal/protocol/routing.h"
#include "internal/support/text.h"

namespace quote::protocol {
namespace {

constexpr char32_t kAmp[] = {U'&'};
constexpr char32_t kLF[] = {U'\n'};
constexpr int kInstanceDigits = 8;

bool contains(std::span<const char32_t> set, char32_t r) {
  return std::find(set.begin(), set.end(), r) != set.end();
}

// A missing key and a value of only whitespace both count as blank.
bool blank(const FieldMap& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() || TrimSpace(it->second).empty();
}

const std::string* lookup(const FieldMap& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

std::string instanceNumber(const codec::RandomFill* fill) {
  auto r = fill ? codec::randDecimalString(kInstanceDigits, true, *fill)
                : codec::randDecimalString(kInstanceDigits, true);
  // A failing source leaves the instance empty: replies are not matched by it.
  return r ? std::move(*r) : std::string();
}

// Example: "id=5" becomes "id=5&zipversion=2&instance=" followed by eight random digits.
std::string normalize(std::string_view text, const codec::RandomFill* fill) {
  std::string_view t = trimRequestLeading(text);
  std::string out(t);
  if (t.starts_with("id=")) {
    FieldMap m = ParseKeyValue(t, kAmp);
    if (blank(m, "zipversion")) out += "&zipversion=2";
    if (blank(m, "instance")) out += "&instance=" + instanceNumber(fill);
    return out;
  }
  if (!looksLikeRequestRouteV3(t)) return out;

  // With no & the fields are LF-separated; with & and no LF they are &-separated; with both, LF is
  // used unless the method value then holds &. Example: "method=a&instid=1\nx=y" parses method as
  // "a&instid=1", so & is chosen.
  const bool has_amp = t.find('&') != std::string_view::npos;
  const bool has_lf = t.find('\n') != std::string_view::npos;
  char sep = '\n';
  FieldMap m;
  if (!has_amp) {
    m = ParseKeyValue(t, kLF);
  } else if (!has_lf) {
    sep = '&';
    m = ParseKeyValue(t, kAmp);
  } else {
    m = ParseKeyValue(t, kLF);
    const std::string* method = lookup(m, "method");
    if (method && method->find('&') != std::string::npos) {
      sep = '&';
      m = ParseKeyValue(t, kAmp);
    }
  }
  // A text with no method, or one already holding instid, is returned trimmed but otherwise
  // unchanged.
  if (blank(m, "method") || !blank(m, "instid")) return out;
  // The new field goes first, joined by the separator the text already uses.
  std::string done = "instid=" + instanceNumber(fill);
  done += sep;
  done += out;
  return done;
}

// Digits only, at most 32 bits.
Result<uint32_t> parseUint32(std::string_view s) {
  if (s.empty()) return ErrNumberSyntax;
  uint64_t v = 0;
  bool range = false;
  for (char c : s) {
    if (c < '0' || c > '9') return ErrNumberSyntax;
    if (!range) {
      v = v * 10 + static_cast<uint64_t>(c - '0');
      if (v > 0xFFFFFFFFu) range = true;
    }
  }
  if (range) return ErrNumberRange;
  return static_cast<uint32_t>(v);
}

void appendArg(std::string& out, const ReqArg& a) {
  out.append(a.key);
  out.push_back('=');
  if (const auto* n = std::get_if<int64_t>(&a.value)) {
    out.append(std::to_string(*n));
  } else {
    out.append(std::get<std::string_view>(a.value));
  }
}

// Only string values are checked; numbers cannot hold separators.
Status appendArgs(std::string& out, std::initializer_list<ReqArg> args) {
  bool first = true;
  for (const ReqArg& a : args) {
    if (const auto* s = std::get_if<std::string_view>(&a.value)) QUOTE_TRY(checkRequestTextValue(a.key, *s));
    if (!first) out.push_back('&');
    first = false;
    appendArg(out, a);
  }
  return {};
}

}  // namespace

// The loop strips BOMs and whitespace in any order and any number, e.g. "\n\xEF\xBB\xBF id=1"
// yields "id=1".
std::string_view trimRequestLeading(std::string_view text) {
  for (;;) {
    if (text.starts_with("\xEF\xBB\xBF")) {
      text.remove_prefix(3);
    } else if (!text.empty() &&
               (text[0] == '\r' || text[0] == '\n' || text[0] == '\t' || text[0] == ' ')) {
      text.remove_prefix(1);
    } else {
      return text;
    }
  }
}

bool looksLikeRequestRouteV3(std::string_view t) {
  return t.starts_with("instid=") || t.starts_with("method=") ||
         t.find("\nmethod=") != std::string_view::npos ||
         t.find("&method=") != std::string_view::npos;
}

// Empty separators mean &. Fields without = or with an empty key are skipped, one trailing CR is
// stripped, and a repeated key keeps its last value.
FieldMap ParseKeyValue(std::string_view text, std::span<const char32_t> separators) {
  if (separators.empty()) separators = kAmp;
  FieldMap out;
  auto take = [&](std::string_view field) {
    if (field.ends_with('\r')) field.remove_suffix(1);
    size_t eq = field.find('=');
    if (eq == std::string_view::npos || eq == 0) return;
    std::string_view value = field.substr(eq + 1);
    if (value.ends_with('\r')) value.remove_suffix(1);
    out.insert_or_assign(std::string(field.substr(0, eq)), std::string(value));
  };
  size_t start = 0;
  // ASCII separators: a byte below 0x80 is never part of a longer UTF-8
  // sequence (a lead byte before it decodes as an invalid byte of its own), so
  // a byte search finds exactly the separators the rune loop finds, without
  // decoding a request of up to a MiB rune by rune.
  if (std::all_of(separators.begin(), separators.end(), [](char32_t r) { return r < 0x80; })) {
    std::string bytes;
    for (char32_t r : separators) bytes.push_back(static_cast<char>(r));
    // Adjacent separators leave empty fields, which the start check skips.
    for (size_t at = text.find_first_of(bytes); at != std::string_view::npos; at = text.find_first_of(bytes, start)) {
      if (at > start) take(text.substr(start, at - start));
      start = at + 1;
    }
    if (start < text.size()) take(text.substr(start));
    return out;
  }
  size_t i = 0;
  while (i < text.size()) {
    size_t len = 1;
    char32_t r = DecodeRune(text, i, &len);
    // An undecodable byte is never taken as a separator.
    const bool invalid = r == 0xFFFD && len == 1;
    if (!invalid && contains(separators, r)) {
      if (i > start) take(text.substr(start, i - start));
      start = i + len;
    }
    i += len;
  }
  if (start < text.size()) take(text.substr(start));
  return out;
}

std::string normalizeRequestText(std::string_view text) { return normalize(text, nullptr); }

std::string normalizeRequestText(std::string_view text, const codec::RandomFill& fill) {
  return normalize(text, &fill);
}

Result<std::string> EncodeRequestText(std::string_view text) {
  auto gbk = codec::EncodeUTF8ToGBK(normalizeRequestText(text));
  if (!gbk) return Error::Wrap("encode TCP request as GBK", gbk.error());
  return std::move(*gbk);
}

// The id must be plain digits within 32 bits and map to a known v2 server tag.
Result<ResolvedRequestRoute> resolveRequestRouteV2(std::string_view t) {
  FieldMap m = ParseKeyValue(t, kAmp);
  const std::string* raw = lookup(m, "id");
  if (raw == nullptr) return Error::New("v2 request missing id");
  auto id = parseUint32(*raw);
  if (!id) return Error::Wrap("invalid v2 id " + QuoteText(*raw), id.error());
  auto tag = v2RequestServerTag(*id);
  if (!tag) return Error::New("unknown v2 request id " + std::to_string(*id));
  ResolvedRequestRoute r;
  r.protocol = "v2";
  r.tag = *tag;
  r.id = *id;
  r.params = std::move(m);
  return r;
}

Result<ResolvedRequestRoute> resolveRequestRouteV3(std::string_view t) {
  FieldMap m = ParseKeyValue(t, kLF);
  // Unlike normalize, a missing method in the LF parse also switches to &, so "a=1&method=m"
  // resolves.
  if (t.find('&') != std::string_view::npos) {
    const std::string* method = lookup(m, "method");
    if (method == nullptr || method->find('&') != std::string::npos) m = ParseKeyValue(t, kAmp);
  }
  const std::string* method = lookup(m, "method");
  if (method == nullptr || method->empty()) return Error::New("v3 request missing method");
  auto tag = v3MethodServerTag(*method);
  if (!tag) return Error::New("unknown v3 method " + QuoteText(*method));
  ResolvedRequestRoute r;
  r.protocol = "v3";
  r.tag = *tag;
  r.method = *method;
  if (const std::string* inst = lookup(m, "instid")) r.inst_id = *inst;
  r.params = std::move(m);
  return r;
}

Result<ResolvedRequestRoute> resolveRequestRouteResult(std::string_view text) {
  std::string_view t = trimRequestLeading(text);
  if (t.starts_with("id=")) return resolveRequestRouteV2(t);
  if (looksLikeRequestRouteV3(t)) return resolveRequestRouteV3(t);
  return Error::New("unknown request protocol: expected V2 id=... or V3 method=/instid=...");
}

// ---- building texts ----

Status checkRequestTextValue(std::string_view path, std::string_view value) {
  // The explicit length 5 keeps the NUL in the set; without it the literal would end at the NUL.
  if (value.find_first_of(std::string_view("&=\r\n\0", 5)) != std::string_view::npos) {
    return Error::New(std::string(path) + " must not contain &, =, CR, LF or NUL");
  }
  return {};
}

Result<std::string> buildRequestText(std::initializer_list<ReqArg> args) {
  std::string out;
  out.reserve(128);
  QUOTE_TRY(appendArgs(out, args));
  return out;
}

Result<std::string> buildV2QueryReq(int64_t id, int instanceDigits, std::initializer_list<ReqArg> args) {
  // A failing random source leaves the instance value empty instead of failing the build.
  auto digits = codec::randDecimalString(instanceDigits, true);
  std::string out;
  out.reserve(160);
  out.append("id=").append(std::to_string(id));
  out.append("&instance=").append(digits ? *digits : std::string());
  out.append("&zipversion=3");
  // The joining & is added only when arguments follow, so an empty list ends at zipversion=3.
  if (args.size() > 0) out.push_back('&');
  QUOTE_TRY(appendArgs(out, args));
  return out;
}

}  // namespace quote::protocol
