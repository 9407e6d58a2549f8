// The size ceiling shared by every decoder of outside bytes.
#pragma once

#include "internal/support/limits.h"

#include <cstdint>

#include "internal/support/error.h"

namespace quote::codec {

// 64 MiB: the largest payload, decoded buffer or page (and compressed input)
// the library accepts.
inline constexpr int64_t kMaxDecodedSize = kMaxPayloadBytes;

// Wrapped by unzip3, LZP1 and zlib as "<codec>: decoded payload exceeds size limit".
inline constexpr ErrorId ErrDecodedTooLarge{"decoded payload exceeds size limit"};

}  // namespace quote::codec
