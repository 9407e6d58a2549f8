// A fake quote server on 127.0.0.1 for tests and benchmarks. Each accepted
// connection must open with an auth pack (checked for its layout and "Ask=login");
// the server answers "VerifyCode=0" (or a refusal when sessions are rejected),
// then serves every request frame with the next scripted step: pushes and
// keep-alives before a reply, a reply body, raw bytes, a close or a stall.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/auth/token.h"
#include "internal/support/socket.h"

namespace quote::testing {

// A reply frame: magic, 8 lower-case hex digits of the length, byte 12, body.
std::string EncodeReplyFrame(std::string_view body, uint8_t byte12 = 0);
// A 4-byte keep-alive body.
std::string KeepAliveBody();
// A market push reply body carrying text; `malformed` declares a payload the
// body does not hold, so classification fails.
std::string MarketPushBody(std::string_view text, bool malformed = false);
// An hx reply body with one page of one u32 field (id 1) holding value.
std::string SimpleHxReplyBody(uint32_t value);

// A complete token whose auth pack builds; passport "userid=<id>|sid=<sid>".
auth::AuthToken MakeTestToken(std::string_view account, std::string_view passportExtra = {});

struct FakeStep {
  std::vector<std::string> before;  // frame bodies sent first (pushes, keep-alives)
  std::optional<std::string> reply;  // the reply body
  std::string raw;                   // raw bytes sent after `before` (no framing)
  // A whole reply frame encoded once and shared by every request it answers,
  // so serving a large reply is one write (benchmarks compare the library
  // with a peer that writes the same prebuilt bytes).
  std::shared_ptr<const std::string> frame;
  bool close = false;                // close the connection after `before`/`raw`
  bool stall = false;                // send nothing more; wait for the client to leave
  // When valid, nothing is sent until it is ready (a promise set or dropped):
  // the test decides when the answer goes out instead of a fixed delay.
  std::shared_future<void> hold;

  static FakeStep Reply(std::string body) {
    FakeStep s;
    s.reply = std::move(body);
    return s;
  }
  static FakeStep Frame(std::shared_ptr<const std::string> encoded) {
    FakeStep s;
    s.frame = std::move(encoded);
    return s;
  }
  static FakeStep Close() {
    FakeStep s;
    s.close = true;
    return s;
  }
  static FakeStep Stall() {
    FakeStep s;
    s.stall = true;
    return s;
  }
};

class FakeQuoteServer {
 public:
  FakeQuoteServer();
  ~FakeQuoteServer();
  FakeQuoteServer(const FakeQuoteServer&) = delete;
  FakeQuoteServer& operator=(const FakeQuoteServer&) = delete;

  uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Steps are taken in order by requests of any connection; when none is
  // queued the default step serves (a reply of SimpleHxReplyBody(1)).
  void Enqueue(FakeStep step);
  // The next request whose text holds the field `key` ("id=210", "method=
  // statscalc") is answered with `step`; steps are queued per key and taken
  // before the scripted queue and the default.
  void AnswerRequest(std::string key, FakeStep step);
  void SetDefaultStep(FakeStep step);
  // Computes the step from the request text (GBK bytes as received) when no
  // scripted step is queued; nullopt falls back to the default step.
  void SetResponder(std::function<std::optional<FakeStep>(const std::string& text)> responder);
  // Refuse the auth pack with "VerifyCode=<code>" (0 accepts).
  void SetVerifyCode(int code);
  // Read auth packs but never answer them (until the client leaves).
  void StallAuth(bool on) { stallAuth_.store(on); }
  // Refuse the next n auth packs with "VerifyCode=1", then answer as set.
  void RefuseNextAuth(size_t n);
  // The exact auth-pack reply text (overrides SetVerifyCode).
  void SetVerifyReply(std::string text);
  // Keep request texts for requestTexts() (on by default; benchmarks turn it off).
  void SetRecordRequests(bool on) { record_.store(on); }
  // Close every open connection now (between requests).
  void DropConnections();
  void Stop();

  size_t accepted() const { return accepted_.load(); }
  size_t authenticated() const { return authenticated_.load(); }  // auth packs answered
  size_t requests() const { return requests_.load(); }
  std::vector<std::string> requestTexts() const;
  std::vector<std::string> authPacks() const;
  // Waits until `n` requests have arrived (for tests that act mid-request).
  // The limit only ends a test that has already failed, so it is generous.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  bool WaitForAuthPacks(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

 private:
  // A served connection: plain blocking descriptor; Close shuts it down so a
  // blocked read in the worker returns (the worker closes the descriptor).
  struct Conn {
    explicit Conn(int f) : fd(f) {}
    int fd;
    std::mutex mu;
    bool released = false;  // the descriptor is closed (never shut down after)
    void Close();
    void Release();
  };

  void acceptLoop();
  void serve(std::shared_ptr<Conn> conn);
  FakeStep nextStep(const std::string& text);

  int listenFd_ = -1;
  int wakeFd_[2] = {-1, -1};  // written by Stop to end the accept loop's wait
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<FakeStep> steps_;
  std::vector<std::pair<std::string, std::deque<FakeStep>>> keyed_;
  FakeStep default_;
  std::function<std::optional<FakeStep>(const std::string&)> responder_;
  std::string verifyReply_ = "VerifyCode=0|Msg=ok";
  size_t refuseNext_ = 0;
  std::vector<std::shared_ptr<Conn>> conns_;
  std::vector<std::thread> workers_;
  std::vector<std::string> texts_;
  std::vector<std::string> packs_;
  std::atomic<bool> record_{true};
  std::atomic<bool> stallAuth_{false};
  std::atomic<size_t> accepted_{0};
  std::atomic<size_t> authenticated_{0};
  std::atomic<size_t> requests_{0};
};

}  // namespace quote::testing
