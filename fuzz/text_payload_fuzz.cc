// The text payloads of quote replies over arbitrary bytes: the first byte picks
// an hq reply read by field name, an hx reply's text item, or the information
// server's raw text; the rest is the reply.
#include <cstring>
#include <string_view>

#include "internal/protocol/field_names.h"
#include "internal/protocol/response.h"
#include "quote/decode/text_payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = quote::protocol::BuildFieldNameTables().has_value();
  if (!ready) __builtin_trap();
  if (size < 1) return 0;
  quote::Bytes body(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      quote::marketwire::HqFile hq;
      if (!quote::protocol::ParseHqFilePayloadInto(&hq, body).has_value()) return 0;
      (void)quote::parseHqFileRecordsByFieldName(&hq);
      break;
    }
    case 1: {
      quote::protocol::PacketLoader loader = [&](const quote::Context&,
                                                 quote::marketwire::Packet& pkt) -> quote::Status {
        QUOTE_TRY(pkt.EnsureBodySize(static_cast<int64_t>(body.size())));
        if (!body.empty()) std::memcpy(pkt.Body.data(), body.data(), body.size());
        pkt.N = static_cast<int64_t>(body.size());
        return {};
      };
      quote::marketwire::HxFile hx;
      if (!quote::protocol::LoadHxFile(quote::Context::Background(), loader, &hx, false).has_value()) return 0;
      (void)quote::hxFileTextResponseData(&hx, "text");
      break;
    }
    default: (void)quote::decodeInfoResponseText(body); break;
  }
  return 0;
}
