// A TCP client socket: non-blocking underneath, with poll bounded by the
// remaining deadline. One object per connection, shared by the connection and
// the watcher that shuts it down when a request's context ends; compare sockets
// by object identity, never by descriptor number.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "internal/support/context.h"
#include "internal/support/io.h"

namespace quote {

// A read, write or dial that ran past its deadline.
inline constexpr ErrorId ErrIOTimeout{"i/o timeout"};
// Any use of a socket after Close (also what a read blocked during Close gets).
inline constexpr ErrorId ErrNetClosing{"use of closed network connection"};

struct DialOptions {
  // Connect time-out; zero means only the context bounds the dial.
  std::chrono::nanoseconds timeout{0};
  // Keep-alive idle time and probe interval; unset leaves keep-alive off.
  std::optional<std::chrono::seconds> keep_alive_period;
  bool no_delay = true;
};

class Socket final : public Reader, public Writer {
 public:
  using Clock = std::chrono::steady_clock;

  // Dials "host:port" ("[v6]:port" for IPv6 literals). Name resolution blocks
  // and is not cancellable; the connect honours the time-out and the context
  // (an ended context wakes it). Errors read "dial tcp ADDRESS: ..." and keep
  // ErrIOTimeout or the context's error testable.
  static Result<std::shared_ptr<Socket>> Dial(const Context& ctx, std::string_view address,
                                              const DialOptions& opts = {});
  // Takes ownership of a connected descriptor (an accepted socket, one end of a
  // socket pair) and makes it non-blocking. Closes fd on failure.
  static Result<std::shared_ptr<Socket>> Adopt(int fd);

  ~Socket() override;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Reads at most out.size() bytes, waiting until the read deadline. Orderly
  // end of stream is ErrEOF; a passed deadline ErrIOTimeout; after Close
  // ErrNetClosing.
  Result<size_t> Read(std::span<uint8_t> out) override;
  // Writes everything, waiting until the write deadline; never raises SIGPIPE.
  Status Write(Bytes data) override;

  // Deadlines apply to operations that start or are waiting; nullopt clears.
  // A deadline moved while a call is blocked applies from its next wait; use
  // Shutdown or Close to interrupt it at once.
  Status SetReadDeadline(std::optional<Clock::time_point> t);
  Status SetWriteDeadline(std::optional<Clock::time_point> t);
  Status SetDeadline(std::optional<Clock::time_point> t);

  Status SetNoDelay(bool on);
  Status SetReadBuffer(int bytes);
  Status SetWriteBuffer(int bytes);
  Status SetKeepAlive(bool on, std::chrono::seconds period = std::chrono::seconds(0));

  // Shuts both directions down: a read or write blocked in another thread
  // returns at once. The socket stays open (reads then see end of stream).
  void Shutdown();
  // Idempotent and safe from any thread: shuts the socket down, and releases
  // the descriptor once no call is using it. Later calls fail with ErrNetClosing.
  void Close();
  bool Closed() const { return closed_.load(std::memory_order_acquire); }

  std::string LocalAddr() const;
  std::string RemoteAddr() const;

 private:
  explicit Socket(int fd);
  class Use;
  bool begin();
  void end();
  // Waits for events until deadline; ErrIOTimeout, ErrNetClosing or ok.
  Status wait(short events, int64_t deadline_ns);
  Error opError(std::string_view op, const Error& cause) const;

  mutable std::mutex mu_;
  int fd_;
  int users_ = 0;
  std::atomic<bool> closed_{false};
  std::atomic<int64_t> read_deadline_{0};  // steady-clock nanoseconds; 0 means none
  std::atomic<int64_t> write_deadline_{0};
  std::string local_;
  std::string remote_;
};

}  // namespace quote
