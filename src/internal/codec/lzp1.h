// LZP1: context-prediction decompression of compressed hq replies.
//
// Stream: N (u32 big-endian, only sizes the buffer), the first four output
// bytes, a control byte, then tokens. A match copies from the position where
// the hash of the last three output bytes was last seen; no offsets are coded.
#pragma once

#include <cstdint>
#include <string>

#include "internal/codec/limits.h"
#include "internal/support/bytes.h"
#include "internal/support/result.h"

namespace quote::codec {

inline constexpr ErrorId ErrLZP1EmptyInput{"lzp1: empty input"};
inline constexpr ErrorId ErrLZP1ShortInput{"lzp1: input too short"};
inline constexpr ErrorId ErrLZP1Malformed{"lzp1: malformed compressed stream"};

// Decodes one stream. The output length is decided by the stream's end (at
// most N + 8 bytes) and is not compared with N. Failures: ErrDecodedTooLarge
// wrapped as "lzp1: ..." (input or N + 8 over 64 MiB), ErrLZP1EmptyInput,
// ErrLZP1ShortInput (1 to 8 bytes), ErrLZP1Malformed for everything else; no
// partial output is returned.
Result<std::string> DecodeLZP1(Bytes input);
// The same into a reused buffer; on failure dst's contents are unspecified.
Status DecodeLZP1Into(std::string& dst, Bytes input);

}  // namespace quote::codec
