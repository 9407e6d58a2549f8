/*
 * Exercises the marketwire packet layer: parsing the 17-byte little-endian packet head, the
 * ByteBuffer growth rule used by a Packet's body, snappy and page buffers, the size limits checked
 * before a buffer grows, and decoding of snappy and HX payloads. A Packet keeps its buffers'
 * storage across calls. Shrinking, Reset and refused requests therefore leave capacity in place. A
 * decoded result is a view into the packet's snappy buffer, and the next decode overwrites it.
 */
#include "internal/marketwire/packet.h"

#include <snappy.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quote::marketwire {
namespace {

TEST(PacketHead, ParsesLittleEndianFields) {
  // Traced field by field: bytes 0-1 give head_length 0x0011 = 17, bytes 2-5 give instance_id 1,
  // bytes 6-9 give packet_type 0x102, bytes 10-11 give data_format 0x304, bytes 12-15 give
  // data_length 16, and byte 16 alone gives data_count 7.
  std::vector<uint8_t> b = {0x11, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00,
                            0x04, 0x03, 0x10, 0x00, 0x00, 0x00, 0x07, 0xEE};
  PacketHead h;
  ASSERT_TRUE(ParsePacketHead(b, &h));
  EXPECT_EQ(h.head_length, 17);
  EXPECT_EQ(h.instance_id, 1u);
  EXPECT_EQ(h.packet_type, 0x102u);
  EXPECT_EQ(h.data_format, 0x304);
  EXPECT_EQ(h.data_length, 16u);
  EXPECT_EQ(h.data_count, 7);

  // Exactly 17 bytes is enough; the 18th is never looked at.
  ASSERT_TRUE(ParsePacketHead(Bytes(b).first(17), &h));
  EXPECT_EQ(h.data_count, 7);
}

TEST(PacketHead, Failures) {
  std::vector<uint8_t> b(16);
  PacketHead h;
  auto r = ParsePacketHead(b, &h);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ParsePacketHead: data length less than 17");
  // The missing head is reported before the length.
  auto n = ParsePacketHead(b, nullptr);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), "packet head is nil");
}

TEST(Packet, FreshPacketHasSmallBuffers) {
  Packet p;
  // All three buffers start empty with 1024 bytes reserved, and no page is attached.
  for (const ByteBuffer* b : {&p.body, &p.snappy_data, &p.page_data}) {
    EXPECT_EQ(b->size(), 0u);
    EXPECT_EQ(b->capacity(), 1024u);
  }
  EXPECT_EQ(p.page, nullptr);
}

TEST(Packet, GrowthRule) {
  struct Case {
    size_t cap, n, want;
  };
  // Read off the cases: capacity doubles from at least 1024 until it covers n (0 -> 1024 -> 2048
  // -> 4096 for 3000), a capacity already above 32 MiB jumps straight to n, and 1024 doubling
  // toward 40000000 passes 33554432 and lands on 67108864.
  const Case cases[] = {
      {1024, 5000, 8192},
      {1024, 1024, 1024},
      {1024, 10, 1024},
      {0, 1, 1024},
      {0, 3000, 4096},
      {40000000, 50000000, 50000000},
      {33554432, 33554433, 67108864},  // still doubles at exactly 32 MiB
      {16777216, 67108864, 67108864},
      {1024, 40000000, 67108864},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GrownCapacity(c.cap, c.n), c.want) << c.cap << " -> " << c.n;
  }
}

TEST(Packet, EnsureBodySizeKeepsStorageAndChecksLimit) {
  Packet p;
  ASSERT_TRUE(p.EnsureBodySize(5000));
  EXPECT_EQ(p.body.size(), 5000u);
  // 5000 needs 1024 doubled three times, so the capacity becomes 8192.
  EXPECT_EQ(p.body.capacity(), 8192u);
  p.body.data()[0] = 0x5A;
  const uint8_t* storage = p.body.data();
  ASSERT_TRUE(p.EnsureBodySize(100));  // shrinking keeps storage and bytes
  EXPECT_EQ(p.body.data(), storage);
  EXPECT_EQ(p.body.data()[0], 0x5A);

  // A length one past 64 MiB and a negative length are refused with the same message, and the
  // body's size and storage stay as they were.
  for (int64_t bad : {int64_t{67108865}, int64_t{-1}}) {
    auto r = p.EnsureBodySize(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "packet body length " + std::to_string(bad) + " exceeds limit 67108864");
    EXPECT_EQ(p.body.size(), 100u);
    EXPECT_EQ(p.body.data(), storage);
  }
  // The limit is inclusive: exactly 64 MiB is accepted.
  ASSERT_TRUE(p.EnsureBodySize(67108864));
  EXPECT_EQ(p.body.size(), 67108864u);
}

TEST(Packet, MovedFromBufferGrowsAgain) {
  ByteBuffer a(1024);
  a.Grow(10);
  ByteBuffer b = std::move(a);
  EXPECT_EQ(b.size(), 10u);
  EXPECT_EQ(b.capacity(), 1024u);
  // A moved-from buffer holds no storage. Grow then allocates afresh by the growth rule, from 0 to
  // 1024.
  EXPECT_EQ(a.capacity(), 0u);  // NOLINT(bugprone-use-after-move): the state is specified
  a.Grow(5);
  ASSERT_NE(a.data(), nullptr);
  a.data()[4] = 1;
  EXPECT_EQ(a.capacity(), 1024u);
  a = std::move(b);
  EXPECT_EQ(b.capacity(), 0u);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(a.size(), 10u);
}

TEST(Packet, EnsureSnappySize) {
  Packet p;
  ASSERT_TRUE(p.EnsureSnappySize(3000));
  const uint8_t* storage = p.snappy_data.data();
  // Asking for zero empties the buffer but keeps the 4096 bytes that were reserved for 3000.
  ASSERT_TRUE(p.EnsureSnappySize(0));
  EXPECT_EQ(p.snappy_data.size(), 0u);
  EXPECT_EQ(p.snappy_data.data(), storage);
  EXPECT_EQ(p.snappy_data.capacity(), 4096u);
  auto r = p.EnsureSnappySize(67108865);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "snappy decoded length 67108865 exceeds limit 67108864");
}

TEST(Packet, ResetKeepsBodyAndStorage) {
  Packet p;
  ASSERT_TRUE(p.EnsureBodySize(20));
  p.n = 20;
  p.head.data_count = 3;
  p.page_data.Grow(2000);
  // Reset clears n, the head and page_data's size. It keeps page_data's 2048-byte storage and
  // leaves the body untouched.
  p.Reset();
  EXPECT_EQ(p.n, 0);
  EXPECT_EQ(p.head.data_count, 0);
  EXPECT_EQ(p.page_data.size(), 0u);
  EXPECT_EQ(p.page_data.capacity(), 2048u);
  EXPECT_EQ(p.body.size(), 20u);
}

std::string compress(std::string_view s) {
  std::string out;
  snappy::Compress(s.data(), s.size(), &out);
  return out;
}

TEST(Packet, DecodeSnappyReplacesPreviousItem) {
  Packet p;
  std::string first(5000, 'a');
  auto r1 = p.DecodeSnappy(AsBytes(compress(first)));
  ASSERT_TRUE(r1);
  EXPECT_EQ(AsText(*r1), first);
  auto r2 = p.DecodeSnappy(AsBytes(compress("second")));
  ASSERT_TRUE(r2);
  EXPECT_EQ(AsText(*r2), "second");
  // The returned span views snappy_data, so each decode replaces the previous result in place.
  EXPECT_EQ(AsText(p.snappy_data.bytes()), "second");
  auto empty = p.DecodeSnappy(AsBytes(compress("")));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(Packet, DecodeSnappyFailures) {
  Packet p;
  // Header declaring 2^26+1 bytes: rejected before any allocation.
  std::string huge = {'\x81', '\x80', '\x80', '\x20'};
  auto r = p.DecodeSnappy(AsBytes(huge));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "snappy decoded length 67108865 exceeds limit 67108864");
  // The capacity is still 1024, which shows the declared length was checked against the limit
  // before the buffer grew.
  EXPECT_EQ(p.snappy_data.capacity(), 1024u);

  std::string truncated = compress(std::string(300, 'x') + "tail");
  truncated.resize(truncated.size() - 2);
  // An empty input, a run of 0xFF bytes and a stream cut two bytes short all map to
  // ErrSnappyCorrupt.
  for (const std::string& bad : {std::string(), std::string("\xff\xff\xff\xff\xff\xff"), truncated}) {
    auto e = p.DecodeSnappy(AsBytes(bad));
    ASSERT_FALSE(e);
    EXPECT_TRUE(Is(e.error(), ErrSnappyCorrupt));
  }
}

TEST(Packet, DecodeHxPayloadDispatch) {
  Packet p;
  std::string raw = "rows";
  std::string packed = compress("unpacked rows");
  struct Case {
    char v;
    const std::string* payload;
    std::string want;
    bool compressed;
  };
  // The fifth byte of the version selects the handling: '2' and '3' snappy-decode the payload, '1'
  // and '3' mark the rows compressed, and '0' and '1' pass the payload through.
  const Case cases[] = {
      {'0', &raw, "rows", false},
      {'1', &raw, "rows", true},
      {'2', &packed, "unpacked rows", false},
      {'3', &packed, "unpacked rows", true},
  };
  for (const auto& c : cases) {
    std::string version = "HX00";
    version += c.v;
    version += 'x';
    auto r = p.DecodeHxPayload(AsBytes(version), AsBytes(*c.payload));
    ASSERT_TRUE(r) << c.v;
    EXPECT_EQ(AsText(r->payload), c.want);
    EXPECT_EQ(r->compressed_rows, c.compressed);
    // Passed-through payloads are views of the caller's bytes, not copies.
    if (c.v <= '1') {
      EXPECT_EQ(r->payload.data(), AsBytes(raw).data());  // no copy
    }
  }
}

TEST(Packet, DecodeHxPayloadFailures) {
  Packet p;
  // A version needs at least six bytes; five is reported as truncated.
  auto trunc = p.DecodeHxPayload(AsBytes("HX000"), AsBytes("anything"));
  ASSERT_FALSE(trunc);
  EXPECT_EQ(trunc.error().message(), "hx version header is truncated");

  auto unknown = p.DecodeHxPayload(AsBytes("HX0040"), AsBytes("x"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unsupported hx version");

  std::string seen;
  // For an unknown version the optional handler receives the whole version text. An error it
  // returns is passed back as is, while an empty optional falls back to the unsupported-version
  // error.
  auto handled = p.DecodeHxPayload(AsBytes("HX0090"), AsBytes("x"), [&](Bytes v) {
    seen = std::string(AsText(v));
    return std::optional<Error>(Error::New("custom"));
  });
  ASSERT_FALSE(handled);
  EXPECT_EQ(handled.error().message(), "custom");
  EXPECT_EQ(seen, "HX0090");
  auto declined = p.DecodeHxPayload(AsBytes("HX0090"), AsBytes("x"),
                                    [](Bytes) { return std::optional<Error>(); });
  ASSERT_FALSE(declined);
  EXPECT_EQ(declined.error().message(), "unsupported hx version");

  // Version '3' decodes snappy, so an invalid stream surfaces as ErrSnappyCorrupt.
  auto corrupt = p.DecodeHxPayload(AsBytes("HX0030"), AsBytes("\x05zz"));
  ASSERT_FALSE(corrupt);
  EXPECT_TRUE(Is(corrupt.error(), ErrSnappyCorrupt));
}

}  // namespace
}  // namespace quote::marketwire
