/*
 * Opens non-blocking, close-on-exec sockets and pipes, and sets keep-alive, in one place for Linux
 * and macOS. On Linux the flags are passed at creation through SOCK_NONBLOCK and pipe2. Elsewhere
 * setFlags applies them with fcntl afterwards and, on macOS, also sets SO_NOSIGPIPE. sendFlags
 * supplies MSG_NOSIGNAL where it is defined.
 */
#include "internal/support/platform_net.h"

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quote::platform {
namespace {

// Returns 0 or the errno of the first failing call. Existing flags are read and ORed, so they are
// kept.
int setFlags(int fd) {
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) return errno;
  int fd_fl = ::fcntl(fd, F_GETFD);
  if (fd_fl < 0 || ::fcntl(fd, F_SETFD, fd_fl | FD_CLOEXEC) < 0) return errno;
#if defined(__APPLE__)
  int one = 1;
  // ENOTSOCK is tolerated, so a descriptor that is not a socket still gets the first two flags.
  if (::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one) < 0 && errno != ENOTSOCK) {
    return errno;
  }
#endif
  return 0;
}

}  // namespace

int openStreamSocket(int family) {
#if defined(__linux__)
  return ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
#else
  int fd = ::socket(family, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (int e = setFlags(fd); e != 0) {
    ::close(fd);
    // close may change errno, so the saved failure is put back.
    errno = e;
    return -1;
  }
  return fd;
#endif
}

int sendFlags() {
#if defined(MSG_NOSIGNAL)
  return MSG_NOSIGNAL;
#else
  return 0;
#endif
}

int setKeepAlive(int fd, bool on, std::chrono::seconds period) {
  int v = on ? 1 : 0;
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &v, sizeof v) < 0) return errno;
  // When keep-alive is off or the period is not positive, the system's idle and interval defaults
  // stay.
  if (!on || period.count() <= 0) return 0;
  // Clamped to 32767 seconds, so a period of 100000 seconds becomes 32767.
  int secs = period.count() > 32767 ? 32767 : static_cast<int>(period.count());
#if defined(__APPLE__)
  if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPALIVE, &secs, sizeof secs) < 0) return errno;
#else
  if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs) < 0) return errno;
#endif
  if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs) < 0) return errno;
  return 0;
}

bool openWakePipe(int fds[2]) {
#if defined(__linux__)
  return ::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0;
#else
  if (::pipe(fds) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    int fl = ::fcntl(fds[i], F_GETFL);
    if (fl < 0 || ::fcntl(fds[i], F_SETFL, fl | O_NONBLOCK) < 0 ||
        ::fcntl(fds[i], F_SETFD, FD_CLOEXEC) < 0) {
      // Saved before the closes, which may overwrite errno.
      int e = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      errno = e;
      return false;
    }
  }
  return true;
#endif
}

int prepareDescriptor(int fd) { return setFlags(fd); }

}  // namespace quote::platform
