// Large response blocks the host has given back, kept for the next large
// response: a repeated large call then writes into pages that are already
// mapped instead of faulting in fresh ones, and glibc does not map and unmap
// (or trim) the same megabytes on every call. Bounded in count and bytes;
// `_close` releases them all.
#pragma once

#include <cstddef>

#include "internal/support/out_buffer.h"

namespace quote::resultblocks {

// Blocks below this size go straight back to malloc.
inline constexpr size_t kMinKeptBytes = size_t{1} << 20;
// At most this many blocks and this many bytes are kept, within the process's
// total of kept memory (kept::kMaxBytes); 100,000 K-lines make about 11 MB.
inline constexpr size_t kMaxKeptBlocks = 4;
inline constexpr size_t kMaxKeptBytes = size_t{32} << 20;

// The largest kept block, empty when none is kept.
OutBuf Take();
// A block the host or the library is done with (malloc'd, or null): kept when
// it is large and there is room, else freed.
void Give(char* block);
// Gives back the storage of a response that was copied out.
void Give(OutBuf&& buf);
// Frees every kept block.
void Release();
// Bytes currently kept (tests and benchmarks).
size_t KeptBytes();

// The storage a response is handed over in: the buffer itself, NUL-terminated,
// unless a short text sits in a large block, which is then kept for the next
// large response and the text copied out.
char* HandOver(OutBuf&& buf);

}  // namespace quote::resultblocks
