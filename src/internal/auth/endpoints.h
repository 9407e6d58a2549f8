// Base URLs of the authentication and QR-code login services. The built-in
// values come from the build (placeholders unless a deployment sets them);
// tests point them at loopback peers through the override below, which is
// internal to the static library and not exported.
#pragma once

#include <optional>
#include <string>

namespace quote::auth {

// Verify endpoint of the HTTP login: the auth base URL + "/verify2".
std::string DefaultVerifyURL();
// Passport web service of the QR-code login (no path).
std::string DefaultQRCodeBaseURL();
// Mobile web page the QR code points at (path "/").
std::string DefaultQRCodeScanURLBase();

struct ServiceURLOverride {
  std::optional<std::string> auth_base_url;
  std::optional<std::string> qr_base_url;
  std::optional<std::string> qr_scan_url_base;
};
// Replaces the built-in base URLs (fields left empty keep theirs); an empty
// override restores them. Safe to call from any thread.
void SetServiceURLOverrideForTesting(const ServiceURLOverride& override);

}  // namespace quote::auth
