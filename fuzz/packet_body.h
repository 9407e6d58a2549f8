// Fuzz input put in a packet as a received reply body, as the transport leaves
// it for the readers.
#pragma once

#include <cstring>

#include "internal/marketwire/packet.h"
#include "internal/support/bytes.h"
#include "internal/support/result.h"

namespace quote::fuzzing {

inline Status FillPacket(marketwire::Packet& pkt, Bytes body) {
  QUOTE_TRY(pkt.EnsureBodySize(static_cast<int64_t>(body.size())));
  if (!body.empty()) std::memcpy(pkt.body.data(), body.data(), body.size());
  pkt.n = static_cast<int64_t>(body.size());
  return {};
}

}  // namespace quote::fuzzing
