// Platform differences, kept in one place: network interface listing (hardware
// addresses come from AF_PACKET on Linux and AF_LINK on macOS).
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

}  // namespace quote
