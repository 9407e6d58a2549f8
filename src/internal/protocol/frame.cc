/*
 * Builds request frames, reads reply frames and sets socket deadlines for a quote connection.
 * BuildRequestFrame writes the 13-byte header (four 0xFD bytes, an 8-digit lower-case hex length,
 * the marker) and the body into reusable scratch. ReadPacket loops per frame: check the context,
 * set the read deadline, read and validate the header, size the body, set the deadline again and
 * read the body, repeating past keep-alive frames. Every error it returns goes through readError,
 * which tags it with one of the reason identities that PacketReadReason later recognises by
 * pointer.
 */
#include "internal/protocol/frame.h"

#include <cstring>
#include <string>

#include "internal/support/text.h"

namespace quote::protocol {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// Every reason declared in frame.h must appear here, or PacketReadReason will not recognise errors
// carrying it.
constexpr const ErrorId* kReasons[] = {
    &ErrReadEmptyConnection, &ErrReadNilPacket, &ErrReadContextCanceled,
    &ErrReadSetDeadline,     &ErrReadHeader,    &ErrReadInvalidMagic,
    &ErrReadInvalidLength,   &ErrReadTooLarge,  &ErrReadBody,
};

// The reason becomes the identity, the underlying message the text, and the underlying error the
// cause.
Error readError(const ErrorId& reason, const Error& err) {
  return Error::WithId(reason, std::string(err.message()), err);
}

enum class Direction { kRead, kWrite };

// A positive timeout wins, capped by the context deadline; a zero or negative timeout falls back
// to the context deadline; with neither, the socket is not touched.
Status setDeadline(Direction dir, const Context* ctx, Socket* conn, std::chrono::nanoseconds timeout) {
  if (conn == nullptr) return {};
  std::optional<Context::Clock::time_point> t;
  if (timeout.count() > 0) {
    t = deadlineWithContext(ctx, timeout);
  } else if (ctx != nullptr) {
    t = ctx->Deadline();
  }
  if (!t) return {};
  return dir == Direction::kRead ? conn->SetReadDeadline(t) : conn->SetWriteDeadline(t);
}

}  // namespace

Result<Bytes> BuildRequestFrame(marketwire::ByteBuffer& scratch, Bytes body) {
  // Eight hex digits hold at most 0xFFFFFFFF, so a longer body has no frame.
  if (body.size() > 0xFFFFFFFFull) {
    return Error::New("request body length " + std::to_string(body.size()) +
                      " exceeds frame limit 4294967295");
  }
  const size_t need = kFrameHeaderLen + body.size();
  // Replacement allocates exactly need bytes; a large enough scratch is reused and overwritten.
  if (scratch.capacity() < need) scratch = marketwire::ByteBuffer(need);
  scratch.SetSize(need);
  uint8_t* p = scratch.data();
  p[0] = p[1] = p[2] = p[3] = 0xFD;
  const auto len = static_cast<uint32_t>(body.size());
  // Digit i takes nibble 7 - i, most significant first: a 300-byte body (0x12C) gives "0000012c".
  for (int i = 0; i < 8; ++i) p[4 + i] = static_cast<uint8_t>(kLowerHex[(len >> (4 * (7 - i))) & 0xF]);
  p[12] = kRequestFrameMarker;
  // Skipped for an empty body, whose data pointer may be null.
  if (!body.empty()) std::memcpy(p + kFrameHeaderLen, body.data(), body.size());
  return scratch.bytes();
}

// Example: "0000012C" gives 300. Eight 4-bit digits fill exactly 32 bits, so the shift never loses
// bits.
Result<uint32_t> ParsePacketLengthHex(Bytes digits) {
  if (digits.size() != 8) return Error::New("invalid length bytes");
  uint32_t v = 0;
  for (uint8_t c : digits) {
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      std::string msg = "invalid hex char: ";
      AppendRune(msg, c);  // the byte as a character, as %c prints it
      return Error::New(std::move(msg));
    }
    v = (v << 4) | d;
  }
  return v;
}

std::optional<std::string_view> PacketReadReason(const Error& err) {
  const ErrorId* id = err.id();
  for (const ErrorId* r : kReasons) {
    if (id == r) return r->text();
  }
  return std::nullopt;
}

// Example: a 5 s timeout with a context deadline 2 s away returns the 2 s deadline.
Context::Clock::time_point deadlineWithContext(const Context* ctx, std::chrono::nanoseconds timeout) {
  auto t = Context::Clock::now() + timeout;
  if (ctx != nullptr) {
    if (auto d = ctx->Deadline(); d && *d < t) t = *d;
  }
  return t;
}

Status SetReadDeadline(const Context* ctx, Socket* conn, std::chrono::nanoseconds timeout) {
  return setDeadline(Direction::kRead, ctx, conn, timeout);
}

Status SetWriteDeadline(const Context* ctx, Socket* conn, std::chrono::nanoseconds timeout) {
  return setDeadline(Direction::kWrite, ctx, conn, timeout);
}

bool ContextHasDeadline(const Context* ctx) { return ctx != nullptr && ctx->Deadline().has_value(); }

Result<ReceiveClock::time_point> ReadPacket(const Context* ctx, Socket* conn, BufferedReader* reader,
                                            marketwire::Packet* packet, int64_t maxBodyLen,
                                            std::chrono::nanoseconds readTimeout,
                                            const InboundHook& onFrame) {
  if (reader == nullptr) {
    return readError(ErrReadEmptyConnection, Error::New("tcp read 当前连接是空连接 nil"));
  }
  if (packet == nullptr) return readError(ErrReadNilPacket, Error::New("tcp read packet is nil"));
  // A maxBodyLen of 0, a negative value or one above kMaxReplyBodyLen all mean kMaxReplyBodyLen.
  const int64_t limit = maxBodyLen >= 1 && maxBodyLen <= kMaxReplyBodyLen ? maxBodyLen : kMaxReplyBodyLen;

  for (;;) {
    // The context is checked per frame, so a stream of keep-alives still stops once the context
    // ends.
    if (ctx != nullptr) {
      if (auto e = ctx->Err()) return readError(ErrReadContextCanceled, *e);
    }
    // The deadline is set before the header and again before the body, so with a positive timeout
    // each read gets the full timeout.
    if (auto st = SetReadDeadline(ctx, conn, readTimeout); !st) {
      return readError(ErrReadSetDeadline, Error::Wrap("set read deadline error", st.error()));
    }
    if (auto st = reader->ReadFull(packet->header); !st) {
      return readError(ErrReadHeader, Error::Wrap("tcp read head error", st.error()));
    }
    if (LoadBE32(packet->header.data()) != kReplyMagic) {
      return readError(ErrReadInvalidMagic, Error::New("invalid magic"));
    }
    auto len = ParsePacketLengthHex(Bytes(packet->header).subspan(4, 8));
    if (!len) return readError(ErrReadInvalidLength, len.error());
    const int64_t n = *len;
    // A zero length is rejected, since no reply has an empty body.
    if (n == 0) return readError(ErrReadInvalidLength, Error::New("invalid packet length: 0"));
    if (n > limit) {
      return readError(ErrReadTooLarge, limitError("packet length", n, limit));
    }
    // n and the body length are set before the body is read, so after a failed read they describe
    // a partly filled body.
    packet->n = n;
    // Bodies within the caller's limit can still fail here against kMaxPacketDataLen, and are
    // reported as too large as well.
    if (auto st = packet->EnsureBodySize(n); !st) return readError(ErrReadTooLarge, st.error());
    if (auto st = SetReadDeadline(ctx, conn, readTimeout); !st) {
      return readError(ErrReadSetDeadline, Error::Wrap("set read deadline error", st.error()));
    }
    if (auto st = reader->ReadFull(packet->body.span()); !st) {
      return readError(ErrReadBody, Error::Wrap("tcp read data error", st.error()));
    }
    const auto received = ReceiveClock::now();
    if (onFrame) onFrame(received);
    // A keep-alive body is read and discarded by the next pass, which overwrites the header and
    // body in the same packet.
    if (n != kKeepAliveBodyLen) return received;
  }
}

}  // namespace quote::protocol
