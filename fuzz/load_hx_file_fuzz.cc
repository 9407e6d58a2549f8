// Reply bodies through LoadHxFile: the first byte picks subscription mode, the
// rest is the body the loader delivers.
#include <cstring>

#include "internal/protocol/response.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool subscription = data[0] & 1;
  quote::Bytes body(data + 1, size - 1);
  quote::Context ctx = quote::Context::Background();
  quote::protocol::PacketLoader loader = [&](quote::Context&, quote::marketwire::Packet& pkt) -> quote::Status {
    QUOTE_TRY(pkt.EnsureBodySize(static_cast<int64_t>(body.size())));
    if (!body.empty()) std::memcpy(pkt.Body.data(), body.data(), body.size());
    pkt.N = static_cast<int64_t>(body.size());
    return {};
  };
  quote::marketwire::HxFile hx;
  (void)quote::protocol::LoadHxFile(ctx, loader, &hx, subscription);
  (void)quote::protocol::ParseMarketAutoPushPacket(&hx.GetPacket());
  return 0;
}
