/*
 * Walks a reply packet of typed rows: it checks the head for push and kick notices, then reads
 * each length-prefixed Hx page item from the body, decodes its payload and hands the built page to
 * a sink. parseRowsPacket drives the walk and keeps a running offset. parseRowsPacketPage finds
 * and checks one item at that offset. buildRowsHxPage fills the packet's single reused page, and
 * the sink receives it before the next item overwrites it. A scratch string holds decoded rows for
 * the whole walk, and the packet's page is reset when the walk ends on any path.
 */
#include "quote/rows.h"

#include <memory>

#include "internal/protocol/response.h"
#include "quote/errors.h"

namespace quote {
namespace {

using marketwire::kHxVersionLen;
using marketwire::kPacketHeadLen;
using marketwire::Packet;

constexpr uint32_t kPacketTypeOldMarketAutoPush = 0x2774;  // 10100
constexpr uint32_t kPacketTypeKickUsers = 0x278B;          // 10123
constexpr uint32_t kPacketTypeMarketAutoPush = 0x278C;     // 10124
constexpr uint8_t kItemKindHxPage = 1;

std::string num(int64_t v) { return std::to_string(v); }

// The body bytes the packet holds (N of them).
Result<Bytes> packetBody(Packet& packet) {
  // The body must at least hold the head, so shorter packets fail before the body is validated.
  if (packet.N < static_cast<int64_t>(kPacketHeadLen)) return Error::New("headdata length error");
  auto body = protocol::validatedPacketBody(&packet, static_cast<int64_t>(kPacketHeadLen));
  if (!body) return body.error();
  return *body;
}

// Lists the version bytes as decimal numbers separated by spaces, so bytes 1 and 2 give
// "unsupported hx version [1 2]".
Error unsupportedVersion(Bytes version) {
  std::string text = "unsupported hx version [";
  for (size_t i = 0; i < version.size(); ++i) {
    if (i > 0) text.push_back(' ');
    text.append(num(version[i]));
  }
  text.push_back(']');
  return Error::New(std::move(text));
}

}  // namespace

// A zero data length gives ErrNoData. The old push and kick types always give errors. A
// MarketAutoPush gives an error only when it fails to parse or parses as a push, so a non-push one
// passes like any other type.
Status validateRowsPacketHead(Packet& packet) {
  const marketwire::PacketHead& head = packet.Head;
  if (head.DataLength == 0) return ErrNoData;
  switch (head.PacketType) {
    case kPacketTypeOldMarketAutoPush:
      return Error::New("OldMarketAutoPush");
    case kPacketTypeKickUsers:
      // Instance ID zero gets the account-kick text; any other instance ID gets "KickUsers".
      if (head.InstanceID == 0) return Error::New("用户帐户踢出通知[UserAccountKickNotification]");
      return Error::New("KickUsers");
    case kPacketTypeMarketAutoPush: {
      protocol::MarketAutoPush push = protocol::ParseMarketAutoPushPacket(&packet);
      if (push.Err) return *push.Err;
      if (!push.IsPush) return {};
      if (push.Text.empty()) return Error::New("MarketAutoPush");
      return Error::New("MarketAutoPush: " + push.Text);
    }
    default:
      return {};
  }
}

// offset counts from the end of the head within the body. At that point sits a 4-byte
// little-endian length n, then n bytes, the first kHxVersionLen of which are the version. For
// example, offset 0 with n 20 reads body bytes kPacketHeadLen+4 up to kPacketHeadLen+24.
Result<RowsPacketPage> parseRowsPacketPage(Packet& packet, int64_t offset, int64_t index) {
  auto bodyR = packetBody(packet);
  if (!bodyR) return bodyR.error();
  const Bytes body = *bodyR;
  const int64_t L = static_cast<int64_t>(body.size());
  const int64_t start = static_cast<int64_t>(kPacketHeadLen) + offset;
  // A negative offset, or a body with no room for the 4-byte prefix, is refused before the prefix
  // is loaded.
  if (offset < 0 || L < start + 4) {
    return Error::New("row packet page " + num(index) + " length prefix exceeds packet body: offset=" + num(start) +
                      " body=" + num(L));
  }
  const int64_t n = LoadLE<uint32_t>(body.data() + start);
  // The low byte of DataFormat is the item kind and the bits above it are the compression; both
  // are checked before the item is sliced.
  if ((packet.Head.DataFormat & 0xFF) != kItemKindHxPage) {
    return Error::New("row packet only supports HxFile data format[2]");
  }
  // The walk reads plain page items only; a compressed item would otherwise be
  // read as if its compressed bytes were a page.
  if (const int compression = packet.Head.DataFormat >> 8; compression != 0) {
    return Error::New("row packet does not support compressed items (compression " + num(compression) + ")");
  }
  if (n < static_cast<int64_t>(kHxVersionLen)) {
    return Error::New("row packet page " + num(index) + " length " + num(n) + " shorter than Hx version header " +
                      num(static_cast<int64_t>(kHxVersionLen)));
  }
  // The check compares n with what remains after the prefix, so the end of the item is never
  // computed past the body.
  if (n > L - start - 4) {
    return Error::New("row packet page " + num(index) + " length " + num(n) +
                      " exceeds packet body: offset=" + num(start + 4) + " body=" + num(L));
  }
  const Bytes item = body.subspan(static_cast<size_t>(start + 4), static_cast<size_t>(n));
  // The version bytes and the rest of the item are passed separately; the callback supplies the
  // error for a version the decoder refuses.
  auto payload = packet.DecodeHxPayload(item.first(kHxVersionLen), item.subspan(kHxVersionLen),
                                        [](Bytes v) -> std::optional<Error> { return unsupportedVersion(v); });
  if (!payload) return payload.error();
  return RowsPacketPage{n, payload->CompressedRows, payload->Payload};
}

Result<marketwire::HxPage*> buildRowsHxPage(Packet& packet, bool compressedRows, Bytes payload,
                                            std::string& scratch) {
  // The page is created once per packet and reused for every item, so each build replaces the
  // previous page's content.
  if (!packet.Page) packet.Page = std::make_shared<marketwire::HxPage>();
  QUOTE_TRY(marketwire::BuildHxPageInto(*packet.Page, compressedRows, payload, true, scratch));
  return packet.Page.get();
}

Status parseRowsPacket(Packet& packet, hxPageSink& sink) {
  auto bodyR = packetBody(packet);
  if (!bodyR) return bodyR.error();
  QUOTE_TRY(marketwire::ParsePacketHead(*bodyR, &packet.Head));
  QUOTE_TRY(validateRowsPacketHead(packet));
  // The sink is cleared only after both head checks pass, so a refused head leaves it as it was.
  sink.Reset();

  // Rows of compressed pages are decoded here; the page views point into it,
  // so it lives for the whole walk and the view is emptied before it goes.
  std::string scratch;
  struct ClearPage {
    Packet& p;
    ~ClearPage() {
      if (p.Page) p.Page->Reset();
    }
  } clearPage{packet};

  int64_t offset = 0;
  for (int64_t i = 0; i < packet.Head.DataCount; ++i) {
    auto item = parseRowsPacketPage(packet, offset, i);
    if (!item) return item.error();
    auto page = buildRowsHxPage(packet, item->compressedRows, item->payload, scratch);
    if (!page) return page.error();
    QUOTE_TRY(sink.AppendHxPage(**page));
    // Each item takes its 4-byte prefix plus n bytes, so the next item starts right after it.
    offset += item->length + 4;
  }
  return {};
}

}  // namespace quote
