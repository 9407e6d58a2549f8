// Device identity: the MAC address sent in the auth pack and the IMEI-like
// identifier derived from it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "internal/support/platform.h"

namespace quote::auth {

inline constexpr std::string_view kZeroMACAddress = "00-00-00-00-00-00";
// Used when the host offers no usable interface.
inline constexpr std::string_view kFallbackMACAddress = "3C-9B-D7-E0-6A-18";

// The first usable interface's MAC, normalised; the fallback when there is none
// or the list cannot be read. Never fails; reads the list afresh each call.
std::string detectAuthMACAddress();

// The normalised MAC of the first interface, in the given order, that is up,
// not loopback and has a hardware address; "" when none qualifies.
std::string firstActiveHardwareMAC(std::span<const NetworkInterface> interfaces);

// Twelve hex digits become "AA-BB-CC-DD-EE-FF"; a blank text the zero MAC;
// anything else the trimmed text with ':' as '-' in upper case.
std::string normalizeMACForIMEI(std::string_view mac);

// Upper-case hex MD5 of the normalised MAC followed by thirty '0'.
// MD5 of the MAC text as it stands followed by 30 zeros, in upper-case hex.
std::string IMEIOfMACText(std::string_view mac_text);
std::string ComputeAuthIMEI(std::string_view mac);

}  // namespace quote::auth
