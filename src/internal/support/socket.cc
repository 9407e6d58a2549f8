/*
 * Wraps one non-blocking TCP descriptor in a shared Socket object. Dial resolves the address,
 * tries each result in turn and waits in poll for the connect; Adopt takes an existing descriptor
 * instead. Read and Write loop on recv and send and fall back to wait, whose poll time-out comes
 * from atomic deadlines held as steady-clock nanoseconds. Read, Write and the option setters enter
 * through Use, which counts callers under mu_. Close marks the socket closed and shuts it down,
 * and the descriptor is closed only when the last such caller has left.
 */
#include "internal/support/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "internal/support/platform_net.h"

namespace quote {
namespace {

using Clock = std::chrono::steady_clock;

// Clamps points at or before the clock's epoch to 1, so a real deadline never collides with 0.
int64_t toNanos(Clock::time_point t) {
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return ns <= 0 ? 1 : ns;  // 0 is reserved for "no deadline"
}

int64_t nowNanos() { return toNanos(Clock::now()); }

// poll's time-out in milliseconds for the time left until deadline_ns (0 = none),
// rounded up so a wait never ends just before its deadline.
int pollTimeout(int64_t deadline_ns) {
  if (deadline_ns == 0) return -1;
  int64_t rem = deadline_ns - nowNanos();
  // A passed deadline gives 0, which callers treat as a time-out instead of polling.
  if (rem <= 0) return 0;
  // Example: 1,500,001 ns left gives (1,500,001 + 999,999) / 1,000,000 = 2 ms, and 1 ns left still
  // gives 1 ms.
  int64_t ms = (rem + 999999) / 1000000;
  // Clamped because poll takes an int, which holds only about 24.8 days of milliseconds.
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

std::string errnoText(int e) { return std::strerror(e); }

// IPv4 renders as host:port and IPv6 as [host]:port; any other family gives an empty string, which
// opError labels as unix.
std::string formatAddr(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a->sin_port));
  }
  if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    std::string out = "[";  // appended piece by piece: g++ 12 warns falsely on concatenation here
    out.append(host);
    out.append("]:");
    out.append(std::to_string(ntohs(a->sin6_port)));
    return out;
  }
  return "";
}

struct AddrParts {
  std::string host;
  std::string port;
};

// Splits at the last colon and drops a bracketed host's brackets; an unbracketed host that still
// holds a colon is refused. Example: "[::1]:80" gives host "::1" and port "80", while "::1:80"
// fails with too many colons.
Result<AddrParts> splitHostPort(std::string_view addr) {
  auto fail = [&](std::string_view why) {
    return Error::New("address " + std::string(addr) + ": " + std::string(why));
  };
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  std::string_view host = addr.substr(0, colon);
  std::string_view port = addr.substr(colon + 1);
  if (!host.empty() && host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return fail("missing ']' in address");
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return fail("too many colons in address");
  }
  // Capping the port at five digits keeps v small; "65536" passes this check and fails the range
  // check below.
  if (port.empty() || port.size() > 5) return fail("invalid port");
  unsigned v = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return fail("invalid port");
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 65535) return fail("invalid port");
  return AddrParts{std::string(host), std::string(port)};
}

// Closes its descriptor on scope exit unless release hands it on, so each early return in Dial
// closes the pipe ends and any failed socket.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

}  // namespace

// Endpoint texts are read once here; a descriptor without IP addresses leaves them empty.
Socket::Socket(int fd) : fd_(fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) local_ = formatAddr(ss);
  ss = {};
  len = sizeof ss;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) remote_ = formatAddr(ss);
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

// A negative fd is refused without closing; any later failure closes fd, so after an error the
// caller no longer owns it.
Result<std::shared_ptr<Socket>> Socket::Adopt(int fd) {
  if (fd < 0) return Error::New("adopt socket: invalid descriptor");
  if (int e = platform::prepareDescriptor(fd); e != 0) {
    ::close(fd);
    return Error::New("adopt socket: " + errnoText(e));
  }
  return std::shared_ptr<Socket>(new Socket(fd));
}

// Checks the address and the context before any lookup, then tries each resolved address in order
// and returns the first that connects; if none does, the first error seen is returned.
Result<std::shared_ptr<Socket>> Socket::Dial(const Context& ctx, std::string_view address,
                                             const DialOptions& opts) {
  if (address.empty()) return Error::New("dial tcp: missing address");
  const std::string prefix = "dial tcp " + std::string(address);
  auto parts = splitHostPort(address);
  if (!parts) return Error::Wrap(prefix, parts.error());
  if (auto e = ctx.Err()) return Error::Wrap(prefix, *e);

  // Takes the earlier of the option time-out and the context's deadline; 0 means neither. Example:
  // a 5 s time-out and a context ending in 2 s give the context's deadline.
  int64_t deadline = 0;
  if (opts.timeout.count() > 0) deadline = toNanos(Clock::now() + opts.timeout);
  if (auto d = ctx.Deadline()) {
    int64_t c = toNanos(*d);
    if (deadline == 0 || c < deadline) deadline = c;
  }

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  // An empty host, as in ":80", passes null, so getaddrinfo returns the loopback address.
  const char* host = parts->host.empty() ? nullptr : parts->host.c_str();
  if (int rc = ::getaddrinfo(host, parts->port.c_str(), &hints, &list); rc != 0) {
    std::string why = rc == EAI_SYSTEM ? errnoText(errno) : ::gai_strerror(rc);
    return Error::New(prefix + ": lookup " + parts->host + ": " + why);
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(list, ::freeaddrinfo);

  // An ended context writes to the pipe, which wakes the connect's poll.
  Fd wake[2];
  int pipe_fds[2];
  if (!platform::openWakePipe(pipe_fds)) return Error::New(prefix + ": " + errnoText(errno));
  wake[0].fd = pipe_fds[0];
  wake[1].fd = pipe_fds[1];
  // reg is declared after wake, so it is destroyed before the pipe ends are closed.
  Context::Registration reg = ctx.OnDone([w = pipe_fds[1]] {
    char b = 1;
    // The write's result is ignored: the byte only wakes poll, and the context itself is checked
    // after every wake.
    [[maybe_unused]] ssize_t n = ::write(w, &b, 1);
  });

  std::optional<Error> first;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    Fd s;
    s.fd = platform::openStreamSocket(ai->ai_family);
    if (s.fd < 0) {
      if (!first) first = Error::New(prefix + ": socket: " + errnoText(errno));
      continue;
    }
    int rc = ::connect(s.fd, ai->ai_addr, ai->ai_addrlen);
    int err = rc == 0 ? 0 : errno;
    // A non-blocking connect reports EINPROGRESS, and one interrupted by EINTR also completes
    // asynchronously, so both wait for writability.
    if (err == EINPROGRESS || err == EINTR) {
      err = 0;
      for (;;) {
        pollfd p[2] = {{s.fd, POLLOUT, 0}, {wake[0].fd, POLLIN, 0}};
        int timeout = pollTimeout(deadline);
        // With the deadline already passed, poll is skipped and n = 0 goes straight to the
        // time-out branch.
        int n = timeout == 0 ? 0 : ::poll(p, 2, timeout);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          err = errno;
          break;
        }
        // Checked after every wake, so an ended context is reported even if the connect finished
        // in the same poll.
        if (auto e = ctx.Err()) return Error::Wrap(prefix, *e);
        // If poll returns with time still left, the loop waits again instead of failing early.
        if (n == 0) {
          if (pollTimeout(deadline) == 0) {
            // The context's own deadline reads as the context's error, even
            // before its timer has marked it ended.
            if (auto d = ctx.Deadline(); d && Clock::now() >= *d) {
              return Error::Wrap(prefix, ErrDeadlineExceeded);
            }
            return Error::Wrap(prefix, ErrIOTimeout);
          }
          continue;
        }
        // Only the wake pipe was ready, yet the context has not ended, so the connect is still
        // pending.
        if (p[0].revents == 0) continue;
        socklen_t len = sizeof err;
        // SO_ERROR holds the connect's outcome: 0 on success, otherwise its errno value.
        if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
        break;
      }
    }
    if (err != 0) {
      if (!first) first = Error::New(prefix + ": connect: " + errnoText(err));
      continue;
    }
    // Ownership passes from s to the Socket, so Fd's destructor leaves the descriptor open.
    std::shared_ptr<Socket> sock(new Socket(s.release()));
    // Option failures are not fatal: the connection works without them.
    (void)sock->SetNoDelay(opts.no_delay);
    if (opts.keep_alive_period) (void)sock->SetKeepAlive(true, *opts.keep_alive_period);
    return sock;
  }
  if (first) return *first;
  return Error::New(prefix + ": no suitable address found");
}

// Counts a caller in, refusing once Close has run or the descriptor is gone; each true must be
// matched by one end.
bool Socket::begin() {
  std::lock_guard lock(mu_);
  if (closed_.load(std::memory_order_relaxed) || fd_ < 0) return false;
  ++users_;
  return true;
}

// The last caller out after Close closes the descriptor Close left open, and -1 keeps it from
// being closed twice.
void Socket::end() {
  std::lock_guard lock(mu_);
  if (--users_ == 0 && closed_.load(std::memory_order_relaxed) && fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

// Pairs begin with end for a scope; end runs only if begin succeeded, so a refused Use never
// decrements users_.
class Socket::Use {
 public:
  explicit Use(Socket* s) : s_(s), ok_(s->begin()) {}
  ~Use() {
    if (ok_) s_->end();
  }
  explicit operator bool() const { return ok_; }

 private:
  Socket* s_;
  bool ok_;
};

// Builds a prefix such as "read tcp LOCAL->REMOTE", or "read unix" when neither address is known.
Error Socket::opError(std::string_view op, const Error& cause) const {
  std::string prefix(op);
  prefix += local_.empty() && remote_.empty() ? " unix" : " tcp";
  if (!local_.empty() || !remote_.empty()) prefix += " " + local_ + "->" + remote_;
  return Error::Wrap(prefix, cause);
}

// Rechecks Closed and recomputes the time-out on each pass, so neither EINTR nor an early return
// outlives the deadline. Any readiness, error or hang-up included, returns ok, and the following
// recv or send reports the real outcome.
Status Socket::wait(short events, int64_t deadline_ns) {
  for (;;) {
    if (Closed()) return ErrNetClosing;
    int timeout = pollTimeout(deadline_ns);
    if (timeout == 0) return ErrIOTimeout;
    pollfd p{fd_, events, 0};
    int n = ::poll(&p, 1, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::New(errnoText(errno));
    }
    if (n > 0) return {};
  }
}

// The deadline is reloaded on every pass, so one set from another thread applies at the next
// check.
Result<size_t> Socket::Read(std::span<uint8_t> out) {
  Use use(this);
  if (!use) return opError("read", ErrNetClosing);
  // Returns before recv, whose 0 for an empty buffer would read as end of stream.
  if (out.empty()) return size_t{0};
  for (;;) {
    int64_t dl = read_deadline_.load(std::memory_order_acquire);
    if (dl != 0 && nowNanos() >= dl) return opError("read", ErrIOTimeout);
    ssize_t n = ::recv(fd_, out.data(), out.size(), 0);
    if (n > 0) return static_cast<size_t>(n);
    // Once Close has shut the socket down, recv returns 0 or fails; this reports that as
    // ErrNetClosing, not end of stream.
    if (Closed()) return opError("read", ErrNetClosing);
    if (n == 0) return ErrEOF;
    int e = errno;
    if (e == EINTR) continue;
    if (e == EAGAIN || e == EWOULDBLOCK) {
      if (auto st = wait(POLLIN, dl); !st) return opError("read", st.error());
      continue;
    }
    return opError("read", Error::New(errnoText(e)));
  }
}

// Advances data past each partial send until it is empty; the deadline is checked before every
// send, so a time-out can follow a partly delivered write.
Status Socket::Write(Bytes data) {
  Use use(this);
  if (!use) return opError("write", ErrNetClosing);
  while (!data.empty()) {
    int64_t dl = write_deadline_.load(std::memory_order_acquire);
    if (dl != 0 && nowNanos() >= dl) return opError("write", ErrIOTimeout);
    ssize_t n = ::send(fd_, data.data(), data.size(), platform::sendFlags());
    if (n > 0) {
      data = data.subspan(static_cast<size_t>(n));
      continue;
    }
    if (Closed()) return opError("write", ErrNetClosing);
    // A send of 0 bytes is handled like a full buffer and waits for writability.
    int e = n == 0 ? EAGAIN : errno;
    if (e == EINTR) continue;
    if (e == EAGAIN || e == EWOULDBLOCK) {
      if (auto st = wait(POLLOUT, dl); !st) return opError("write", st.error());
      continue;
    }
    return opError("write", Error::New(errnoText(e)));
  }
  return {};
}

Status Socket::SetReadDeadline(std::optional<Clock::time_point> t) {
  if (Closed()) return opError("set", ErrNetClosing);
  read_deadline_.store(t ? toNanos(*t) : 0, std::memory_order_release);
  return {};
}

Status Socket::SetWriteDeadline(std::optional<Clock::time_point> t) {
  if (Closed()) return opError("set", ErrNetClosing);
  write_deadline_.store(t ? toNanos(*t) : 0, std::memory_order_release);
  return {};
}

// If the read deadline cannot be set, the write deadline is left unchanged.
Status Socket::SetDeadline(std::optional<Clock::time_point> t) {
  QUOTE_TRY(SetReadDeadline(t));
  return SetWriteDeadline(t);
}

namespace {

Status setIntOption(int fd, int level, int name, int value, std::string_view what) {
  if (::setsockopt(fd, level, name, &value, sizeof value) < 0) {
    return Error::New("set " + std::string(what) + ": " + errnoText(errno));
  }
  return {};
}

}  // namespace

Status Socket::SetNoDelay(bool on) {
  Use use(this);
  if (!use) return opError("set", ErrNetClosing);
  return setIntOption(fd_, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0, "no-delay");
}

Status Socket::SetReadBuffer(int bytes) {
  Use use(this);
  if (!use) return opError("set", ErrNetClosing);
  return setIntOption(fd_, SOL_SOCKET, SO_RCVBUF, bytes, "receive buffer");
}

Status Socket::SetWriteBuffer(int bytes) {
  Use use(this);
  if (!use) return opError("set", ErrNetClosing);
  return setIntOption(fd_, SOL_SOCKET, SO_SNDBUF, bytes, "send buffer");
}

Status Socket::SetKeepAlive(bool on, std::chrono::seconds period) {
  Use use(this);
  if (!use) return opError("set", ErrNetClosing);
  if (int e = platform::setKeepAlive(fd_, on, period); e != 0) {
    return Error::New("set keep-alive: " + errnoText(e));
  }
  return {};
}

// Does not mark the socket closed, so later calls get end of stream or a system error instead of
// ErrNetClosing.
void Socket::Shutdown() {
  std::lock_guard lock(mu_);
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

// The exchange makes only the first Close act. The descriptor is closed here only when no Use is
// active; otherwise the last end closes it.
void Socket::Close() {
  std::lock_guard lock(mu_);
  if (closed_.exchange(true, std::memory_order_acq_rel)) return;
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_RDWR);  // wakes calls blocked in poll on other threads
  if (users_ == 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::string Socket::LocalAddr() const { return local_; }
std::string Socket::RemoteAddr() const { return remote_; }

}  // namespace quote
