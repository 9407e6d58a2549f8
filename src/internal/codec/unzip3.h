// unzip3: the quote servers' run-length compression of hx page rows.
//
// Stream: N (u32 big-endian), a control byte, the first output byte, then
// literal pairs, runs of the last written byte and extended counts, steered by
// control bits taken most significant first. There are no back references.
#pragma once

#include <cstdint>
#include <string>

#include "internal/codec/limits.h"
#include "internal/support/bytes.h"
#include "internal/support/result.h"

namespace quote::codec {

// Each failure is one of these fixed values (compared by identity), except the
// size ceiling, which is ErrDecodedTooLarge wrapped as "unzip3: ...".
inline constexpr ErrorId ErrUnzip3InvalidStart{"unzip3: invalid start index"};
inline constexpr ErrorId ErrUnzip3ShortHeader{"unzip3: insufficient data for size header"};
inline constexpr ErrorId ErrUnzip3MissingControl{"unzip3: missing initial control byte"};
inline constexpr ErrorId ErrUnzip3MissingFirstByte{"unzip3: missing first output byte"};
inline constexpr ErrorId ErrUnzip3MissingNextControl{"unzip3: missing next control byte"};
inline constexpr ErrorId ErrUnzip3MissingLiteral{"unzip3: missing literal byte"};
inline constexpr ErrorId ErrUnzip3MissingCountByte{"unzip3: missing extended repeat count byte"};
inline constexpr ErrorId ErrUnzip3Overflow{"unzip3: output buffer overflow"};
inline constexpr ErrorId ErrUnzip3LengthMismatch{"unzip3: compressed stream length mismatch"};

// Decodes the stream at input[start..] into dst, whose storage is reused when it
// can hold N + 1 bytes (its old contents are discarded). On success dst and the
// returned view hold N + 1 bytes; byte N is 0 unless the last token wrote it, so
// callers compare the length they expect and read only what they need. The
// input must be used up exactly. On failure dst's contents are unspecified.
Result<Bytes> DecodeUnzip3AtInto(std::string& dst, Bytes input, int64_t start);

}  // namespace quote::codec
