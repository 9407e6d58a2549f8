// The transfer half of a hand-assembled reference: a loopback peer that
// answers each 16-byte ping with the same prebuilt reply frame (the bytes the
// fake quote server writes for the library's side), and the client end that
// reads the frame header apart and the body straight into a packet.
#pragma once

#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "internal/marketwire/packet.h"
#include "internal/support/context.h"
#include "internal/support/socket.h"
#include "support/loopback.h"

namespace quote::bench {

class FramePeer {
 public:
  explicit FramePeer(std::shared_ptr<const std::string> frame) : frame_(std::move(frame)) {
    client_ = *Socket::Dial(Context::Background(), listener_.address());
    server_ = *listener_.Accept();
    peer_ = std::thread([this] {
      uint8_t b[16];
      while (!stop_) {
        if (!ReadFull(*server_, b, sizeof b)) break;
        if (!server_->Write(AsBytes(*frame_))) break;
      }
    });
  }
  ~FramePeer() {
    stop_ = true;
    client_->Close();
    server_->Close();
    peer_.join();
  }
  FramePeer(const FramePeer&) = delete;
  FramePeer& operator=(const FramePeer&) = delete;

  // One request and its reply: the body in packet.Body, packet.N its length.
  bool Fetch(marketwire::Packet& packet) {
    const uint8_t ping[16] = {};
    if (!client_->Write(Bytes(ping, sizeof ping))) return false;
    const size_t body = frame_->size() - 13;
    if (!packet.EnsureBodySize(static_cast<int64_t>(body))) return false;
    if (!ReadFull(*client_, packet.Header.data(), 13) || !ReadFull(*client_, packet.Body.data(), body)) return false;
    packet.N = static_cast<int64_t>(body);
    return true;
  }

 private:
  static bool ReadFull(Socket& s, uint8_t* p, size_t n) {
    while (n > 0) {
      auto got = s.Read(std::span<uint8_t>(p, n));
      if (!got || *got == 0) return false;
      p += *got;
      n -= *got;
    }
    return true;
  }

  std::shared_ptr<const std::string> frame_;
  quote::testing::LoopbackListener listener_;
  std::shared_ptr<Socket> client_;
  std::shared_ptr<Socket> server_;
  std::thread peer_;
  std::atomic<bool> stop_{false};
};

}  // namespace quote::bench
