/*
 * Reads reply packets after the connection's loader has filled them. The hx and push paths first
 * cut the body to the packet's declared length with validatedPacketBody, then parse the 17-byte
 * head into the packet; the head's data_format carries the item kind in its low byte and the
 * compression in the next. Hx replies are walked item by item: the first page goes to ParsePage
 * and later pages to parseAttachedPage, a text item replaces the file's extension and ends the
 * walk, and binary items are appended to it. Hq replies may be LZP1-unwrapped, then have any text
 * preamble stripped and are cut to their length prefix before HqFile parses them. LoadHxFile and
 * LoadHqFileInto run loading and parsing inside one reply budget scope.
 */
#include "internal/protocol/response.h"

#include <algorithm>
#include <cstring>

#include "internal/codec/gbk.h"
#include "internal/codec/lzp1.h"
#include "internal/codec/zlib.h"
#include "internal/support/budget.h"
#include "internal/support/strquote.h"
#include "internal/support/text.h"

namespace quote::protocol {
namespace {

using marketwire::HxFile;
using marketwire::Packet;

// Bytes of the packet head; item data and push payloads start right after it.
constexpr size_t kHeadLen = 17;
// Item kinds, taken from the low byte of data_format; the hx walk passes over any other kind.
constexpr uint8_t kKindPage = 1;
constexpr uint8_t kKindText = 2;
constexpr uint8_t kKindBinary = 3;
// Compression codes, taken from data_format >> 8; any other value, 0 included, is bounds-checked
// like an uncompressed item.
constexpr uint8_t kCompressSnappy = 0x01;
constexpr uint8_t kCompressZlib = 0x02;
constexpr uint8_t kFrameTypeLZP1 = 0x0A;  // byte 12 of the frame header


// Two lowercase hex digits per byte, high nibble first: {0x0A, 0xFF} gives "0aff".
std::string hexLower(Bytes b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    s += kHex[x >> 4];
    s += kHex[x & 15];
  }
  return s;
}


// The bytes before the first NUL, or the whole span when there is none.
Bytes cutAtNul(Bytes b) {
  auto nul = std::find(b.begin(), b.end(), uint8_t{0});
  return b.first(nul - b.begin());
}

ByteList toByteList(std::string_view s) { return ByteList(s.begin(), s.end()); }


// Reads the push text after the head: a 4-byte little-endian length t, then t bytes, or all
// remaining bytes when t is 0. The text is cut at its first NUL, decoded from GBK and trimmed. A
// failure sets st and returns an empty string, while data_length 0 returns empty with st
// untouched. The caller's body already holds the head, so subspan(kHeadLen) stays in range.
std::string decodeMarketAutoPushText(const marketwire::PacketHead& head, Bytes body, Status& st) {
  if (head.data_length == 0) return {};
  Bytes rest = body.subspan(kHeadLen);
  if (rest.size() < 4) {
    st = Error::New("market auto push payload shorter than length header");
    return {};
  }
  const uint32_t t = LoadLE<uint32_t>(rest.data());
  if (t > kMaxPayloadLen) {
    st = limitError("market auto push payload length", t, kMaxPayloadLen);
    return {};
  }
  rest = rest.subspan(4);
  if (t != 0) {
    if (t > rest.size()) {
      st = Error::New("market auto push payload length " + std::to_string(t) + " exceeds body " + std::to_string(rest.size()));
      return {};
    }
    rest = rest.first(t);
  }
  auto text = codec::DecodeGBKToUTF8Text(cutAtNul(rest));
  if (!text) {
    st = text.error();
    return {};
  }
  return std::string(TrimSpace(*text));
}

// Extension value after a binary item: copies, never views into the body.
Status appendBinaryExt(Value& ext, Bytes b) {
  ByteList* cur = ext.GetIf<ByteList>();
  // An empty item still turns a non-list extension into an empty list and keeps bytes already
  // held. A non-empty item is appended to a held non-empty list, keeping the total within
  // kMaxPayloadLen; otherwise it replaces whatever the extension held.
  if (b.empty()) {
    if (!cur) ext = ByteList{};
    return {};
  }
  if (cur && !cur->empty()) {
    if (cur->size() > static_cast<uint64_t>(kMaxPayloadLen) - b.size()) {
      return Error::New("hx binary extension exceeds size limit");
    }
    cur->insert(cur->end(), b.begin(), b.end());
    return {};
  }
  if (b.size() > static_cast<uint64_t>(kMaxPayloadLen)) return Error::New("hx binary extension exceeds size limit");
  ext = ByteList(b.begin(), b.end());
  return {};
}

// Bytes a preamble may hold: TAB, LF, CR and everything from space up except DEL, so GBK bytes at
// 0x80 and above count as text.
bool isTextByte(uint8_t c) { return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c != 0x7F); }

}  // namespace

// Returns the first pkt->n bytes of pkt->body. n must lie in [0, kMaxPayloadLen], fit in the
// buffer and reach minLen; for example n=10 with 8 buffered bytes fails before minLen is checked.
Result<Bytes> validatedPacketBody(Packet* pkt, int64_t minLen) {
  if (!pkt) return Error::New("packet is nil");
  const int64_t n = pkt->n;
  if (n < 0 || n > kMaxPayloadLen) return Error::New("packet body length " + std::to_string(n) + " is invalid");
  if (static_cast<uint64_t>(n) > pkt->body.size()) {
    return Error::New("packet body length " + std::to_string(n) + " exceeds available data " +
                      std::to_string(pkt->body.size()));
  }
  if (n < minLen) return Error::New("packet body length " + std::to_string(n) + " shorter than required " + std::to_string(minLen));
  return pkt->body.bytes().first(n);
}

Status checkKickOrOldPush(const marketwire::PacketHead& head) {
  if (head.packet_type == PacketTypeKickUsers) {
    if (head.instance_id == 0) return Error::New("用户帐户踢出通知[UserAccountKickNotification]");
    return Error::New("KickUsers");
  }
  if (head.packet_type == PacketTypeOldMarketAutoPush) return Error::New("OldMarketAutoPush");
  return {};
}

// Null or too-short packets, and heads that are not PacketTypeMarketAutoPush with instance 0 and
// the text kind, come back with is_push false and no error. A body that fails validation or head
// parsing comes back with err only. The head is parsed into pkt->head, which overwrites what it
// held.
MarketAutoPush ParseMarketAutoPushPacket(Packet* pkt) {
  MarketAutoPush out;
  if (!pkt || pkt->n < static_cast<int64_t>(kHeadLen)) return out;
  auto body = validatedPacketBody(pkt, kHeadLen);
  if (!body) {
    out.err = body.error();
    return out;
  }
  Status st = marketwire::ParsePacketHead(*body, &pkt->head);
  if (!st) {
    out.err = st.error();
    return out;
  }
  const auto& head = pkt->head;
  if (head.packet_type != PacketTypeMarketAutoPush || head.instance_id != 0 || (head.data_format & 0xFF) != kKindText) {
    return out;
  }
  // Checked before is_push is set, so an oversized declared length is reported as an error on a
  // non-push.
  if (head.data_length > kMaxPayloadLen) {
    out.err = limitError("market payload length", head.data_length, kMaxPayloadLen);
    return out;
  }
  out.is_push = true;
  Status textSt;
  out.text = decodeMarketAutoPushText(head, *body, textSt);
  // A malformed push stays is_push true, with err set and text empty.
  if (!textSt) {
    out.text.clear();
    out.err = textSt.error();
  }
  return out;
}

// True when the trimmed text is non-empty and has no control byte other than TAB, LF or CR; DEL
// and bytes at 0x80 and above pass.
bool looksLikePlainTextExtension(std::string_view text) {
  std::string_view t = TrimSpace(text);
  if (t.empty()) return false;
  for (unsigned char c : t) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

// Tries one reading of c as plain text. When c starts with an ASCII byte that is not a letter or
// digit, its first four bytes are read as a little-endian length n, and if n fits, c is narrowed
// to those bytes: 05 00 00 00 'h' 'e' 'l' 'l' 'o' becomes "hello". Surrounding NUL and whitespace
// are then trimmed. An empty remainder or text with control bytes gives nullopt, and a GBK decode
// error is returned as an error, not as nullopt.
Result<std::optional<std::string>> decodePlainTextExtensionCandidate(Bytes c) {
  if (c.size() >= 4 && c[0] < 0x80 && !std::isalnum(c[0])) {
    const uint32_t n = LoadLE<uint32_t>(c.data());
    if (n <= c.size() - 4) c = c.subspan(4, n);
  }
  auto trimmable = [](uint8_t x) { return x == 0 || x == '\r' || x == '\n' || x == '\t' || x == ' '; };
  while (!c.empty() && trimmable(c.front())) c = c.subspan(1);
  while (!c.empty() && trimmable(c.back())) c = c.first(c.size() - 1);
  if (c.empty()) return std::optional<std::string>();
  QUOTE_ASSIGN_OR_RETURN(std::string text, codec::DecodeGBKToUTF8Text(c));
  if (!looksLikePlainTextExtension(text)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(text));
}

// Tries three readings in order and returns the first that yields text: the whole item, the item
// after its first six bytes (the length of a page version header), and the n bytes after a 4-byte
// little-endian length. A decode error in any of them ends the search.
Result<std::optional<std::string>> decodePlainTextExtension(Bytes d) {
  if (d.empty()) return std::optional<std::string>();
  QUOTE_ASSIGN_OR_RETURN(std::optional<std::string> whole, decodePlainTextExtensionCandidate(d));
  if (whole) return whole;
  if (d.size() >= 6) {
    QUOTE_ASSIGN_OR_RETURN(std::optional<std::string> after6, decodePlainTextExtensionCandidate(d.subspan(6)));
    if (after6) return after6;
  }
  if (d.size() >= 4) {
    const uint32_t n = LoadLE<uint32_t>(d.data());
    if (n <= d.size() - 4) return decodePlainTextExtensionCandidate(d.subspan(4, n));
  }
  return std::optional<std::string>();
}

// Needs all six header bytes; byte 4 equal to '4' gets its own message, and any other value lists
// all six bytes in hex.
Error unsupportedHxPayloadVersion(Bytes version) {
  if (version.size() < 6) return Error::New("hx version header is truncated");
  if (version[4] == '4') return Error::New("unsupported hx1.4 protocol payload");
  return Error::New("unsupported hx version bytes: " + hexLower(version));
}

// Walks the items of the reply already in the file's packet. Each item is a 4-byte little-endian
// length l followed by its data, and after an item the next one starts at dataStart + l. The first
// text item replaces the extension and ends the walk, while binary items accumulate into the
// extension across the loop. The first bad item fails the call, and anything earlier items stored
// in hx stays there.
Status parseHxFilePayloadRows(HxFile* hx, bool subscription) {
  if (!hx) return Error::New("hx file is nil");
  Packet& pkt = hx->GetPacket();
  auto bodyR = validatedPacketBody(&pkt, kHeadLen);
  if (!bodyR) return bodyR.error();
  const Bytes body = *bodyR;
  QUOTE_TRY(marketwire::ParsePacketHead(body, &pkt.head));
  const marketwire::PacketHead head = pkt.head;

  // The order decides which error wins: a push packet is reported as "MarketAutoPush" even with no
  // data, while a kick notice with data_length 0 yields ErrNoData rather than the kick error.
  if (head.data_length > kMaxPayloadLen) return limitError("hx payload length", head.data_length, kMaxPayloadLen);
  if (head.packet_type == PacketTypeMarketAutoPush) return Error::New("MarketAutoPush");
  if (head.data_length == 0) return ErrNoData;
  QUOTE_TRY(checkKickOrOldPush(head));

  // data_format 0x0102 reads as kind 2 (text) with compression 1 (snappy).
  const uint8_t kind = head.data_format & 0xFF;
  const uint8_t compression = head.data_format >> 8;
  const bool compressed = compression == kCompressSnappy || compression == kCompressZlib;
  // Hands unknown page versions back to DecodeHxPayload as the error it reports.
  auto onUnknown = [](Bytes v) -> std::optional<Error> { return unsupportedHxPayloadVersion(v); };

  size_t p = kHeadLen;
  for (int i = 0; i < head.data_count; ++i) {
    QUOTE_TRY(budget::Step());
    // After a compressed item (declared length = decoded length) p may lie past the body.
    if (p > body.size() || body.size() - p < 4) {
      return Error::New("hx page " + std::to_string(i) + " length header exceeds protocol payload body");
    }
    const uint32_t l = LoadLE<uint32_t>(body.data() + p);
    if (l > kMaxPayloadLen) {
      return limitError("hx page " + std::to_string(i) + " protocol payload length", l, kMaxPayloadLen);
    }
    const size_t dataStart = p + 4;
    const size_t avail = body.size() - dataStart;
    // A compressed item declares its decoded length, so only uncompressed items are checked
    // against the body here; each decoder compares its own output with l.
    if (!compressed && l > avail) {
      return Error::New("hx page " + std::to_string(i) +
                        " protocol payload length exceeds body (packet_type=" + std::to_string(head.packet_type) +
                        " instance=" + std::to_string(head.instance_id) + " data_format=" + HexInt(head.data_format) +
                        " declared_page=" + std::to_string(l) + " body=" + std::to_string(body.size()) + ")");
    }
    if (kind != kKindPage && kind != kKindText && kind != kKindBinary) continue;  // skipped, offset stays
    // A compressed item's data runs to the end of the body; its decoder stops at the end of its own stream.
    const Bytes item = compressed ? body.subspan(dataStart) : body.subspan(dataStart, l);

    if (kind == kKindPage) {
      if (l < 6) return Error::New("hx page " + std::to_string(i) + " protocol payload shorter than version header");
      if (item.size() < 6) return Error::New("hx page " + std::to_string(i) + " protocol payload has truncated version header");
      // The first six bytes are the page version header and the rest its payload; item 0 starts
      // the file's rows and later pages attach to them.
      auto payload = pkt.DecodeHxPayload(item.first(6), item.subspan(6), onUnknown);
      if (!payload) return Error::Wrap("decode hx page " + std::to_string(i) + " protocol payload", payload.error());
      Status st = i == 0 ? hx->ParsePage(payload->compressed_rows, payload->payload, subscription)
                         : hx->parseAttachedPage(payload->compressed_rows, payload->payload, subscription);
      if (!st) return Error::Wrap("parse hx page " + std::to_string(i), st.error());
    } else if (kind == kKindText) {
      if (compression == kCompressSnappy) {
        auto decoded = pkt.DecodeSnappy(item);
        // When the item is not a valid snappy block, a plain-text reading is tried before the
        // snappy error is returned.
        if (!decoded) {
          QUOTE_ASSIGN_OR_RETURN(std::optional<std::string> text, decodePlainTextExtension(item));
          if (text) {
            hx->extension = toByteList(*text);
            return {};
          }
          return Error::Wrap("decode hx snappy extension payload", decoded.error());
        }
        if (decoded->size() < 4) return Error::New("hx snappy extension protocol payload too short");
        if (decoded->size() != l) {
          return Error::New("hx snappy extension decoded length " + std::to_string(decoded->size()) + " differs from declared " +
                            std::to_string(l));
        }
        // The first four decoded bytes are not part of the text but l counts them, so a 10-byte
        // decode yields 6 bytes of GBK text.
        QUOTE_ASSIGN_OR_RETURN(const std::string text, codec::DecodeGBKToUTF8Text(decoded->subspan(4)));
        hx->extension = toByteList(text);
      } else if (compression == kCompressZlib) {
        std::string out;
        auto inflated = codec::ZlibDecompressInto(out, item);
        if (!inflated) return Error::Wrap("decode hx zlib extension payload", inflated.error());
        if (out.size() != l) {
          return Error::New("hx zlib extension decoded length " + std::to_string(out.size()) + " differs from declared " +
                            std::to_string(l));
        }
        hx->extension = toByteList(out);
      } else {
        // The text readers take the whole body apart themselves.
        hx->extension = ByteList(body.begin(), body.end());
      }
      // Only the first text item is read, and the items after it are never visited.
      return {};
    } else {  // binary
      // Binary items with any other compression byte add nothing, though p still advances by l.
      if (compression == 0x00) {
        QUOTE_TRY(appendBinaryExt(hx->extension, item));
      } else if (compression == kCompressSnappy) {
        auto decoded = pkt.DecodeSnappy(item);
        if (!decoded) return decoded.error();
        if (decoded->size() != l) {
          return Error::New("hx snappy binary decoded length " + std::to_string(decoded->size()) + " differs from declared " +
                            std::to_string(l));
        }
        QUOTE_TRY(appendBinaryExt(hx->extension, *decoded));
      } else if (compression == kCompressZlib) {
        ByteList* cur = hx->extension.GetIf<ByteList>();
        // With 100 bytes already held, the inflate may produce at most kMaxPayloadLen - 100 more.
        const size_t before = cur ? cur->size() : 0;
        // Inflate behind the bytes already held, under the shared output limit.
        std::string out;
        QUOTE_TRY(codec::zlibDecompressAppendLimit(out, item, kMaxPayloadLen - static_cast<int64_t>(before)));
        if (out.size() != l) {
          return Error::New("hx zlib binary decoded length " + std::to_string(out.size()) + " differs from declared " + std::to_string(l));
        }
        // An extension holding another type is replaced by a fresh list before appending.
        if (!cur) {
          hx->extension = ByteList{};
          cur = hx->extension.GetIf<ByteList>();
        }
        cur->insert(cur->end(), out.begin(), out.end());
      }
    }
    p = dataStart + l;
  }
  return {};
}

// A nil loader or file fails before anything is sent, and a loader error is returned without
// parsing.
Status LoadHxFile(const Context& ctx, const PacketLoader& loader, HxFile* hx, bool subscription) {
  if (!loader) return Error::New("nil packet loader");
  if (!hx) return Error::New("nil HxFile");
  // The reply and every page attached to it count as one reply.
  budget::ReplyScope reply;
  QUOTE_TRY(loader(ctx, hx->GetPacket()));
  return parseHxFilePayloadRows(hx, subscription);
}

// The hq counterpart of LoadHxFile, with the packet passed separately from the file.
Status LoadHqFileInto(const Context& ctx, const PacketLoader& loader, Packet* pkt, marketwire::HqFile* hq) {
  if (!loader) return Error::New("nil packet loader");
  if (!pkt) return Error::New("nil Packet");
  if (!hq) return Error::New("nil HqFile");
  budget::ReplyScope reply;
  QUOTE_TRY(loader(ctx, *pkt));
  return ParseHqPacketPayloadInto(hq, pkt);
}

// When byte 12 of the frame header selects LZP1, the whole validated body is decoded and the
// result parsed; otherwise the body is parsed as it stands. No packet head is read on this path.
Status ParseHqPacketPayloadInto(marketwire::HqFile* hq, Packet* pkt) {
  if (!hq) return Error::New("nil HqFile");
  if (!pkt) return Error::New("nil Packet");
  auto body = validatedPacketBody(pkt, 0);
  if (!body) return body.error();
  if (pkt->header[12] == kFrameTypeLZP1) {
    auto decoded = codec::DecodeLZP1(*body);
    if (!decoded) return Error::Wrap("decode compressed HQ payload", decoded.error());
    return ParseHqFilePayloadInto(hq, AsBytes(*decoded));
  }
  return ParseHqFilePayloadInto(hq, *body);
}

Bytes stripHqPreamble(Bytes b) {
  // An empty preamble: the body starts with LF NUL. A length field whose first
  // bytes are 0A 00 looks the same, so the pair is kept only when the length
  // read after it cannot fit the body and the one read before it can.
  if (b.size() >= 2 && b[0] == '\n' && b[1] == 0) {
    // With b = 0A 00 00 00 followed by 10 bytes whose first is nonzero, the whole read gives 10,
    // which fits, while the read after the pair is at least 65536 against 8 available, so b is
    // kept as a length field.
    Bytes rest = b.subspan(2);
    bool restFits = rest.size() >= 4 && LoadLE<uint32_t>(rest.data()) <= rest.size() - 4;
    bool wholeFits = b.size() >= 4 && LoadLE<uint32_t>(b.data()) <= b.size() - 4;
    return !restFits && wholeFits ? b : rest;
  }
  // A preamble is text up to LF NUL. Scanning stops at the first byte that
  // cannot be text, so LF NUL inside the length field or the hq file itself is
  // never mistaken for the end of a preamble.
  for (size_t i = 0; i < b.size(); ++i) {
    // A NUL ends the scan: after an LF with at least one byte before it, everything through the
    // NUL is dropped, and a NUL without an LF before it means there is no preamble.
    if (b[i] == 0) {
      if (i >= 2 && b[i - 1] == '\n') return b.subspan(i + 1);
      return b;
    }
    if (!isTextByte(b[i])) return b;
  }
  // No NUL before the end means no preamble, so the bytes are kept.
  return b;
}

// Reads a 4-byte little-endian length n and returns the next n bytes, ignoring any after them; 03
// 00 00 00 'a' 'b' 'c' 'd' yields "abc". An n of 0 gives ErrNoData rather than an empty body.
Result<Bytes> hqPayloadBody(Bytes b) {
  if (b.size() < 4) return Error::New("hq protocol payload too short");
  const uint32_t n = LoadLE<uint32_t>(b.data());
  if (n > kMaxPayloadLen) return limitError("hq protocol payload length", n, kMaxPayloadLen);
  if (n == 0) return ErrNoData;
  if (n > b.size() - 4) {
    return Error::New("hq protocol payload length " + std::to_string(n) + " exceeds available body " + std::to_string(b.size() - 4));
  }
  return b.subspan(4, n);
}

// Size check first, then preamble strip, then length prefix, so HqFile only sees the counted
// bytes.
Status ParseHqFilePayloadInto(marketwire::HqFile* hq, Bytes payload) {
  if (!hq) return Error::New("nil HqFile");
  if (payload.size() > static_cast<uint64_t>(kMaxPayloadLen)) return limitError("hq protocol payload length", payload.size(), kMaxPayloadLen);
  auto body = hqPayloadBody(stripHqPreamble(payload));
  if (!body) return body.error();
  Status st = hq->ParsePayload(*body);
  if (!st) return Error::Wrap("parse HQ protocol payload body", st.error());
  return {};
}

}  // namespace quote::protocol
