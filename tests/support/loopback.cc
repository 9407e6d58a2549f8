#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace quote::testing {

LoopbackListener::LoopbackListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Every failing step aborts, so a constructed listener always has an open descriptor and a real
  // port.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("loopback listener");
    std::abort();
  }
  port_ = ntohs(a.sin_port);
}

LoopbackListener::~LoopbackListener() { Close(); }

// Resetting fd_ to -1 makes the destructor's call a no-op after an explicit Close.
void LoopbackListener::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<std::shared_ptr<Socket>> LoopbackListener::Accept(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  int n;
  // poll is retried on EINTR, and each retry waits the full timeout again.
  do {
    n = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (n < 0 && errno == EINTR);
  // A poll error other than EINTR is reported with the same timed-out message as a real timeout.
  if (n != 1) return Error::New("accept: timed out");
  int c = ::accept(fd_, nullptr, nullptr);
  if (c < 0) return Error::New("accept failed");
  return Socket::Adopt(c);
}

std::pair<std::shared_ptr<Socket>, std::shared_ptr<Socket>> ConnectedPair() {
  LoopbackListener l;
  // The dial can finish before Accept runs on this same thread, because the listen backlog queues
  // the connection.
  auto client = Socket::Dial(Context::Background(), l.address(), {});
  if (!client) {
    std::fprintf(stderr, "dial: %s\n", std::string(client.error().message()).c_str());
    std::abort();
  }
  auto server = l.Accept();
  if (!server) std::abort();
  return {*client, *server};
}

}  // namespace quote::testing
