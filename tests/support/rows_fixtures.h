// Roads that answer from fixture bytes, for tests of method bodies: each call
// takes the next reply body of the list (the last one repeats) and records the
// request text it was given, so a test checks the exact texts sent and the
// exact messages a method fails with (the C interface hides those).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/marketwire/packet.h"
#include "internal/protocol/response.h"
#include "quote/core/road.h"

namespace quote::testing {

// A packet holding `body` as a received reply body.
std::unique_ptr<marketwire::Packet> PacketFromBytes(std::string_view body);

// The reply bodies a fixture road answers with, and the texts it was sent.
struct FixtureReplies {
  std::vector<std::string> bodies;
  std::vector<std::string> texts;
  size_t next = 0;
  // The next body (the last one again once the list is used up; "" when empty).
  const std::string& Take(std::string_view text);
};

template <typename T>
RowsQuery<T> RowsFromReply(std::shared_ptr<FixtureReplies> replies) {
  return [replies](const Context&, std::string_view text, HxPageDecoder<T>& decoder) -> Status {
    auto packet = PacketFromBytes(replies->Take(text));
    return parseRowsPacket(*packet, decoder);
  };
}
template <typename T>
RowsQuery<T> RowsFromReply(std::vector<std::string> bodies) {
  return RowsFromReply<T>(std::make_shared<FixtureReplies>(FixtureReplies{std::move(bodies), {}, 0}));
}

// Reply bodies decoded as the hx-file and hq-file roads decode them.
HxFileQuery HxFileFromReply(std::shared_ptr<FixtureReplies> replies);
HqFileQuery HqFileFromReply(std::shared_ptr<FixtureReplies> replies);
PacketQuery PacketFromReply(std::shared_ptr<FixtureReplies> replies);

// The request text with the value of its instance field replaced by `mask`
// (the digits are random).
std::string MaskInstance(std::string_view text, std::string_view mask = "*");

inline std::shared_ptr<FixtureReplies> Replies(std::vector<std::string> bodies) {
  return std::make_shared<FixtureReplies>(FixtureReplies{std::move(bodies), {}, 0});
}

}  // namespace quote::testing
