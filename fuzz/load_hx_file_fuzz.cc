// Reply bodies through LoadHxFile and through the typed-row path: the first
// byte picks subscription mode, the rest is the body the loader delivers.
#include <vector>

#include "internal/protocol/response.h"
#include "quote/decode/rows_packet.h"
#include "packet_body.h"

namespace {

// Reads every field of every row through the typed accessors.
class allFieldsDecoder : public quote::HxPageDecoder<double> {
 public:
  quote::Status AppendHxPage(quote::marketwire::HxPage& page) override {
    (void)page.CodeKey();
    return items_.appendPageRows(page, [&](int64_t r, double& out) -> quote::Status {
      for (const auto& [id, meta] : *page.fields) {
        if (auto v = page.Float64WithMeta(r, meta)) out += *v;
        (void)page.String(r, id);
      }
      return {};
    });
  }
  void Reset() override { items_.Reset(); }
  std::vector<double>& Result() override { return items_.Result(); }

 private:
  quote::DecoderItems<double> items_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool subscription = data[0] & 1;
  quote::Bytes body(data + 1, size - 1);
  quote::Context ctx = quote::Context::Background();
  quote::protocol::PacketLoader loader = [&](const quote::Context&, quote::marketwire::Packet& pkt) {
    return quote::fuzzing::FillPacket(pkt, body);
  };
  quote::marketwire::HxFile hx;
  (void)quote::protocol::LoadHxFile(ctx, loader, &hx, subscription);
  (void)quote::protocol::ParseMarketAutoPushPacket(&hx.GetPacket());

  quote::marketwire::Packet pkt;
  if (quote::fuzzing::FillPacket(pkt, body).has_value()) {
    allFieldsDecoder dec;
    (void)quote::parseRowsPacket(pkt, dec);
  }
  return 0;
}
