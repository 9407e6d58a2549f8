/*
 * Tests the TCP framing layer. A request is framed into a caller's scratch buffer as four 0xFD
 * magic bytes, eight hex length digits, a tab and the body. Replies carry the same magic and
 * digits followed by a line feed. ReadPacket pulls reply frames through a BufferedReader into a
 * marketwire::Packet, passes over a ping frame, applies a size limit, and sets the socket's read
 * deadline from its timeout and the context. Each failure carries a reason string, read back with
 * PacketReadReason, alongside its wrapped error kind.
 */
#include "internal/protocol/frame.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/loopback.h"

namespace quote::protocol {
namespace {

using namespace std::chrono_literals;

// Writes the given length digits verbatim, so tests can send wrong or malformed lengths. The magic
// can be swapped to test its rejection.
std::string frame(std::string_view digits, std::string_view body, std::string magic = "\xFD\xFD\xFD\xFD") {
  return magic + std::string(digits) + "\x0A" + std::string(body);
}

// Lower case and zero-padded to eight digits: 14 becomes 0000000e.
std::string hex8(size_t n) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08zx", n);
  return buf;
}

std::string reply(std::string_view body) { return frame(hex8(body.size()), body); }

TEST(RequestFrame, Layout) {
  marketwire::ByteBuffer scratch;
  auto one = BuildRequestFrame(scratch, AsBytes("Z"));
  ASSERT_TRUE(one);
  EXPECT_EQ(AsText(*one), std::string("\xFD\xFD\xFD\xFD" "00000001\x09Z", 14));
  auto empty = BuildRequestFrame(scratch, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(AsText(*empty), std::string("\xFD\xFD\xFD\xFD" "00000000\x09", 13));
  std::string body(291, 'b');
  marketwire::ByteBuffer fresh;
  auto big = BuildRequestFrame(fresh, AsBytes(body));
  ASSERT_TRUE(big);
  // 291 is 0x123, so the length is written in hex, not decimal.
  EXPECT_EQ(AsText(*big).substr(4, 8), "00000123");
  EXPECT_EQ(AsText(*big).substr(13), body);
  // A fresh scratch grows to exactly the frame size of 304 bytes, not by the packet buffers'
  // doubling rule.
  EXPECT_EQ(fresh.capacity(), 13u + 291u);  // exactly the frame size
  std::string odd(0xabcdef, 'x');
  auto lower = BuildRequestFrame(fresh, AsBytes(odd));
  ASSERT_TRUE(lower);
  // Hex digits are written in lower case.
  EXPECT_EQ(AsText(*lower).substr(4, 8), "00abcdef");
}

TEST(RequestFrame, ReusesScratch) {
  marketwire::ByteBuffer scratch(1024);
  const uint8_t* storage = scratch.data();
  // 1011 body bytes plus the 13-byte header fill the 1024-byte scratch exactly, so its storage is
  // reused. One more byte grows it to exactly 1025.
  auto f = BuildRequestFrame(scratch, AsBytes(std::string(1011, 'a')));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->data(), storage);
  EXPECT_EQ(f->size(), 1024u);
  auto g = BuildRequestFrame(scratch, AsBytes(std::string(1012, 'a')));
  ASSERT_TRUE(g);
  EXPECT_EQ(scratch.capacity(), 1025u);
}

TEST(RequestFrame, BodyOf4GiBFails) {
  // The span is never read: the length is refused first.
  static const uint8_t byte = 0;
  Bytes huge(&byte, size_t{1} << 32);
  marketwire::ByteBuffer scratch;
  auto r = BuildRequestFrame(scratch, huge);
  ASSERT_FALSE(r);
  // Eight hex digits hold at most 0xffffffff, so a 2^32-byte body is refused and the scratch never
  // grows.
  EXPECT_EQ(r.error().message(), "request body length 4294967296 exceeds frame limit 4294967295");
  EXPECT_EQ(scratch.capacity(), 0u);
}

TEST(PacketLengthHex, Cases) {
  struct Case {
    std::string in;
    int64_t want;  // -1: error
    std::string err;
  };
  // Exactly eight hex digits of either case are accepted. Shorter or longer input fails on length,
  // and a non-hex byte is named in the message.
  const Case cases[] = {
      {"0000ABCD", 43981, ""},       {"0000abcd", 43981, ""},        {"ffffffff", 4294967295, ""},
      {"00000000", 0, ""},           {"0000 bcd", -1, "invalid hex char:  "},
      {"0000gbcd", -1, "invalid hex char: g"}, {"0000\xff" "bcd", -1, "invalid hex char: \xC3\xBF"},
      {"0000abc", -1, "invalid length bytes"}, {"0000abcde", -1, "invalid length bytes"},
  };
  for (const auto& c : cases) {
    auto r = ParsePacketLengthHex(AsBytes(c.in));
    if (c.want < 0) {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message(), c.err);
    } else {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, c.want);
    }
  }
}

class ReadPacketTest : public ::testing::Test {
 protected:
  // reader_ starts without a socket, so each test that reads rebinds it to client_ before sending.
  void SetUp() override { std::tie(client_, server_) = testing::ConnectedPair(); }

  void send(std::string_view bytes) { ASSERT_TRUE(server_->Write(AsBytes(bytes))); }

  // Wraps ReadPacket with the fixture's socket, reader and packet; by default it passes no context
  // and no hook.
  Result<ReceiveClock::time_point> read(int64_t max, std::chrono::nanoseconds timeout = 5s,
                                        const Context* ctx = nullptr, const InboundHook& hook = {}) {
    return ReadPacket(ctx, client_.get(), &reader_, &packet_, max, timeout, hook);
  }

  static void expectReason(const Result<ReceiveClock::time_point>& r, std::string_view reason,
                           std::string_view message) {
    ASSERT_FALSE(r);
    EXPECT_EQ(PacketReadReason(r.error()), reason);
    EXPECT_EQ(r.error().message(), message);
  }

  std::shared_ptr<Socket> client_, server_;
  BufferedReader reader_{nullptr, 65536};
  marketwire::Packet packet_;
};

TEST_F(ReadPacketTest, SkipsKeepAliveAndCallsHookPerFrame) {
  reader_ = BufferedReader(client_.get(), 65536);
  // The hook fires for every frame read, the passed-over ping included, so it counts two.
  send(reply("ping") + reply("the reply body"));
  int frames = 0;
  auto r = read(1024, 5s, nullptr, [&](ReceiveClock::time_point) { ++frames; });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(frames, 2);
  // n is the body length of the frame that was kept.
  EXPECT_EQ(packet_.n, 14);
  EXPECT_EQ(AsText(packet_.body.bytes()), "the reply body");
  // Index 12 is the line feed after the 4 magic bytes and 8 digits.
  EXPECT_EQ(packet_.header[12], 0x0A);  // kept for the caller
}

TEST_F(ReadPacketTest, HeaderFieldsAndLimits) {
  reader_ = BufferedReader(client_.get(), 16);  // smaller than a frame: exercises direct reads
  std::string body(40000, 'q');
  send(frame("00009C40", body));  // upper-case digits
  // A max of 0 selects the default limit. The 40000-byte body grows the body buffer by doubling
  // from 1024 to 65536.
  ASSERT_TRUE(read(0));
  EXPECT_EQ(packet_.body.size(), 40000u);
  EXPECT_EQ(packet_.body.capacity(), 65536u);

  send(frame("00000401", ""));
  // 0x401 is 1025, one past the limit of 1024.
  expectReason(read(1024), "packet too large", "packet length 1025 exceeds limit 1024");
}

TEST_F(ReadPacketTest, DefaultLimitIs64MiB) {
  // Zero, negative and above-default limits all fall back to 64 MiB, so 0x04000001 = 67108865
  // bytes is refused each time.
  for (int64_t max : {int64_t{0}, int64_t{-5}, int64_t{100} << 20}) {
    auto [c, s] = testing::ConnectedPair();
    BufferedReader reader(c.get(), 65536);
    ASSERT_TRUE(s->Write(AsBytes(frame("04000001", ""))));
    auto r = ReadPacket(nullptr, c.get(), &reader, &packet_, max, 5s);
    expectReason(r, "packet too large", "packet length 67108865 exceeds limit 67108864");
  }
}

TEST_F(ReadPacketTest, BadHeaders) {
  struct Case {
    std::string bytes, reason, message;
  };
  // A zero length is refused as invalid, while malformed digits keep ParsePacketLengthHex's
  // message.
  const Case cases[] = {
      {frame("00000001", "x", "\xFD\xFD\xFD\xFC"), "invalid magic", "invalid magic"},
      {frame("0000 001", "x"), "invalid packet length", "invalid hex char:  "},
      {frame("0000g001", "x"), "invalid packet length", "invalid hex char: g"},
      {frame("00000000", ""), "invalid packet length", "invalid packet length: 0"},
  };
  for (const auto& c : cases) {
    auto [cl, sv] = testing::ConnectedPair();
    BufferedReader reader(cl.get(), 65536);
    ASSERT_TRUE(sv->Write(AsBytes(c.bytes)));
    expectReason(ReadPacket(nullptr, cl.get(), &reader, &packet_, 0, 5s), c.reason, c.message);
  }
}

TEST_F(ReadPacketTest, MissingReaderOrPacket) {
  // A null reader is reported as an empty connection. With a reader but no packet, the nil-packet
  // reason is given instead.
  expectReason(ReadPacket(nullptr, nullptr, nullptr, &packet_, 0, 0s), "tcp read empty connection",
               "tcp read 当前连接是空连接 nil");
  expectReason(ReadPacket(nullptr, nullptr, &reader_, nullptr, 0, 0s), "nil packet", "tcp read packet is nil");
}

TEST_F(ReadPacketTest, EndedContextFailsBeforeReading) {
  reader_ = BufferedReader(client_.get(), 65536);
  send(reply("unread"));
  Context ctx = Context::Background().WithCancel();
  ctx.Cancel();
  auto r = read(0, 5s, &ctx);
  expectReason(r, "context canceled", "context canceled");
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
  // Nothing was pulled into the reader, because the ended context is checked before any read.
  EXPECT_EQ(reader_.Buffered(), 0u);

  // A context whose deadline has already passed fails with ErrDeadlineExceeded rather than
  // ErrCanceled.
  Context expired = Context::Background().WithTimeout(-1s);
  auto e = read(0, 5s, &expired);
  ASSERT_FALSE(e);
  EXPECT_TRUE(Is(e.error(), ErrDeadlineExceeded));
}

TEST_F(ReadPacketTest, DeadlineExpiresMidBody) {
  reader_ = BufferedReader(client_.get(), 65536);
  // 0x10 declares 16 body bytes but only 4 arrive, so the 150 ms timeout expires inside the body.
  send(frame("00000010", "half"));
  auto r = read(0, 150ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(PacketReadReason(r.error()), "read body failed");
  EXPECT_TRUE(r.error().message().starts_with("tcp read data error: read tcp ")) << r.error().message();
  EXPECT_TRUE(Is(r.error(), ErrIOTimeout));
  EXPECT_TRUE(IsPacketReadError(r.error()));
}

TEST_F(ReadPacketTest, ContextDeadlineBoundsTheRead) {
  reader_ = BufferedReader(client_.get(), 65536);
  Context ctx = Context::Background().WithTimeout(150ms);
  // With a zero timeout the context's 150 ms deadline goes onto the socket. Nothing is sent, so
  // the header read times out.
  auto r = read(0, 0s, &ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(PacketReadReason(r.error()), "read header failed");
  EXPECT_TRUE(r.error().message().starts_with("tcp read head error: ")) << r.error().message();
  EXPECT_TRUE(Is(r.error(), ErrIOTimeout));
}

TEST_F(ReadPacketTest, ZeroTimeoutKeepsConnectionDeadline) {
  reader_ = BufferedReader(client_.get(), 65536);
  // Under a zero timeout this past deadline stays in force, so the read fails even though a frame
  // is waiting.
  ASSERT_TRUE(client_->SetReadDeadline(Socket::Clock::now() - 1s));
  send(reply("payload"));
  Context ctx = Context::Background();
  auto r = read(0, 0s, &ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrIOTimeout));
  // A positive timeout replaces it.
  ASSERT_TRUE(read(0, 5s, &ctx));
  EXPECT_EQ(AsText(packet_.body.bytes()), "payload");
}

TEST_F(ReadPacketTest, PeerClosesMidBody) {
  reader_ = BufferedReader(client_.get(), 65536);
  send(frame("00000010", "part"));
  server_->Close();
  auto r = read(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(PacketReadReason(r.error()), "read body failed");
  EXPECT_EQ(r.error().message(), "tcp read data error: unexpected EOF");
  EXPECT_TRUE(Is(r.error(), ErrUnexpectedEOF));

  // With the stream now empty and closed, the next read fails at the header with a plain EOF.
  auto again = read(0);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "tcp read head error: EOF");
}

TEST_F(ReadPacketTest, WatcherShutdownWakesBlockedRead) {
  // A socket pair, so the test can see when the reader has taken the first
  // bytes of the header: from then on it is blocked for the rest.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const int readerFd = fds[0];
  client_ = *Socket::Adopt(fds[0]);
  server_ = *Socket::Adopt(fds[1]);
  reader_ = BufferedReader(client_.get(), 65536);
  send("\xFD\xFD\xFD\xFD");
  Context ctx = Context::Background().WithCancel();
  auto sock = client_;
  // Cancelling the context runs OnDone, which shuts the socket down and wakes the read blocked on
  // the remaining header bytes.
  auto reg = ctx.OnDone([sock] { sock->Shutdown(); });
  // Polls until the reader has drained the four magic bytes, so the cancel lands while the read is
  // blocked.
  std::thread canceller([&] {
    int unread = 1;
    while (::ioctl(readerFd, FIONREAD, &unread) == 0 && unread > 0) std::this_thread::sleep_for(1ms);
    ctx.Cancel();
  });
  auto r = read(0, 0s, &ctx);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(PacketReadReason(r.error()), "read header failed");
  EXPECT_TRUE(ctx.Err().has_value());
}

TEST(DeadlineOps, ChoosesEarlierDeadline) {
  EXPECT_FALSE(ContextHasDeadline(nullptr));
  Context bg = Context::Background();
  EXPECT_FALSE(ContextHasDeadline(&bg));
  Context soon = bg.WithTimeout(1min);
  EXPECT_TRUE(ContextHasDeadline(&soon));
  // The earlier of the context deadline and now plus the timeout wins: one minute beats one hour,
  // and ten milliseconds beats one minute.
  EXPECT_EQ(deadlineWithContext(&soon, 1h), *soon.Deadline());
  auto before = Context::Clock::now();
  auto t = deadlineWithContext(&soon, 10ms);
  EXPECT_GE(t, before + 10ms);
  EXPECT_LT(t, *soon.Deadline());
  EXPECT_TRUE(SetReadDeadline(&soon, nullptr, 1s));  // no connection: nothing to do

  auto [c, s] = testing::ConnectedPair();
  c->Close();
  // Setting a deadline on a closed socket fails with ErrNetClosing. A zero duration sets nothing,
  // so it succeeds even there.
  auto err = SetWriteDeadline(nullptr, c.get(), 1s);
  ASSERT_FALSE(err);
  EXPECT_TRUE(Is(err.error(), ErrNetClosing));
  EXPECT_TRUE(SetWriteDeadline(nullptr, c.get(), 0s));  // nothing to set, no error
}

}  // namespace
}  // namespace quote::protocol
