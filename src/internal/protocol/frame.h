// Frames on a quote connection. Request frame: FD FD FD FD, the body length as
// 8 lower-case hex digits, 0x09, the body. Reply frame: the same layout with
// hex digits in either case and byte 12 kept for the caller; a 4-byte body is
// a keep-alive.
#pragma once

#include "internal/support/limits.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "internal/marketwire/packet.h"
#include "internal/support/context.h"
#include "internal/support/io.h"
#include "internal/support/result.h"
#include "internal/support/socket.h"

namespace quote::protocol {

inline constexpr size_t kFrameHeaderLen = kProtocolFrameHeaderLen;
inline constexpr uint32_t kReplyMagic = 0xFDFDFDFD;
inline constexpr uint8_t kRequestFrameMarker = 0x09;
inline constexpr int64_t kKeepAliveBodyLen = 4;
// Upper bound of any reply body, whatever the caller asks for.
inline constexpr int64_t kMaxReplyBodyLen = kMaxPayloadBytes;

// Writes the frame for body into scratch and returns a view of it. Scratch is
// reused when its capacity holds 13 + body bytes, else replaced by a buffer of
// exactly that size. A body of 2^32 bytes or more cannot be framed (its length
// has 8 hex digits) and fails.
Result<Bytes> BuildRequestFrame(marketwire::ByteBuffer& scratch, Bytes body);

// Exactly 8 hex digits (either case) to a number.
// Fails with "invalid length bytes" or "invalid hex char: %c".
Result<uint32_t> ParsePacketLengthHex(Bytes digits);

// Reasons of a failed frame read. The error that ReadPacket returns carries one
// of these as its identity, the message of the underlying error as its text and
// that error as its cause (so an ended context or ErrIOTimeout stays testable).
inline constexpr ErrorId ErrReadEmptyConnection{"tcp read empty connection"};
inline constexpr ErrorId ErrReadNilPacket{"nil packet"};
inline constexpr ErrorId ErrReadContextCanceled{"context canceled"};
inline constexpr ErrorId ErrReadSetDeadline{"set read deadline failed"};
inline constexpr ErrorId ErrReadHeader{"read header failed"};
inline constexpr ErrorId ErrReadInvalidMagic{"invalid magic"};
inline constexpr ErrorId ErrReadInvalidLength{"invalid packet length"};
inline constexpr ErrorId ErrReadTooLarge{"packet too large"};
inline constexpr ErrorId ErrReadBody{"read body failed"};

// The Reason of a frame read error, or nullopt for any other error.
std::optional<std::string_view> PacketReadReason(const Error& err);
inline bool IsPacketReadError(const Error& err) { return PacketReadReason(err).has_value(); }

using ReceiveClock = std::chrono::steady_clock;
using InboundHook = std::function<void(ReceiveClock::time_point)>;

// Reads reply frames until one that is not a keep-alive, into packet (Header,
// N, Body), and returns its receive time. ctx may be null (never ends); conn
// is used only for read deadlines and may be null; onFrame runs after every
// frame body read, keep-alives included. maxBodyLen outside 1..64 MiB means
// 64 MiB. Every failure is a frame read error (see the reasons above).
Result<ReceiveClock::time_point> ReadPacket(const Context* ctx, Socket* conn, BufferedReader* reader,
                                            marketwire::Packet* packet, int64_t maxBodyLen,
                                            std::chrono::nanoseconds readTimeout,
                                            const InboundHook& onFrame = {});

// Now plus timeout, or the context's deadline when that is earlier.
Context::Clock::time_point deadlineWithContext(const Context* ctx, std::chrono::nanoseconds timeout);

// With a connection: a positive timeout sets the deadline from
// deadlineWithContext; otherwise a context deadline is set as is; otherwise the
// connection's deadline is left alone. Returns the connection's error.
Status SetReadDeadline(const Context* ctx, Socket* conn, std::chrono::nanoseconds timeout);
Status SetWriteDeadline(const Context* ctx, Socket* conn, std::chrono::nanoseconds timeout);

bool ContextHasDeadline(const Context* ctx);

}  // namespace quote::protocol
