/*
 * Supplies the auth verify URL and the QR-code base URLs. Each is a compile-time default that a
 * test override can replace. The override lives in one mutex-guarded state, and each getter copies
 * the chosen value under that lock. A concurrent SetServiceURLOverrideForTesting is therefore seen
 * whole or not at all.
 */
#include "internal/auth/endpoints.h"

#include <mutex>
#include <string_view>

#ifndef QUOTE_AUTH_BASE_URL
#define QUOTE_AUTH_BASE_URL "http://auth.service.invalid"
#endif
#ifndef QUOTE_QR_BASE_URL
#define QUOTE_QR_BASE_URL "https://qr.service.invalid"
#endif
// The QR code's mobile landing page (plain HTTP on the deployment's mobile host).
#ifndef QUOTE_QR_SCAN_BASE_URL
#define QUOTE_QR_SCAN_BASE_URL "http://m.qr.service.invalid/"
#endif

namespace quote::auth {
namespace {

struct State {
  std::mutex mu;
  ServiceURLOverride override;
};

State& state() {
  static State* s = new State();  // never destroyed: safe to use during exit
  return *s;
}

// The field is a pointer-to-member, so one function serves all three URLs; an unset optional
// selects the built-in value.
std::string pick(std::optional<std::string> ServiceURLOverride::*field, std::string_view builtin) {
  State& s = state();
  std::lock_guard lock(s.mu);
  const auto& value = s.override.*field;
  return value ? *value : std::string(builtin);
}

std::string trimTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string DefaultVerifyURL() {
  return trimTrailingSlashes(pick(&ServiceURLOverride::auth_base_url, QUOTE_AUTH_BASE_URL)) + "/verify2";
}

std::string DefaultQRCodeBaseURL() { return pick(&ServiceURLOverride::qr_base_url, QUOTE_QR_BASE_URL); }

std::string DefaultQRCodeScanURLBase() {
  return pick(&ServiceURLOverride::qr_scan_url_base, QUOTE_QR_SCAN_BASE_URL);
}

// Replaces all three fields at once; an empty optional brings its default back.
void SetServiceURLOverrideForTesting(const ServiceURLOverride& override) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.override = override;
}

}  // namespace quote::auth
