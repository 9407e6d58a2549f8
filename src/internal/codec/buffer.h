// Output buffers of the decoders: std::string storage, reused when it is large
// enough, never zero-filled before being overwritten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quote::codec {

// Makes dst exactly n bytes long with unspecified contents, reusing its storage
// when the capacity suffices (the old contents are never copied to new storage).
inline uint8_t* PrepareBuffer(std::string& dst, size_t n) {
  if (dst.capacity() < n) dst.clear();
  dst.resize_and_overwrite(n, [](char*, size_t len) { return len; });
  return reinterpret_cast<uint8_t*>(dst.data());
}

}  // namespace quote::codec
