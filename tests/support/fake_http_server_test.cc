// The fake HTTP server takes request targets far beyond httplib's own 8 KiB
// limit, and requests after a long one on the same connection still work.
#include "support/fake_http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "internal/support/http.h"

namespace quote::testing {
namespace {

// One raw connection, so the test knows every request goes over the same one.
class RawConnection {
 public:
  explicit RawConnection(const std::string& base_url) {
    int port = std::stoi(base_url.substr(base_url.rfind(':') + 1));
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }

  void Send(const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      done += static_cast<size_t>(n);
    }
  }

  // The next reply's status line and body (httplib sends a Content-Length);
  // an empty status line when the connection ends first.
  std::pair<std::string, std::string> Reply() {
    size_t head_end;
    while ((head_end = in_.find("\r\n\r\n")) == std::string::npos) {
      if (!Read()) return {};
    }
    std::string head = in_.substr(0, head_end + 2);
    in_.erase(0, head_end + 4);
    size_t length = 0;
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t at = lower.find("\r\ncontent-length:");
    if (at != std::string::npos) length = std::stoul(head.substr(at + 17));
    while (in_.size() < length) {
      if (!Read()) return {};
    }
    std::string body = in_.substr(0, length);
    in_.erase(0, length);
    return {head.substr(0, head.find("\r\n")), body};
  }

 private:
  bool Read() {
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string in_;
};

// `n` bytes of text, percent-encoded the way clients put it in a URL (three
// bytes on the wire for each of these).
std::string Encoded(size_t n) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    auto b = static_cast<unsigned char>(0x80 + i % 64);
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

FakeHTTPReply Echo(const RecordedRequest& rec) { return {200, rec.method + " " + rec.path + "?" + rec.query + " " + rec.body}; }

TEST(FakeHTTPServer, LongTargetsThenPostsOnOneConnection) {
  FakeHTTPServer srv;
  srv.SetHandler("/echo", Echo);
  srv.SetHandler("/a b", Echo);
  RawConnection conn(srv.BaseURL());
  ASSERT_TRUE(conn.connected());

  // 64 KiB of text (192 KiB encoded), then about 600 KiB under a path that
  // needs decoding.
  std::string q64 = "text=" + Encoded(64 << 10) + "&x=1";
  std::string q600 = "text=" + Encoded(200 << 10);
  conn.Send("GET /echo?" + q64 + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(conn.Reply(), std::make_pair(std::string("HTTP/1.1 200 OK"), "GET /echo?" + q64 + " "));
  conn.Send("GET /a%20b?" + q600 + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(conn.Reply(), std::make_pair(std::string("HTTP/1.1 200 OK"), "GET /a b?" + q600 + " "));

  // Bodies by length and chunked (httplib answers one request at a time and
  // takes no trailer fields).
  conn.Send("POST /echo?p=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(conn.Reply(), std::make_pair(std::string("HTTP/1.1 200 OK"), std::string("POST /echo?p=1 hello")));
  conn.Send(
      "POST /echo?p=2 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\n\r\n");
  EXPECT_EQ(conn.Reply(), std::make_pair(std::string("HTTP/1.1 200 OK"), std::string("POST /echo?p=2 abcde")));

  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].path, "/echo");
  EXPECT_EQ(reqs[0].query, q64);
  EXPECT_EQ(reqs[1].path, "/a b");
  EXPECT_EQ(reqs[1].query, q600);
}

// The library's own client (libcurl) against the same server: a long query
// and a POST after it.
TEST(FakeHTTPServer, LongQueryFromTheLibraryClient) {
  FakeHTTPServer srv;
  srv.SetHandler("/echo", Echo);
  HttpClient client;
  std::string q = "text=" + Encoded(64 << 10);
  auto get = client.Get(Context::Background(), srv.BaseURL() + "/echo?" + q);
  ASSERT_TRUE(get) << get.error().message();
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->body, "GET /echo?" + q + " ");
  auto post = client.Post(Context::Background(), srv.BaseURL() + "/echo", "a=1");
  ASSERT_TRUE(post) << post.error().message();
  EXPECT_EQ(post->body, "POST /echo? a=1");
}

}  // namespace
}  // namespace quote::testing
