// Output buffers of the decoders: std::string storage, reused when it is large
// enough, never zero-filled before being overwritten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "internal/support/text.h"

namespace quote::codec {

// Makes dst exactly n bytes long with unspecified contents, reusing its storage
// when the capacity suffices (the old contents are never copied to new storage).
inline uint8_t* PrepareBuffer(std::string& dst, size_t n) {
  if (dst.capacity() < n) dst.clear();
  ResizeForOverwrite(dst, n);
  return reinterpret_cast<uint8_t*>(dst.data());
}

}  // namespace quote::codec
