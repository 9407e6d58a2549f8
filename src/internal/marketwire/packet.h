// One quote-server response while it is read and decoded: the frame header, the
// body, the parsed 17-byte packet head and reusable buffers. Packets are pooled,
// so every buffer keeps its storage between uses and only ever grows.
#pragma once

#include "internal/support/limits.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "internal/support/bytes.h"
#include "internal/support/result.h"

namespace quote::marketwire {

// Limit for a body, snappy input and output and an hx payload.
inline constexpr int64_t kMaxPacketDataLen = kMaxPayloadBytes;
// Buffers double while at most this large; past it they grow to the exact size.
inline constexpr size_t kBufferDoubleLimit = 33554432;
inline constexpr size_t kInitialBufferCap = 1024;
inline constexpr size_t kFrameHeaderLen = kProtocolFrameHeaderLen;
inline constexpr size_t kPacketHeadLen = 17;
inline constexpr size_t kHxVersionLen = 6;

// The snappy block decoder's failure (bad header, bad stream, truncated block).
inline constexpr ErrorId ErrSnappyCorrupt{"snappy: corrupt input"};

// The first 17 bytes of every response body, little-endian and packed.
struct PacketHead {
  uint16_t head_length = 0;
  uint32_t instance_id = 0;
  uint32_t packet_type = 0;
  uint16_t data_format = 0;
  uint32_t data_length = 0;
  uint8_t data_count = 0;
};

// Reads the six fields from data[0..17). Fails with "packet head is nil" for a
// null head and "ParsePacketHead: data length less than 17" for short data.
Status ParsePacketHead(Bytes data, PacketHead* head);

// A growable byte buffer that never zero-fills and never copies on growth:
// callers overwrite the contents after growing.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(size_t capacity);
  // A moved-from buffer is empty with capacity 0, so growing it allocates.
  ByteBuffer(ByteBuffer&& o) noexcept
      : data_(std::move(o.data_)), size_(std::exchange(o.size_, 0)), cap_(std::exchange(o.cap_, 0)) {}
  ByteBuffer& operator=(ByteBuffer&& o) noexcept {
    data_ = std::move(o.data_);
    size_ = std::exchange(o.size_, 0);
    cap_ = std::exchange(o.cap_, 0);
    return *this;
  }

  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return cap_; }
  std::span<uint8_t> span() { return {data_.get(), size_}; }
  Bytes bytes() const { return {data_.get(), size_}; }

  // Sets the length; n must not exceed the capacity. Bytes stay as they are.
  void SetSize(size_t n);
  // Makes the length n. Within the capacity only the length changes; otherwise
  // new storage is allocated: from the capacity (or 1,024) doubling while at most
  // 32 MiB, else exactly n. Old contents are not copied. No limit check here.
  void Grow(size_t n);

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
  size_t cap_ = 0;
};

// The capacity Grow would choose for n bytes starting from capacity cap.
size_t GrownCapacity(size_t cap, size_t n);

// Defined by the hx page component. Packet::Reset empties an existing page in
// place through ResetHxPage so its scratch storage is reused.
class HxPage;
void ResetHxPage(HxPage& page);

// The payload of one hx page item after version dispatch. For versions '0' and
// '1' payload views the caller's bytes; for '2' and '3' it views snappy_data,
// which the next snappy decode on the same packet overwrites.
struct HxPayload {
  Bytes payload;
  bool compressed_rows = false;
};

// Called with the 6 version bytes when byte 4 is not '0'..'3'. An error it
// returns is passed on; nullopt (or no handler) gives "unsupported hx version".
using HxVersionHandler = std::function<std::optional<Error>(Bytes version)>;

class Packet {
 public:
  // Body, snappy and page buffers start empty with capacity 1,024 each.
  Packet();
  Packet(Packet&&) noexcept = default;
  Packet& operator=(Packet&&) noexcept = default;

  std::array<uint8_t, kFrameHeaderLen> header{};  // the last frame header read
  ByteBuffer body;                                // size() is the body length
  int64_t n = 0;                                  // body bytes read
  // The last EnsureBodySize allocated new storage: its pages were not in
  // memory before this body was read.
  bool body_fresh = false;
  PacketHead head;
  ByteBuffer snappy_data;
  ByteBuffer page_data;          // scratch for decompressed page rows
  std::shared_ptr<HxPage> page;  // rebuilt in place per page; null until needed

  // Empties the packet for reuse: n 0, head zeroed, page_data length 0, an
  // existing page emptied in place. header, body and snappy_data are left as
  // they are (the next read overwrites them).
  void Reset();

  // Makes Body exactly n bytes. n negative or above 64 MiB fails with
  // "packet body length <n> exceeds limit <limit>" and leaves the body unchanged.
  Status EnsureBodySize(int64_t n);
  // As EnsureBodySize for snappy_data ("snappy decoded length <n> exceeds limit <limit>");
  // n = 0 only sets the length.
  Status EnsureSnappySize(int64_t n);

  // Decodes one snappy block (block format, not framing) into snappy_data and
  // returns a view of it. The declared length is checked against the limit
  // before anything is allocated.
  Result<Bytes> DecodeSnappy(Bytes src);

  // Dispatches on byte 4 of the 6-byte hx version header: '0'/'1' return the
  // payload unchanged, '2'/'3' snappy-decode it; '1' and '3' mark the rows as
  // compressed. Fails with "hx version header is truncated" for fewer than 6
  // version bytes and "hx payload length <n> exceeds limit <limit>" past 64 MiB.
  Result<HxPayload> DecodeHxPayload(Bytes version, Bytes payload,
                                    const HxVersionHandler& onUnknownVersion = {});
};

}  // namespace quote::marketwire
