// A listening TCP socket on 127.0.0.1 for tests that need a real peer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "internal/support/result.h"
#include "internal/support/socket.h"

namespace quote::testing {

class LoopbackListener {
 public:
  // Binds 127.0.0.1 on a free port; aborts the test binary when it cannot.
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Waits up to timeout for a connection (the default only ends a test that
  // has already failed).
  Result<std::shared_ptr<Socket>> Accept(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  void Close();

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Two connected TCP sockets on loopback: {client, server}.
std::pair<std::shared_ptr<Socket>, std::shared_ptr<Socket>> ConnectedPair();

}  // namespace quote::testing
