// Reply bodies: the 17-byte packet head, push and kick packets, the empty
// reply, the items of an hx reply (pages, text and binary extensions) and the
// envelope of an hq reply (LZP1, text preamble, length prefix).
#pragma once

#include "internal/support/limits.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "internal/marketwire/hq_file.h"
#include "internal/marketwire/hx_file.h"
#include "internal/marketwire/packet.h"
#include "internal/protocol/errors.h"
#include "internal/support/bytes.h"
#include "internal/support/context.h"
#include "internal/support/result.h"

namespace quote::protocol {

inline constexpr uint32_t PacketTypeMarketAutoPush = 10124;
inline constexpr uint32_t PacketTypeKickUsers = 10123;
inline constexpr uint32_t PacketTypeOldMarketAutoPush = 10100;

inline constexpr int64_t kMaxPayloadLen = kMaxPayloadBytes;

// Sends the request and reads the reply into the packet (supplied by the
// connection).
using PacketLoader = std::function<Status(const Context&, marketwire::Packet&)>;

// Runs the loader on the file's packet, then parses the reply into the file.
Status LoadHxFile(const Context& ctx, const PacketLoader& loader, marketwire::HxFile* hx, bool subscription);
// Runs the loader on the packet, then ParseHqPacketPayloadInto.
Status LoadHqFileInto(const Context& ctx, const PacketLoader& loader, marketwire::Packet* pkt, marketwire::HqFile* hq);

// A market auto-push: Text is its trimmed UTF-8 text. Err may be set together
// with is_push (a push whose text is malformed).
struct MarketAutoPush {
  std::string text;
  bool is_push = false;
  std::optional<Error> err;
};
// A reply that is a kick notice ("用户帐户踢出通知[UserAccountKickNotification]"
// for instance 0, else "KickUsers") or an old-style market push
// ("OldMarketAutoPush") fails with that text; any other head passes.
Status checkKickOrOldPush(const marketwire::PacketHead& head);

MarketAutoPush ParseMarketAutoPushPacket(marketwire::Packet* pkt);

// Parses the reply already in the file's packet.
Status parseHxFilePayloadRows(marketwire::HxFile* hx, bool subscription);

Status ParseHqPacketPayloadInto(marketwire::HqFile* hq, marketwire::Packet* pkt);
Status ParseHqFilePayloadInto(marketwire::HqFile* hq, Bytes payload);

// ---- internal steps, exposed for tests ----

// The first N bytes of the body after the length checks.
Result<Bytes> validatedPacketBody(marketwire::Packet* pkt, int64_t minLen);
// Plain-text reading of a text item that is not a valid snappy block.
// Fails only at the call's deadline (a long text's GBK decode).
Result<std::optional<std::string>> decodePlainTextExtension(Bytes d);
Result<std::optional<std::string>> decodePlainTextExtensionCandidate(Bytes c);
bool looksLikePlainTextExtension(std::string_view text);
// The error for a page version byte the reader does not handle.
Error unsupportedHxPayloadVersion(Bytes version);
// The n bytes after the length field of an (unwrapped) hq payload.
Result<Bytes> hqPayloadBody(Bytes b);
// Drops a text preamble ending in LF NUL, when there is one.
Bytes stripHqPreamble(Bytes b);

}  // namespace quote::protocol
