// Platform differences, kept in one place: network interface listing (hardware
// addresses come from AF_PACKET on Linux and AF_LINK on macOS) and handing
// consumed buffer pages back to the system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/support/result.h"

namespace quote {

struct NetworkInterface {
  std::string name;
  bool up = false;
  bool loopback = false;
  std::vector<uint8_t> hardware_addr;  // empty when the interface has none
};

// The host's interfaces in the order the operating system lists them.
Result<std::vector<NetworkInterface>> ListNetworkInterfaces();

// Hands the whole memory pages inside [p, p + n) back to the system while the
// buffer stays allocated: their contents are gone (the next write maps fresh
// pages), so only bytes that are never read again may be given. No-op where
// unsupported.
void ReleaseConsumedPages(const void* p, size_t n);

}  // namespace quote
