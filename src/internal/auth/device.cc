/*
 * Derives the device MAC text and an IMEI-like hash from it. detectAuthMACAddress reads the host's
 * interfaces and takes the first usable hardware address through firstActiveHardwareMAC, which
 * formats and normalises it; otherwise it returns the fixed fallback. ComputeAuthIMEI normalises
 * any MAC text and hashes it with MD5.
 */
#include "internal/auth/device.h"

#include <openssl/evp.h>

#include "internal/support/text.h"

namespace quote::auth {

std::string detectAuthMACAddress() {
  auto list = ListNetworkInterfaces();
  if (!list) return std::string(kFallbackMACAddress);
  std::string mac = firstActiveHardwareMAC(*list);
  if (mac.empty()) return std::string(kFallbackMACAddress);
  return mac;
}

std::string firstActiveHardwareMAC(std::span<const NetworkInterface> interfaces) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const NetworkInterface& it : interfaces) {
    // Loopback, down and address-less interfaces are skipped; only the first remaining one is
    // used.
    if (it.loopback || !it.up || it.hardware_addr.empty()) continue;
    std::string text;
    for (uint8_t b : it.hardware_addr) {
      if (!text.empty()) text.push_back(':');
      text.push_back(kHex[b >> 4]);
      text.push_back(kHex[b & 15]);
    }
    // For example, bytes 0a 1b 2c 3d 4e 5f become "0a:1b:2c:3d:4e:5f" and then
    // "0A-1B-2C-3D-4E-5F". An address that is not six bytes long takes the normaliser's other
    // branch.
    return normalizeMACForIMEI(text);
  }
  return {};
}

std::string normalizeMACForIMEI(std::string_view mac) {
  std::string_view trimmed = TrimSpace(mac);
  if (trimmed.empty()) return std::string(kZeroMACAddress);
  std::string digits;
  for (char c : trimmed) {
    // Hex digits are kept and upper-cased; every other character is ignored.
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) {
      digits.push_back(c);
    } else if (c >= 'a' && c <= 'f') {
      digits.push_back(static_cast<char>(c - 'a' + 'A'));
    }
  }
  if (digits.size() == 12) {
    std::string out;
    for (size_t i = 0; i < 12; i += 2) {
      if (i > 0) out.push_back('-');
      out.append(digits, i, 2);
    }
    return out;
  }
  // Without exactly twelve digits, the trimmed text is kept with only colons changed and letters
  // upper-cased.
  std::string out(trimmed);
  for (char& c : out) {
    if (c == ':') c = '-';
  }
  return ToUpperUnicode(out);
}

std::string IMEIOfMACText(std::string_view mac_text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string input(mac_text);
  // Thirty '0' characters are appended before hashing. The 16-byte MD5 digest then gives 32 hex
  // characters.
  input.append(30, '0');
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(input.data(), input.size(), digest, &len, EVP_md5(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

std::string ComputeAuthIMEI(std::string_view mac) { return IMEIOfMACText(normalizeMACForIMEI(mac)); }

}  // namespace quote::auth
