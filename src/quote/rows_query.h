// The typed-row road of quote::Client.
#pragma once

#include <memory>
#include <utility>

#include "quote/client.h"
#include "quote/rows_packet.h"
#include "quote/transport.h"

namespace quote {

// Takes a pooled packet, picks the transport for this request text, sends the text into the packet
// and walks the reply into the decoder. Pooled's destructor returns the packet on every return
// path, including a failed transport lookup.
template <typename T>
Status Client::queryRowsContext(const Context& ctx, std::string_view text, hxPageDecoder<T>& decoder) {
  // The packet goes back to the pool however the query ends.
  struct Pooled {
    std::unique_ptr<marketwire::Packet> p = getPacket();
    ~Pooled() { putPacket(std::move(p)); }
  } packet;
  auto transport = transportForRequest(ctx, text);
  if (!transport) return transport.error();
  QUOTE_TRY((*transport)->requestPacketStringContext(ctx, text, *packet.p));
  return parseRowsPacket(*packet.p, decoder);
}

// The decoder's records are returned only when the query succeeds; otherwise the query's error is
// returned.
template <typename T>
Result<std::vector<T>> Client::queryAllRowsContext(const Context& ctx, std::string_view text,
                                                   hxPageDecoder<T>& decoder) {
  QUOTE_TRY(queryRowsContext(ctx, text, decoder));
  return std::move(decoder.Result());
}

}  // namespace quote
