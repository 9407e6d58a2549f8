/*
 * Tests Socket against real loopback and Unix sockets: dialing and its error messages, read and
 * write deadlines, Shutdown and Close from other threads, writes to a closed peer, and adopting
 * existing descriptors, then the buffered reader and writer over the Reader and Writer interfaces.
 * Small helpers stand in for the far end: readSome reads once, PieceReader and Sink act as source
 * and destination, and FullListener fills a listen queue so that dials hang, which lets dial
 * timeouts and cancellation be tested.
 */
#include "internal/support/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/loopback.h"

namespace quote {
namespace {

using namespace std::chrono_literals;

// Returns what one Read delivered, at most 256 bytes, or the error's message when Read fails, so a
// test can compare either outcome with one string, such as "EOF" once the peer has closed.
std::string readSome(Socket& s) {
  uint8_t buf[256];
  auto r = s.Read(buf);
  return r ? std::string(reinterpret_cast<char*>(buf), *r) : std::string(r.error().message());
}

TEST(Socket, DialsAndExchanges) {
  testing::LoopbackListener l;
  DialOptions opts;
  opts.timeout = 2s;
  opts.keep_alive_period = 30s;
  // Dials with a timeout and a keep-alive period, then checks that both ends agree on addresses:
  // the accepted side's remote address is the dialer's local one.
  auto c = Socket::Dial(Context::Background(), l.address(), opts);
  ASSERT_TRUE(c) << c.error().message();
  auto s = l.Accept();
  ASSERT_TRUE(s);
  EXPECT_EQ((*c)->RemoteAddr(), l.address());
  EXPECT_EQ((*s)->RemoteAddr(), (*c)->LocalAddr());
  ASSERT_TRUE((*c)->Write(AsBytes("hello")));
  EXPECT_EQ(readSome(**s), "hello");
  EXPECT_TRUE((*c)->SetNoDelay(true));
  // These calls only need to succeed on a live socket; the sizes the kernel actually applies are
  // not checked.
  EXPECT_TRUE((*c)->SetReadBuffer(4194304));
  EXPECT_TRUE((*c)->SetWriteBuffer(262144));
  EXPECT_TRUE((*c)->SetKeepAlive(true, 30s));
}

TEST(Socket, DialFailures) {
  // A listener that goes out of scope leaves a port with nothing bound to it, so the dial below is
  // refused. Only the message's prefix is checked, because the system's text after "connect: "
  // varies.
  uint16_t closed_port;
  {
    testing::LoopbackListener l;
    closed_port = l.port();
  }
  const std::string refused = "127.0.0.1:" + std::to_string(closed_port);
  auto r = Socket::Dial(Context::Background(), refused);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("dial tcp " + refused + ": connect: ")) << r.error().message();

  struct Case {
    std::string addr, message;
  };
  // Each of these addresses fails while it is parsed, before any connect: empty, no port, an
  // unbracketed IPv6 literal, a port out of range, and a service name, which is not accepted as a
  // port.
  const Case cases[] = {
      {"", "dial tcp: missing address"},
      {"localhost", "dial tcp localhost: address localhost: missing port in address"},
      {"::1:80", "dial tcp ::1:80: address ::1:80: too many colons in address"},
      {"127.0.0.1:99999", "dial tcp 127.0.0.1:99999: address 127.0.0.1:99999: invalid port"},
      {"127.0.0.1:http", "dial tcp 127.0.0.1:http: address 127.0.0.1:http: invalid port"},
  };
  for (const auto& c : cases) {
    auto e = Socket::Dial(Context::Background(), c.addr);
    ASSERT_FALSE(e) << c.addr;
    EXPECT_EQ(e.error().message(), c.message);
  }

  // A context cancelled before the call makes Dial fail with ErrCanceled, and its message still
  // names the address.
  Context ended = Context::Background().WithCancel();
  ended.Cancel();
  testing::LoopbackListener l;
  auto cancelled = Socket::Dial(ended, l.address());
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(Is(cancelled.error(), ErrCanceled));
  EXPECT_EQ(cancelled.error().message(), "dial tcp " + l.address() + ": context canceled");
}

TEST(Socket, DialsIPv6Literal) {
  // Binding port 0 lets the kernel choose a port, which getsockname reads back so the bracketed
  // literal can be dialed. The test is skipped where the host has no IPv6 loopback.
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) ::close(fd);
    GTEST_SKIP() << "no IPv6 loopback";
  }
  ASSERT_EQ(::listen(fd, 4), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string addr = "[::1]:" + std::to_string(ntohs(a.sin6_port));
  auto c = Socket::Dial(Context::Background(), addr);
  ::close(fd);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ((*c)->RemoteAddr(), addr);
}

TEST(Socket, ReadDeadline) {
  auto [c, s] = testing::ConnectedPair();
  // No data is sent, so a deadline 50 ms ahead ends the Read with ErrIOTimeout, and the message
  // names both ends. Clearing it with nullopt lets a later Read wait until data arrives.
  ASSERT_TRUE(c->SetReadDeadline(Socket::Clock::now() + 50ms));
  uint8_t buf[8];
  auto r = c->Read(buf);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrIOTimeout));
  EXPECT_EQ(r.error().message(), "read tcp " + c->LocalAddr() + "->" + c->RemoteAddr() + ": i/o timeout");
  // Cleared: data that arrives later is read.
  ASSERT_TRUE(c->SetReadDeadline(std::nullopt));
  ASSERT_TRUE(s->Write(AsBytes("late")));
  EXPECT_EQ(readSome(*c), "late");
}

TEST(Socket, WriteDeadlineOnFullBuffers) {
  auto [c, s] = testing::ConnectedPair();
  // With a 4096-byte send buffer and a peer that never reads, 1 MiB writes soon fill both sides'
  // buffers and block. The deadline 100 ms ahead then ends a Write, and the loop stops at the
  // first failure, after at most 64 writes.
  ASSERT_TRUE(c->SetWriteBuffer(4096));
  ASSERT_TRUE(c->SetWriteDeadline(Socket::Clock::now() + 100ms));
  std::string chunk(1 << 20, 'w');
  Status st;
  for (int i = 0; i < 64 && st; ++i) st = c->Write(AsBytes(chunk));  // the peer never reads
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrIOTimeout));
}

TEST(Socket, ShutdownWakesBlockedRead) {
  auto [c, s] = testing::ConnectedPair();
  // The thread holds its own copy of the shared pointer, so the socket outlives the thread.
  // Shutdown 50 ms later wakes the blocked Read with ErrEOF, yet the socket still reports itself
  // open.
  std::thread t([sock = c] {
    std::this_thread::sleep_for(50ms);
    sock->Shutdown();
  });
  uint8_t buf[8];
  auto r = c->Read(buf);
  t.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrEOF));
  EXPECT_FALSE(c->Closed());
}

TEST(Socket, CloseFromAnotherThreadAndIdempotent) {
  auto [c, s] = testing::ConnectedPair();
  // Close on another thread wakes the blocked Read with ErrNetClosing. Repeated Close calls are
  // harmless, and later writes and option setters fail.
  std::thread t([sock = c] {
    std::this_thread::sleep_for(50ms);
    sock->Close();
  });
  uint8_t buf[8];
  auto r = c->Read(buf);
  t.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrNetClosing));
  c->Close();
  c->Close();
  EXPECT_TRUE(c->Closed());
  auto w = c->Write(AsBytes("x"));
  ASSERT_FALSE(w);
  EXPECT_TRUE(Is(w.error(), ErrNetClosing));
  EXPECT_FALSE(c->SetReadDeadline(std::nullopt));
  EXPECT_FALSE(c->SetNoDelay(true));
  // The peer sees the end of the stream.
  EXPECT_EQ(readSome(*s), "EOF");
}

TEST(Socket, CloseRacesWithReadAndWrite) {
  // Repeated 50 times to give the race a chance: Close runs while one thread reads in a loop and
  // another writes in a loop. Each loop stops at its first failed call, so both joins must return.
  for (int i = 0; i < 50; ++i) {
    auto [c, s] = testing::ConnectedPair();
    std::thread reader([sock = c] {
      uint8_t buf[64];
      while (sock->Read(buf)) {
      }
    });
    std::thread writer([sock = c] {
      std::string chunk(4096, 'r');
      while (sock->Write(AsBytes(chunk))) {
      }
    });
    (void)s->Write(AsBytes("some bytes for the reader"));
    c->Close();
    reader.join();
    writer.join();
    EXPECT_TRUE(c->Closed());
  }
}

TEST(Socket, WriteToClosedPeerDoesNotRaiseSigpipe) {
  auto [c, s] = testing::ConnectedPair();
  s->Close();
  // Drops the test's last reference to the closed peer. The first writes may still be buffered, so
  // up to 100 writes of 64 KiB are allowed before one must fail.
  s.reset();
  std::string chunk(65536, 'p');
  Status st;
  for (int i = 0; i < 100 && st; ++i) st = c->Write(AsBytes(chunk));
  ASSERT_FALSE(st);  // reaching here means no signal killed the process
  EXPECT_TRUE(st.error().message().starts_with("write tcp ")) << st.error().message();
}

TEST(Socket, AdoptsSocketPair) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // Adopt wraps existing descriptors, here a Unix socket pair: its messages carry no address pair,
  // a deadline of now times out at once, and -1 is refused.
  auto a = Socket::Adopt(fds[0]);
  auto b = Socket::Adopt(fds[1]);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE((*a)->Write(AsBytes("pair")));
  EXPECT_EQ(readSome(**b), "pair");
  ASSERT_TRUE((*b)->SetReadDeadline(Socket::Clock::now()));
  uint8_t buf[4];
  auto r = (*b)->Read(buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read unix: i/o timeout");
  EXPECT_FALSE(Socket::Adopt(-1));
}

// A source that hands out its data in fixed-size pieces, then EOF.
class PieceReader : public Reader {
 public:
  PieceReader(std::string data, size_t piece) : data_(std::move(data)), piece_(piece) {}
  // Returns at most piece_ bytes, bounded by the output's size and by what is left, and ErrEOF
  // once pos_ reaches the end. Only successful reads increase calls.
  Result<size_t> Read(std::span<uint8_t> out) override {
    if (pos_ == data_.size()) return ErrEOF;
    size_t n = std::min({piece_, out.size(), data_.size() - pos_});
    std::memcpy(out.data(), data_.data() + pos_, n);
    pos_ += n;
    ++calls;
    return n;
  }
  int calls = 0;

 private:
  std::string data_;
  size_t piece_;
  size_t pos_ = 0;
};

TEST(BufferedReader, ReadFullAcrossPieces) {
  std::string data;
  // 1000 bytes of the repeating alphabet, so a read from the wrong offset changes the content.
  // With 7-byte pieces and a 64-byte buffer, the first ReadFull of 13 bytes needs several source
  // reads. After 13 + 900 bytes only 87 remain, so asking for 100 gives ErrUnexpectedEOF, and then
  // nothing remains, which gives plain ErrEOF.
  for (int i = 0; i < 1000; ++i) data += static_cast<char>('a' + i % 26);
  PieceReader src(data, 7);
  BufferedReader r(&src, 64);
  std::string got(13, '\0');
  auto span = [](std::string& s) { return std::span<uint8_t>(reinterpret_cast<uint8_t*>(s.data()), s.size()); };
  ASSERT_TRUE(r.ReadFull(span(got)));
  EXPECT_EQ(got, data.substr(0, 13));
  std::string big(900, '\0');  // larger than the buffer: read directly
  ASSERT_TRUE(r.ReadFull(span(big)));
  EXPECT_EQ(big, data.substr(13, 900));
  std::string rest(100, '\0');
  auto e = r.ReadFull(span(rest));
  ASSERT_FALSE(e);
  EXPECT_TRUE(Is(e.error(), ErrUnexpectedEOF));
  std::string none(1, '\0');
  auto eof = r.ReadFull(span(none));
  ASSERT_FALSE(eof);
  EXPECT_TRUE(Is(eof.error(), ErrEOF));
  EXPECT_FALSE(Is(eof.error(), ErrUnexpectedEOF));
}

// Records every byte written and counts the write calls, so a test sees exactly when
// BufferedWriter flushes.
class Sink : public Writer {
 public:
  Status Write(Bytes data) override {
    out.append(AsText(data));
    ++writes;
    return {};
  }
  std::string out;
  int writes = 0;
};

TEST(BufferedWriter, BuffersUntilFlush) {
  Sink sink;
  // Capacity 8: "abc" stays buffered. "defghij" brings the total to 10, so 8 bytes go out in one
  // write and 2 stay. A 10-byte write into an empty buffer exceeds the capacity and goes straight
  // to the sink.
  BufferedWriter w(&sink, 8);
  ASSERT_TRUE(w.Write(AsBytes("abc")));
  EXPECT_EQ(sink.writes, 0);
  ASSERT_TRUE(w.Write(AsBytes("defghij")));  // fills the buffer: one flush
  EXPECT_EQ(sink.out, "abcdefgh");
  EXPECT_EQ(w.Buffered(), 2u);
  ASSERT_TRUE(w.Flush());
  EXPECT_EQ(sink.out, "abcdefghij");
  ASSERT_TRUE(w.Write(AsBytes("0123456789")));  // large write with empty buffer goes straight out
  EXPECT_EQ(sink.out, "abcdefghij0123456789");
  EXPECT_EQ(w.Buffered(), 0u);
}

}  // namespace
}  // namespace quote

namespace quote {
namespace {

using namespace std::chrono_literals;

// Dial options that set only the timeout.
DialOptions withTimeout(std::chrono::nanoseconds t) {
  DialOptions o;
  o.timeout = t;
  return o;
}

// A listener whose accept queue is full: further connects hang in SYN-SENT.
class FullListener {
 public:
  // Listens with a backlog of 0, then dials with a 1 s timeout until a dial fails or 4 succeed.
  // Full() is true only when a dial failed.
  FullListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 0) == 0 &&
          ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    address_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    // A dial that times out marks the queue full; the limit is wide so a
    // dial that would complete is never taken for one on a loaded machine.
    for (int i = 0; ok_ && i < 4; ++i) {
      auto s = Socket::Dial(Context::Background(), address_, withTimeout(1s));
      if (!s) break;
      // Kept open so the completed connections go on holding their places in the queue.
      fillers_.push_back(*s);
    }
  }
  ~FullListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  // True when a dial now hangs.
  bool Full() const { return ok_ && fillers_.size() < 4; }
  const std::string& address() const { return address_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::string address_;
  // The connections that completed while the queue was being filled, held open for the listener's
  // lifetime.
  std::vector<std::shared_ptr<Socket>> fillers_;
};

// A dial that hangs ends three ways: its own 100 ms timeout gives ErrIOTimeout, a cancel from
// another thread after 50 ms gives ErrCanceled, and an 80 ms context deadline shorter than the
// dial's 10 s timeout gives ErrDeadlineExceeded.
TEST(Socket, DialTimesOutAndIsCancelled) {
  FullListener l;
  if (!l.Full()) GTEST_SKIP() << "this kernel completes connects to a full accept queue";
  auto t = Socket::Dial(Context::Background(), l.address(), withTimeout(100ms));
  ASSERT_FALSE(t);
  EXPECT_TRUE(Is(t.error(), ErrIOTimeout));
  EXPECT_EQ(t.error().message(), "dial tcp " + l.address() + ": i/o timeout");

  Context ctx = Context::Background().WithCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    ctx.Cancel();
  });
  auto c = Socket::Dial(ctx, l.address(), withTimeout(10s));
  canceller.join();
  ASSERT_FALSE(c);
  EXPECT_TRUE(Is(c.error(), ErrCanceled));

  Context short_ctx = Context::Background().WithTimeout(80ms);
  auto d = Socket::Dial(short_ctx, l.address(), withTimeout(10s));
  ASSERT_FALSE(d);
  EXPECT_TRUE(Is(d.error(), ErrDeadlineExceeded)) << d.error().message();
}

}  // namespace
}  // namespace quote
