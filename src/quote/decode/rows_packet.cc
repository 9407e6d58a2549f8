#include "quote/decode/rows_packet.h"


#include <algorithm>
#include <string>

#include "internal/protocol/errors.h"
#include "internal/protocol/response.h"

namespace quote {
Status validateRowsPacketHead(marketwire::Packet& pkt) {
  const marketwire::PacketHead& h = pkt.head;
  if (h.data_length == 0) return protocol::ErrNoData;
  QUOTE_TRY(protocol::checkKickOrOldPush(h));
  if (h.packet_type == protocol::PacketTypeMarketAutoPush) {
    auto push = protocol::ParseMarketAutoPushPacket(&pkt);
    if (push.err) return *push.err;
    if (push.is_push) {
      if (push.text.empty()) return Error::New("MarketAutoPush");
      return Error::New("MarketAutoPush: " + push.text);
    }
  }
  return {};
}

Result<RowsPacketPage> parseRowsPacketPage(marketwire::Packet& pkt, int64_t offset, int64_t index) {
  const int64_t l = pkt.n < static_cast<int64_t>(pkt.body.size()) ? pkt.n : static_cast<int64_t>(pkt.body.size());
  if (offset < 0 || l < offset + 21) {
    return Error::New("row packet page " + std::to_string(index) + " length prefix exceeds packet body: offset=" +
                      std::to_string(17 + offset) + " body=" + std::to_string(l));
  }
  const uint8_t* body = pkt.body.data();
  const uint32_t n = LoadLE<uint32_t>(body + 17 + offset);
  // The item kind is packet-wide: a reply of other items fails on its first one, whatever its length.
  if ((pkt.head.data_format & 0xFF) != 1) return Error::New("row packet only supports HxFile data format[2]");
  if (n < marketwire::kHxVersionLen) {
    return Error::New("row packet page " + std::to_string(index) + " length " + std::to_string(n) + " shorter than Hx version header 6");
  }
  if (n > l - offset - 21) {
    return Error::New("row packet page " + std::to_string(index) + " length " + std::to_string(n) + " exceeds packet body: offset=" +
                      std::to_string(21 + offset) + " body=" + std::to_string(l));
  }
  // Only uncompressed hx page items: this path reads items as they lie, so a
  // compressed one would be read as raw rows from the wrong bytes.
  if (pkt.head.data_format != 1) return Error::New("row packet only supports HxFile data format[2]");
  Bytes item(body + 21 + offset, n);
  auto onUnknown = [](Bytes v) -> std::optional<Error> {
    std::string s = "unsupported hx version [";
    for (size_t i = 0; i < v.size(); ++i) {
      if (i > 0) s += ' ';
      s += std::to_string(v[i]);
    }
    return Error::New(s + "]");
  };
  auto payload = pkt.DecodeHxPayload(item.first(6), item.subspan(6), onUnknown);
  if (!payload) return payload.error();
  return RowsPacketPage{n, payload->compressed_rows, payload->payload};
}

int64_t declaredPlainRows(const marketwire::Packet& pkt) {
  const uint64_t l = static_cast<uint64_t>(std::clamp<int64_t>(pkt.n, 0, static_cast<int64_t>(pkt.body.size())));
  const uint8_t* body = pkt.body.data();
  uint64_t offset = 0;
  int64_t total = 0;
  for (int64_t i = 0; i < pkt.head.data_count; ++i) {
    if (l < offset + 21) return 0;
    const uint32_t n = LoadLE<uint32_t>(body + 17 + offset);
    if (n > l - offset - 21) return 0;
    Bytes item(body + 21 + offset, n);
    // Only plain rows ('0') lie in the item as declared; compressed or
    // snappy-wrapped pages are sized when they are decoded.
    if (item.size() < marketwire::kHxVersionLen + 16 || item[4] != '0') return 0;
    Bytes page = item.subspan(marketwire::kHxVersionLen);
    const uint64_t rows = LoadLE<uint32_t>(page.data());
    const uint64_t width = LoadLE<uint16_t>(page.data() + 8);
    if (rows == 0) {
      offset += uint64_t{n} + 4;
      continue;
    }
    // A page's rows must fit in its bytes, so the total stays below what the
    // packet itself holds.
    if (width == 0 || rows > page.size() / width) return 0;
    total += static_cast<int64_t>(rows);
    if (total > kMaxRowsPerReply) return 0;
    offset += uint64_t{n} + 4;
  }
  return total;
}

Result<marketwire::HxPage*> buildRowsHxPage(marketwire::Packet& pkt, bool compressedRows, Bytes payload) {
  if (!pkt.page) pkt.page = std::make_shared<marketwire::HxPage>();
  QUOTE_TRY(marketwire::BuildHxPageInto(*pkt.page, compressedRows, payload, true, pkt.page->RowScratch()));
  return pkt.page.get();
}

}  // namespace quote
