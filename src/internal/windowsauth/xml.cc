#include "internal/windowsauth/xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <array>
#include <climits>
#include <memory>

#include "internal/codec/gbk.h"
#include "internal/support/text.h"

namespace quote::windowsauth {
namespace {

enum class Charset { kUTF8, kGBK, kWindows1252 };

struct CharsetLabel {
  std::string_view label;
  Charset charset;
};

// WHATWG encoding labels of the charsets the service may declare. GB18030's
// four-byte forms are outside GBK and decode as U+FFFD.
constexpr std::array<CharsetLabel, 33> kCharsetLabels{{
    {"unicode-1-1-utf-8", Charset::kUTF8}, {"unicode11utf8", Charset::kUTF8},
    {"unicode20utf8", Charset::kUTF8},     {"utf-8", Charset::kUTF8},
    {"utf8", Charset::kUTF8},              {"x-unicode20utf8", Charset::kUTF8},
    {"chinese", Charset::kGBK},            {"csgb2312", Charset::kGBK},
    {"csiso58gb231280", Charset::kGBK},    {"gb2312", Charset::kGBK},
    {"gb_2312", Charset::kGBK},            {"gb_2312-80", Charset::kGBK},
    {"gbk", Charset::kGBK},                {"iso-ir-58", Charset::kGBK},
    {"x-gbk", Charset::kGBK},              {"gb18030", Charset::kGBK},
    {"ansi_x3.4-1968", Charset::kWindows1252}, {"ascii", Charset::kWindows1252},
    {"cp1252", Charset::kWindows1252},     {"cp819", Charset::kWindows1252},
    {"csisolatin1", Charset::kWindows1252}, {"ibm819", Charset::kWindows1252},
    {"iso-8859-1", Charset::kWindows1252}, {"iso-ir-100", Charset::kWindows1252},
    {"iso8859-1", Charset::kWindows1252},  {"iso88591", Charset::kWindows1252},
    {"iso_8859-1", Charset::kWindows1252}, {"iso_8859-1:1987", Charset::kWindows1252},
    {"l1", Charset::kWindows1252},         {"latin1", Charset::kWindows1252},
    {"us-ascii", Charset::kWindows1252},   {"windows-1252", Charset::kWindows1252},
    {"x-cp1252", Charset::kWindows1252},
}};

// windows-1252 0x80..0x9F; 0 marks the five unassigned bytes (kept as C1).
constexpr std::array<char16_t, 32> kWindows1252High{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::string decodeWindows1252(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (char c : in) {
    auto b = static_cast<unsigned char>(c);
    char32_t cp = b;
    if (b >= 0x80 && b < 0xA0 && kWindows1252High[b - 0x80] != 0) cp = kWindows1252High[b - 0x80];
    AppendRune(out, cp);
  }
  return out;
}

bool isXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The encoding label of the XML declaration, or "" when there is none.
std::string declaredEncoding(std::string_view doc) {
  if (doc.starts_with("\xEF\xBB\xBF")) doc.remove_prefix(3);
  if (!doc.starts_with("<?xml")) return {};
  size_t end = doc.find("?>");
  if (end == std::string_view::npos) return {};
  std::string_view decl = doc.substr(5, end - 5);
  size_t pos = decl.find("encoding");
  if (pos == std::string_view::npos) return {};
  std::string_view rest = decl.substr(pos + 8);
  while (!rest.empty() && isXMLSpace(rest.front())) rest.remove_prefix(1);
  if (rest.empty() || rest.front() != '=') return {};
  rest.remove_prefix(1);
  while (!rest.empty() && isXMLSpace(rest.front())) rest.remove_prefix(1);
  if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) return {};
  char quote = rest.front();
  rest.remove_prefix(1);
  size_t close = rest.find(quote);
  if (close == std::string_view::npos) return {};
  return std::string(rest.substr(0, close));
}

void initLibxml() {
  static const bool once = [] {
    xmlInitParser();
    return true;
  }();
  (void)once;
}

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct CtxtFree {
  void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};

void collectAttributes(xmlNode* node, XmlAttributes& into) {
  for (xmlAttr* a = node->properties; a != nullptr; a = a->next) {
    if (a->name == nullptr) continue;
    xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
    into.insert_or_assign(reinterpret_cast<const char*>(a->name),
                          value != nullptr ? reinterpret_cast<const char*>(value) : "");
    xmlFree(value);
  }
}

Result<int64_t> parseCode(const XmlAttributes& attrs) {
  auto it = attrs.find("code");
  if (it == attrs.end()) return int64_t{0};
  std::string_view s = TrimSpace(it->second);
  if (s.empty()) return int64_t{0};
  bool neg = false;
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return Error::New("invalid code attribute \"" + it->second + "\"");
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return Error::New("invalid code attribute \"" + it->second + "\"");
    v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    if (v > static_cast<uint64_t>(INT64_MAX) + (neg ? 1 : 0)) {
      return Error::New("code attribute out of range \"" + it->second + "\"");
    }
  }
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

void take(const XmlAttributes& attrs, std::string_view name, std::string& into) {
  if (auto it = attrs.find(std::string(name)); it != attrs.end()) into = it->second;
}

}  // namespace

Result<std::string> decodeXMLCharset(Bytes body) {
  std::string_view doc = AsText(body);
  std::string label = ToLowerASCII(TrimSpace(declaredEncoding(doc)));
  if (label.empty()) return std::string(doc);
  for (const CharsetLabel& l : kCharsetLabels) {
    if (l.label != label) continue;
    switch (l.charset) {
      case Charset::kUTF8:
        return std::string(doc);
      case Charset::kGBK:
        return codec::DecodeGBKToUTF8Transform(body);
      case Charset::kWindows1252:
        return decodeWindows1252(doc);
    }
  }
  return Error::New("xml: unsupported charset \"" + declaredEncoding(doc) + "\"");
}

Result<AuthXMLReply> parseAuthXML(Bytes body) {
  if (body.size() > static_cast<size_t>(INT_MAX)) return Error::New("xml: document too large");
  Result<std::string> utf8 = decodeXMLCharset(body);
  if (!utf8) return utf8.error();
  if (utf8->size() > static_cast<size_t>(INT_MAX)) return Error::New("xml: document too large");
  initLibxml();
  std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
  if (!ctxt) return Error::New("xml: out of memory");
  constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC;
  std::unique_ptr<xmlDoc, DocFree> doc(xmlCtxtReadMemory(ctxt.get(), utf8->data(), static_cast<int>(utf8->size()),
                                                         nullptr, "UTF-8", kOptions));
  if (!doc) {
    const xmlError* e = xmlCtxtGetLastError(ctxt.get());
    std::string msg = e != nullptr && e->message != nullptr ? std::string(TrimSpace(e->message)) : "syntax error";
    if (e != nullptr) msg = "line " + std::to_string(e->line) + ": " + msg;
    return Error::New("xml: " + msg);
  }
  if (doc->intSubset != nullptr || doc->extSubset != nullptr) return Error::New("xml: DOCTYPE is not allowed");
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (root == nullptr) return Error::New("xml: no root element");
  AuthXMLReply reply;
  for (xmlNode* child = root->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE || child->name == nullptr) continue;
    std::string_view name = reinterpret_cast<const char*>(child->name);
    if (name == "ret") collectAttributes(child, reply.ret);
    if (name == "item") collectAttributes(child, reply.item);
  }
  return reply;
}

namespace {

// Every reply carries its code and message on the ret element.
template <typename Record>
Result<AuthXMLReply> parseReplyHeader(Bytes body, Record& out) {
  Result<AuthXMLReply> r = parseAuthXML(body);
  if (!r) return r.error();
  Result<int64_t> code = parseCode(r->ret);
  if (!code) return code.error();
  out.ErrorCode = *code;
  take(r->ret, "msg", out.ErrorMessage);
  return r;
}

}  // namespace

Status unmarshalAuthXML(Bytes body, auth::AuthPublicKey& out) {
  Result<AuthXMLReply> r = parseReplyHeader(body, out);
  if (!r) return r.error();
  take(r->item, "rsa_version", out.RSAVersion);
  take(r->item, "modulus", out.Modulus);
  take(r->item, "pubkey", out.Pubkey);
  take(r->item, "publicExponent", out.PublicExponent);
  return {};
}

Status unmarshalAuthXML(Bytes body, auth::AuthSession& out) {
  Result<AuthXMLReply> r = parseReplyHeader(body, out);
  if (!r) return r.error();
  take(r->item, "rsa_version", out.RSAVersion);
  take(r->item, "userid", out.UserID);
  take(r->item, "account", out.Account);
  take(r->item, "sessionid", out.SessionID);
  take(r->item, "expires", out.Expires);
  take(r->item, "third_sign", out.ThirdSign);
  return {};
}

Status unmarshalAuthXML(Bytes body, auth::AuthPassport& out) {
  Result<AuthXMLReply> r = parseReplyHeader(body, out);
  if (!r) return r.error();
  take(r->item, "passport", out.PassportValueString);
  take(r->item, "signature", out.Signature);
  return {};
}

}  // namespace quote::windowsauth
