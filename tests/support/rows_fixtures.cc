/*
 * Stands in for server roads by answering from fixture bytes. FixtureReplies::Take records each
 * request text and picks the next body. PacketFromBytes copies that body into a packet, and the
 * hx, hq and packet queries run the roads' decoders on it. Every query shares one FixtureReplies
 * through a shared_ptr, so the test can read the recorded texts afterwards.
 */
#include "support/rows_fixtures.h"

#include <cstring>

namespace quote::testing {

std::unique_ptr<marketwire::Packet> PacketFromBytes(std::string_view body) {
  auto p = std::make_unique<marketwire::Packet>();
  // If the body cannot be sized, the packet is returned as constructed, without the bytes.
  if (!p->EnsureBodySize(static_cast<int64_t>(body.size()))) return p;
  // An empty body skips the copy and leaves n at 0.
  if (!body.empty()) std::memcpy(p->body.data(), body.data(), body.size());
  p->n = static_cast<int64_t>(body.size());
  return p;
}

// "a=1&instance=123&b" with mask "*" gives "a=1&instance=*&b". An '&' goes before every field
// after the first, so empty fields such as in "a&&b", "&a" or "a&" are kept, and `at <= size` lets
// the trailing empty field through.
std::string MaskInstance(std::string_view text, std::string_view mask) {
  std::string out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('&', at);
    std::string_view field = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (!out.empty() || at > 0) out.push_back('&');
    if (field.starts_with("instance=")) {
      out.append("instance=").append(mask);
    } else {
      out.append(field);
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return out;
}

// With bodies {A, B}, calls return A, B, B and so on; next keeps counting past the end. The
// reference points into bodies, or into the static empty string when there are none.
const std::string& FixtureReplies::Take(std::string_view text) {
  static const std::string kEmpty;
  texts.emplace_back(text);
  if (bodies.empty()) return kEmpty;
  const std::string& b = bodies[std::min(next, bodies.size() - 1)];
  ++next;
  return b;
}

namespace {

// A loader that hands over the next reply body as a received packet.
protocol::PacketLoader loaderOf(std::string body) {
  // The body is held by value, and each call move-assigns a fresh packet over `p`.
  return [body = std::move(body)](const Context&, marketwire::Packet& p) -> Status {
    p = std::move(*PacketFromBytes(body));
    return {};
  };
}

}  // namespace

HxFileQuery HxFileFromReply(std::shared_ptr<FixtureReplies> replies) {
  return [replies](const Context& ctx, std::string_view text) -> Result<marketwire::HxFile> {
    marketwire::HxFile hx;
    // A load error is returned at once by QUOTE_TRY, so the test sees the decoder's own message.
    QUOTE_TRY(protocol::LoadHxFile(ctx, loaderOf(replies->Take(text)), &hx, false));
    return hx;
  };
}

HqFileQuery HqFileFromReply(std::shared_ptr<FixtureReplies> replies) {
  return [replies](const Context& ctx, std::string_view text) -> Result<marketwire::HqFile> {
    marketwire::HqFile hq;
    marketwire::Packet packet;
    QUOTE_TRY(protocol::LoadHqFileInto(ctx, loaderOf(replies->Take(text)), &packet, &hq));
    return hq;
  };
}

PacketQuery PacketFromReply(std::shared_ptr<FixtureReplies> replies) {
  return [replies](const Context&, std::string_view text, const PacketReader& reader) -> Status {
    // The packet lives until `reader` returns, so the reader must not keep references into it.
    auto packet = PacketFromBytes(replies->Take(text));
    return reader(*packet);
  };
}

}  // namespace quote::testing
