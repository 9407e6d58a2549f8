/*
 * Turns reply payloads and loosely typed values into text. An hx reply's text comes from its
 * extension or from its packet body, passed through a text decoder. The info decoder strips an
 * optional packet head and a length prefix, ends the text at the first NUL, drops 0x01 bytes and
 * falls back from UTF-8 to GBK. Hq rows are re-keyed by field name, and values are rendered as
 * strings, with floats written in plain notation. Text that the library makes itself, as opposed
 * to text copied from the reply, is charged to the call's budget through budget::Text, either
 * before or just after it is built.
 */
#include "quote/decode/text_payload.h"

#include <charconv>
#include <cmath>

#include "internal/codec/gbk.h"
#include "internal/protocol/field_names.h"
#include "internal/support/budget.h"
#include "internal/support/text.h"
#include "quote/decode/field_values.h"

namespace quote {
namespace {

Error dataMissing(std::string_view label) { return Error::New(std::string(label) + " response data missing"); }

// Fallback rendering of kinds newsAnyString does not list (lists, maps,
// bytes). With `count`, every piece counts as text made before it is
// appended (a byte becomes up to four characters, a float up to 330), so the
// rendering ends at the reply's text limit rather than after it.
Status renderInto(const Value& v, std::string& out, bool count) {
  // The charge comes before the append, so a refused piece never reaches `out`.
  auto put = [&out, count](std::string_view piece) -> Status {
    if (count) QUOTE_TRY(budget::Text(piece.size()));
    out += piece;
    return {};
  };
  if (v.IsAbsent()) {
    QUOTE_TRY(put("<nil>"));
  } else if (auto l = v.GetIf<ValueList>()) {
    QUOTE_TRY(put("["));
    for (size_t i = 0; i < l->size(); ++i) {
      if (i > 0) QUOTE_TRY(put(" "));
      // Nested values share the same `out` and the same counting, so a deep list stops at the
      // first piece over the limit.
      QUOTE_TRY(renderInto((*l)[i], out, count));
    }
    QUOTE_TRY(put("]"));
  } else if (auto m = v.GetIf<ValueMap>()) {
    QUOTE_TRY(put("map["));
    bool first = true;
    for (const auto& [k, x] : *m) {
      if (!first) QUOTE_TRY(put(" "));
      first = false;
      QUOTE_TRY(put(k));
      QUOTE_TRY(put(":"));
      QUOTE_TRY(renderInto(x, out, count));
    }
    QUOTE_TRY(put("]"));
  } else if (auto b = v.GetIf<ByteList>()) {
    QUOTE_TRY(put("["));
    for (size_t i = 0; i < b->size(); ++i) {
      if (i > 0) QUOTE_TRY(put(" "));
      // Each byte is written as its decimal value, so {7, 255} renders as "[7 255]".
      QUOTE_TRY(put(std::to_string((*b)[i])));
    }
    QUOTE_TRY(put("]"));
  } else {
    QUOTE_TRY(put(newsAnyString(v)));
  }
  return {};
}

// With count false, put never fails, so the discarded status is always success.
void render(const Value& v, std::string& out) { (void)renderInto(v, out, false); }

}  // namespace

Result<std::string> hxFileTextResponseDataWithDecoder(marketwire::HxFile* hx, std::string_view label,
                                                      const TextDecoder& decoder) {
  if (!hx) return dataMissing(label);
  // Raw extension bytes win over a text extension, and both win over the packet body.
  if (auto raw = hx->extension.GetIf<ByteList>()) return decoder(Bytes(raw->data(), raw->size()));
  if (auto text = hx->extension.GetIf<std::string>()) return *text;
  if (hx->HasPacket()) {
    const marketwire::Packet& pkt = hx->GetPacket();
    // The body is cut to the packet's n when that is smaller: n=100 over a 60-byte body reads 60
    // bytes, and n<=0 reads none.
    const uint64_t n = pkt.n > 0 ? std::min<uint64_t>(pkt.n, pkt.body.size()) : 0;
    if (n > 0) return decoder(pkt.body.bytes().first(n));
  }
  return dataMissing(label);
}

Result<std::string> hxFileTextResponseData(marketwire::HxFile* hx, std::string_view label) {
  return hxFileTextResponseDataWithDecoder(hx, label,
                                           [](Bytes b) -> Result<std::string> { return decodeInfoResponseText(b); });
}

Result<std::string> decodeInfoResponseText(Bytes b) {
  const size_t n = b.size();
  // A head is stripped only when all of these hold: at least 21 bytes, a first u16 of 17, byte 10
  // equal to 2 and byte 16 nonzero. The u32 at 17 is then the item length, kept only if it fits
  // after byte 21. For example, with 50 bytes and l=20, the kept bytes are 21 to 40.
  if (n >= 21 && LoadLE<uint16_t>(b.data()) == 17 && b[10] == 2 && b[16] != 0) {
    const uint32_t l = LoadLE<uint32_t>(b.data() + 17);
    if (l <= n - 21) b = b.subspan(21, l);
  }
  if (b.size() >= 4) {
    const uint32_t p = LoadLE<uint32_t>(b.data());
    // A zero prefix drops just the four prefix bytes. A prefix larger than the rest leaves the
    // bytes untouched, prefix included.
    if (p == 0) {
      b = b.subspan(4);
    } else if (p <= b.size() - 4) {
      b = b.subspan(4, p);
    }
  }
  // The text ends at its first NUL; 0x01 bytes are dropped. Runs between them
  // are copied whole, so the pass is a memchr and a memcpy per run however
  // the peer lays the bytes out, and its steps are drawn by the bytes at once.
  std::string_view rest(reinterpret_cast<const char*>(b.data()), b.size());
  if (const size_t nul = rest.find('\0'); nul != std::string_view::npos) rest = rest.substr(0, nul);
  QUOTE_TRY(budget::StepBytes(rest.size()));
  std::string text;
  text.reserve(rest.size());
  while (!rest.empty()) {
    const size_t skip = rest.find('\x01');
    text.append(rest.substr(0, skip));
    if (skip == std::string_view::npos) break;
    rest.remove_prefix(skip + 1);
  }
  // GBK decoding runs only on non-empty text that is not valid UTF-8.
  if (text.empty() || ValidUTF8(text)) return text;
  return codec::DecodeGBKToUTF8Text(text);
}

Result<std::vector<NamedRow>> parseHqFileRecordsByFieldName(const marketwire::HqFile* hq) {
  if (!hq) return Error::New("nil HqFile");
  // Reserves room for the plain rows and the rows of every group at once.
  size_t total = hq->rows.size();
  for (const auto& g : hq->row_groups) total += g.size();
  std::vector<NamedRow> out;
  out.reserve(total);
  // Every row holds its fields' names and its text values: text of the result.
  auto add = [&out](const FieldRow& row) -> Status {
    // Only names and string values are charged; other value kinds add nothing to `text`.
    NamedRow named = protocol::FieldRowByName(row);
    uint64_t text = 0;
    for (const auto& [name, value] : named) {
      text += name.size();
      if (const auto* s = value.GetIf<std::string>()) text += s->size();
    }
    QUOTE_TRY(budget::Text(text));
    out.push_back(std::move(named));
    return {};
  };
  for (const auto& row : hq->rows) {
    QUOTE_TRY(budget::Step());
    QUOTE_TRY(add(row));
  }
  for (const auto& g : hq->row_groups) {
    // Each group draws a step of its own, so a long run of empty groups is still bounded.
    QUOTE_TRY(budget::Step());
    for (const auto& row : g) {
      QUOTE_TRY(budget::Step());
      QUOTE_TRY(add(row));
    }
  }
  return out;
}

std::string newsFloatString(double f) {
  if (!std::isfinite(f)) return {};
  // Integral values print as integers, so 3.0 gives "3".
  if (auto i = integralFloat64ToInt64(f)) return std::to_string(*i);
  // Shortest round-trip digits, then laid out without an exponent.
  char buf[64];
  // Scientific form without a precision gives the shortest round-trip digits. For 0.00125 that is
  // "1.25e-03": digits "125", exp -3, point -2, giving "0.00125".
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  bool neg = false;
  if (!sci.empty() && sci[0] == '-') {
    neg = true;
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  // The exponent's '+' is skipped before parsing; '-' is left for from_chars to read.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  // value = 0.d1d2d3... * 10^(exp+1)
  const int point = exp + 1;
  std::string out = neg ? "-" : "";
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(point - digits.size(), '0');
  } else {
    // Split case: 1234.5 gives digits "12345" and point 4, which becomes "1234.5".
    out += digits.substr(0, point);
    out += '.';
    out += digits.substr(point);
  }
  return out;
}

std::string looseValueText(const Value& v, bool trimText, std::string (*floatForm)(double)) {
  auto text = [trimText](std::string_view s) { return std::string(trimText ? TrimSpace(s) : s); };
  return std::visit(
      [&](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return {};
        } else if constexpr (std::is_same_v<T, std::string>) {
          return text(x);
        } else if constexpr (std::is_same_v<T, bool>) {
          return x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, NativeInt> || std::is_same_v<T, NativeUint>) {
          return std::to_string(x.v);
        } else if constexpr (std::is_integral_v<T>) {
          return std::to_string(x);
        } else if constexpr (std::is_floating_point_v<T>) {
          return floatForm(static_cast<double>(x));
        } else if constexpr (std::is_same_v<T, NumberText>) {
          return text(x.text);
        } else {
          // Lists, maps and bytes are rendered without any budget charge and then trimmed.
          std::string out;
          render(v, out);
          return std::string(TrimSpace(out));
        }
      },
      v.v);
}

std::string newsAnyString(const Value& v) { return looseValueText(v, true, newsFloatString); }

Status newsAnyText(const Value& v, std::string& out) {
  if (const auto* s = v.GetIf<std::string>()) {
    // A string is the reply's own text, so it is trimmed but not charged.
    out.assign(TrimSpace(*s));
    return {};
  }
  if (v.GetIf<ValueList>() != nullptr || v.GetIf<ValueMap>() != nullptr || v.GetIf<ByteList>() != nullptr) {
    std::string rendered;
    // Containers are charged piece by piece while rendering, so an oversized one fails before it
    // is complete.
    QUOTE_TRY(renderInto(v, rendered, true));
    out.assign(TrimSpace(rendered));
    return {};
  }
  // Scalar text is built first and charged afterwards, by its final length.
  out = newsAnyString(v);
  return budget::Text(out.size());
}

bool boolFromJSONValue(const Value& v) {
  if (auto b = v.GetIf<bool>()) return *b;
  if (auto f = v.GetIf<double>()) return *f != 0;
  if (auto i = v.GetIf<int64_t>()) return *i != 0;
  if (auto i = v.GetIf<NativeInt>()) return i->v != 0;
  if (auto s = v.GetIf<std::string>()) {
    // Matching ignores case and surrounding space, so " YES " reads true.
    std::string t = ToLowerASCII(TrimSpace(*s));
    return t == "1" || t == "y" || t == "yes" || t == "true";
  }
  return false;
}

}  // namespace quote
