// A hand-assembled reference of one call: a loopback peer that answers each
// 16-byte ping with the same prebuilt reply frame (the bytes the fake quote
// server writes for the library's side), the client end that reads the frame
// header apart and the body straight into a packet, and the rows of the reply
// written as the response's JSON text by RapidJSON.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "internal/marketwire/packet.h"
#include "internal/support/context.h"
#include "internal/support/socket.h"
#include "quote/decode/rows_packet.h"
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

  // One request and its reply: the body in packet.body, packet.n its length.
  bool Fetch(marketwire::Packet& packet) {
    if (!Ping()) return false;
    const size_t body = frame_->size() - 13;
    if (!packet.EnsureBodySize(static_cast<int64_t>(body))) return false;
    if (!ReadFull(*client_, packet.header.data(), 13) || !ReadFull(*client_, packet.body.data(), body)) return false;
    packet.n = static_cast<int64_t>(body);
    return true;
  }

  // One request and its whole reply frame into `frame` (the frame's size).
  bool Transfer(std::span<uint8_t> frame) { return Ping() && ReadFull(*client_, frame.data(), frame.size()); }

 private:
  bool Ping() {
    const uint8_t ping[16] = {};
    return static_cast<bool>(client_->Write(Bytes(ping, sizeof ping)));
  }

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

// The reference of a call that answers with rows: the transfer of the frame
// from a FramePeer, the library's Decoder, the rows written by write_row
// through RapidJSON's Writer into {"ok":true,"data":[...]} in a text buffer
// reserved once for the whole response, and the text copied into malloc'd
// memory for the host; no other pass over it.
template <typename Decoder, typename WriteRow>
class JsonReference {
 public:
  // reserve: the response size, so the text buffer never grows in a timed run.
  JsonReference(std::shared_ptr<const std::string> frame, size_t reserve, WriteRow write_row)
      : peer_(std::move(frame)), write_row_(std::move(write_row)) {
    sb_.Reserve(reserve + 1);
  }

  // The response's size, or 0 when the transfer failed.
  size_t Run(marketwire::Packet& packet) {
    if (!peer_.Fetch(packet)) return 0;
    Decoder decoder;
    (void)parseRowsPacket(packet, decoder);
    sb_.Clear();
    rapidjson::Writer<rapidjson::StringBuffer> w(sb_);
    w.StartObject();
    w.Key("ok");
    w.Bool(true);
    w.Key("data");
    w.StartArray();
    for (const auto& row : decoder.Result()) write_row_(w, row);
    w.EndArray();
    w.EndObject();
    const size_t n = sb_.GetSize();
    char* out = static_cast<char*>(std::malloc(n + 1));
    std::memcpy(out, sb_.GetString(), n + 1);  // GetString terminates the text
    benchmark::DoNotOptimize(out);
    std::free(out);
    return n;
  }

 private:
  FramePeer peer_;
  WriteRow write_row_;
  rapidjson::StringBuffer sb_;
};

}  // namespace quote::bench
