// Reply-frame reading fed in fragments: the input's first bytes choose the
// fragment sizes, the reader buffer size and the body limit; the rest is the
// stream from the server. Every frame read is then given to the packet head
// parser and the hx version dispatch.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "internal/marketwire/packet.h"
#include "internal/protocol/frame.h"
#include "internal/support/io.h"

namespace {

class FragmentReader : public quote::Reader {
 public:
  FragmentReader(std::span<const uint8_t> data, std::span<const uint8_t> sizes) : data_(data), sizes_(sizes) {}

  quote::Result<size_t> Read(std::span<uint8_t> out) override {
    if (data_.empty()) return quote::ErrEOF;
    size_t piece = sizes_.empty() ? 1 : size_t{sizes_[next_++ % sizes_.size()]} % 64 + 1;
    size_t n = std::min({piece, out.size(), data_.size()});
    std::memcpy(out.data(), data_.data(), n);
    data_ = data_.subspan(n);
    return n;
  }

 private:
  std::span<const uint8_t> data_;
  std::span<const uint8_t> sizes_;
  size_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const size_t buffer_size = size_t{data[0]} + 1;       // 1..256: small buffers split frames too
  const int64_t max_body = (int64_t{data[1]} << 8 | data[2]);  // 0 means the 64 MiB default
  const size_t n_sizes = data[3] % 5;
  std::span<const uint8_t> input(data + 4, size - 4);
  std::span<const uint8_t> sizes = input.first(std::min(n_sizes, input.size()));
  input = input.subspan(sizes.size());

  FragmentReader src(input, sizes);
  quote::BufferedReader reader(&src, buffer_size);
  quote::marketwire::Packet packet;
  // Keep the default limit away from fuzz runs: a declared 64 MiB body would
  // be allocated before the stream runs dry, which is correct but slow here.
  const int64_t limit = max_body == 0 ? 65536 : max_body;
  for (int frames = 0; frames < 64; ++frames) {
    auto r = quote::protocol::ReadPacket(nullptr, nullptr, &reader, &packet, limit, std::chrono::nanoseconds(0));
    if (!r) break;
    quote::Bytes body = packet.body.bytes();
    if (body.size() != static_cast<size_t>(packet.n)) __builtin_trap();
    if (quote::marketwire::ParsePacketHead(body, &packet.head)) {
      quote::Bytes rest = body.subspan(quote::marketwire::kPacketHeadLen);
      if (rest.size() >= quote::marketwire::kHxVersionLen) {
        (void)packet.DecodeHxPayload(rest.first(quote::marketwire::kHxVersionLen),
                                     rest.subspan(quote::marketwire::kHxVersionLen));
      }
    }
    packet.Reset();
  }
  return 0;
}
