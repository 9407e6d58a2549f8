/*
 * Decodes the fixed 17-byte packet head and manages the buffers a pooled Packet reuses between
 * replies. ByteBuffer growth allocates fresh, uninitialised storage without copying, so
 * EnsureBodySize and EnsureSnappySize callers must fill the bytes after sizing. EnsureBodySize
 * also records whether the body storage was replaced. DecodeHxPayload dispatches on the version
 * byte to the raw payload or to DecodeSnappy, which checks the declared length against the limit
 * and the budget before sizing snappy_data and decompressing into it; its result views
 * snappy_data.
 */
#include "internal/marketwire/packet.h"

#include <snappy.h>

#include <cassert>
#include <string>

#include "internal/support/budget.h"

namespace quote::marketwire {
namespace {


}  // namespace

// Fields sit at offsets 0, 2, 6, 10, 12 and 16 with no padding, so a 17-byte prefix fills all six;
// bytes after the 17th are ignored.
Status ParsePacketHead(Bytes data, PacketHead* head) {
  if (head == nullptr) return Error::New("packet head is nil");
  if (data.size() < kPacketHeadLen) return Error::New("ParsePacketHead: data length less than 17");
  const uint8_t* p = data.data();
  head->head_length = LoadLE<uint16_t>(p + 0);
  head->instance_id = LoadLE<uint32_t>(p + 2);
  head->packet_type = LoadLE<uint32_t>(p + 6);
  head->data_format = LoadLE<uint16_t>(p + 10);
  head->data_length = LoadLE<uint32_t>(p + 12);
  head->data_count = p[16];
  return {};
}

ByteBuffer::ByteBuffer(size_t capacity)
    : data_(capacity ? new uint8_t[capacity] : nullptr), cap_(capacity) {}

void ByteBuffer::SetSize(size_t n) {
  assert(n <= cap_);
  size_ = n;
}

// Example: cap 0, n 3000 starts at 1024 and doubles to 4096. Cap 32 MiB, n 33 MiB doubles once to
// 64 MiB; cap 40 MiB, n 50 MiB skips the loop and returns exactly 50 MiB.
size_t GrownCapacity(size_t cap, size_t n) {
  if (n <= cap) return cap;
  size_t c = cap == 0 ? kInitialBufferCap : cap;
  while (c < n && c <= kBufferDoubleLimit) c *= 2;
  return c < n ? n : c;
}

// On reallocation the old bytes are dropped, not copied; the length is set to n even when that
// shrinks it.
void ByteBuffer::Grow(size_t n) {
  if (n > cap_) {
    size_t c = GrownCapacity(cap_, n);
    data_.reset(new uint8_t[c]);  // default-initialised: no zero fill
    cap_ = c;
  }
  size_ = n;
}

Packet::Packet() : body(kInitialBufferCap), snappy_data(kInitialBufferCap), page_data(kInitialBufferCap) {}

void Packet::Reset() {
  n = 0;
  head = PacketHead{};
  page_data.SetSize(0);
  if (page) ResetHxPage(*page);
}

// The sign check comes before the cast, since a negative len cast to size_t would become a huge
// size.
Status Packet::EnsureBodySize(int64_t len) {
  if (len < 0 || len > kMaxPacketDataLen) return limitError("packet body length", len, kMaxPacketDataLen);
  const uint8_t* before = body.data();
  body.Grow(static_cast<size_t>(len));
  // Comparing the pointer before and after Grow is the only way reallocation is detected.
  body_fresh = body.data() != before;
  return {};
}

Status Packet::EnsureSnappySize(int64_t len) {
  if (len < 0 || len > kMaxPacketDataLen) return limitError("snappy decoded length", len, kMaxPacketDataLen);
  // A zero length never allocates, even for a moved-from buffer of capacity 0.
  if (len == 0) {
    snappy_data.SetSize(0);
    return {};
  }
  snappy_data.Grow(static_cast<size_t>(len));
  return {};
}

Result<Bytes> Packet::DecodeSnappy(Bytes src) {
  if (src.size() > static_cast<uint64_t>(kMaxPacketDataLen)) {
    return limitError("snappy input length", static_cast<int64_t>(src.size()), kMaxPacketDataLen);
  }
  const char* in = reinterpret_cast<const char*>(src.data());
  size_t declared = 0;
  // Only the length header is read here; a header snappy rejects maps to ErrSnappyCorrupt.
  if (!snappy::GetUncompressedLength(in, src.size(), &declared)) return ErrSnappyCorrupt;
  // Checked here, before EnsureSnappySize turns it into a signed size.
  if (declared > static_cast<uint64_t>(kMaxPacketDataLen)) {
    return limitError("snappy decoded length", declared, kMaxPacketDataLen);
  }
  // The block is decoded in one pass; what it declares counts toward the reply first.
  QUOTE_TRY(budget::DecodedBytes(declared));
  QUOTE_TRY(EnsureSnappySize(static_cast<int64_t>(declared)));
  QUOTE_TRY(budget::Steps(declared));  // a decode that starts after the deadline is not started
  char empty = 0;  // a moved-from packet may have no storage at all
  // With declared 0 and no storage, data() is null; the one-byte local gives RawUncompress a valid
  // pointer to write nothing into.
  char* out = snappy_data.data() ? reinterpret_cast<char*>(snappy_data.data()) : &empty;
  if (!snappy::RawUncompress(in, src.size(), out)) {
    return ErrSnappyCorrupt;
  }
  return snappy_data.bytes();
}

Result<HxPayload> Packet::DecodeHxPayload(Bytes version, Bytes payload,
                                          const HxVersionHandler& onUnknownVersion) {
  if (version.size() < kHxVersionLen) return Error::New("hx version header is truncated");
  if (payload.size() > static_cast<uint64_t>(kMaxPacketDataLen)) {
    return limitError("hx payload length", static_cast<int64_t>(payload.size()), kMaxPacketDataLen);
  }
  // Byte 4 of the six version bytes selects the case; bytes 0 to 3 and 5 are not examined.
  switch (version[4]) {
    case '0':
      return HxPayload{payload, false};
    case '1':
      return HxPayload{payload, true};
    case '2':
    case '3': {
      auto decoded = DecodeSnappy(payload);
      if (!decoded) return decoded.error();
      return HxPayload{*decoded, version[4] == '3'};
    }
    default:
      if (onUnknownVersion) {
        // The handler's error is returned as is; nullopt falls through to the generic error.
        if (auto err = onUnknownVersion(version)) return *err;
      }
      return Error::New("unsupported hx version");
  }
}

}  // namespace quote::marketwire
