// zlib (RFC 1950) inflation into a bounded buffer.
#pragma once

#include <cstdint>
#include <string>

#include "internal/codec/limits.h"
#include "internal/support/bytes.h"
#include "internal/support/result.h"

namespace quote::codec {

// Inflates `compressed` and appends the output to dst, whose total length may
// not exceed `limit`. The size failure (negative limit, dst already longer than
// the limit, compressed input over 64 MiB, output over the room left) is
// ErrDecodedTooLarge wrapped as "zlib: ..."; inflation stops one byte past the
// room, so an oversized stream is never inflated further. A bad header, corrupt
// data, bad checksum or truncated stream gives zlib's own error ("zlib: ...").
// On any failure dst is left as it was. Bytes after the stream's checksum are
// ignored.
Status zlibDecompressAppendLimit(std::string& dst, Bytes compressed, int64_t limit);

// Inflates into dst (storage reused, old contents discarded) with the 64 MiB
// ceiling. Returns a view of dst.
Result<Bytes> ZlibDecompressInto(std::string& dst, Bytes compressed);

}  // namespace quote::codec
