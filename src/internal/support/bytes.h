// Fixed-width little-endian loads and stores. Every caller checks the length
// first; these only move bytes (memcpy keeps unaligned access defined).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace quote {

using Bytes = std::span<const uint8_t>;

template <typename T>
inline T LoadLE(const uint8_t* p) {
  // The assert makes a big-endian build fail, since memcpy keeps the host's byte order.
  static_assert(std::endian::native == std::endian::little, "little-endian hosts only");
  T v;
  // p must point at sizeof(T) readable bytes.
  std::memcpy(&v, p, sizeof(T));
  return v;
}

template <typename T>
inline void StoreLE(uint8_t* p, T v) {
  static_assert(std::endian::native == std::endian::little, "little-endian hosts only");
  std::memcpy(p, &v, sizeof(T));
}

template <typename T>
inline void AppendLE(std::string& out, T v) {
  char buf[sizeof(T)];
  // Appends v's bytes in host order: a uint16_t 0x0102 appends 02 then 01 on a little-endian host.
  std::memcpy(buf, &v, sizeof(T));
  out.append(buf, sizeof(T));
}

inline uint32_t LoadBE32(const uint8_t* p) {
  // Big-endian order: bytes 01 02 03 04 give 0x01020304.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline Bytes AsBytes(std::string_view s) {
  // A view over s's bytes: s must outlive the span.
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string_view AsText(Bytes b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace quote
