// Account permissions: the snapshot parsed from the passport's "sid" entry,
// the permissions known by name, and the permission errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/support/error.h"
#include "internal/support/result.h"

namespace quote {

inline constexpr ErrorId ErrPermission{"quote: account lacks permission"};
// Does not wrap ErrPermission; callers test both.
inline constexpr ErrorId ErrUSRealtimePermission{"quote: account lacks US realtime permission"};

// Permission id -> bit text of '0' and '1'. Never changed after it is built;
// holders replace a snapshot whole. "No snapshot" (a null pointer) differs
// from an empty one.
class PermissionSnapshot {
 public:
  using Map = std::map<int64_t, std::string>;

  PermissionSnapshot() = default;
  explicit PermissionSnapshot(Map bits) : bits_(std::move(bits)) {}

  // Permission id, bit k (from 0): granted when its character is '1'.
  bool Granted(int64_t id, size_t bit) const;
  // Permission 51 bit 0 together with permission 36 bit 0.
  bool hasExtendedLevel2() const { return Granted(51, 0) && Granted(36, 0); }
  const Map& entries() const { return bits_; }

 private:
  Map bits_;
};

// The passport's fields (split at "|", trimmed, split at the first "=", empty
// keys skipped, later keys win).
std::map<std::string, std::string> parsePassportFields(std::string_view passport);

// The trimmed "sid" field; "passport value does not contain sid" when blank.
Result<std::string> extractSIDFromPassport(std::string_view passport);
Result<PermissionSnapshot> parseSIDFromPassport(std::string_view passport);
Result<PermissionSnapshot> parseSID(std::string_view sid);
// "id,bits[,extra...]" entries separated by ";". Any bad entry fails the whole
// text: no partial snapshot.
Result<PermissionSnapshot> parseSIDPermissions(std::string_view sid);
// A decimal integer with an optional sign.
Result<int64_t> parseSIDPermissionID(std::string_view id);

struct AccountPermissions {
  bool loaded = false;
  bool a_stock_level2 = false;
  bool a_stock_extended_level2 = false;
  bool hong_kong_level2 = false;
  bool ai_intraday_top_bottom = false;
  bool magic_wave = false;
  bool main_capital = false;
  bool us_stock_realtime = false;
  bool cme_realtime = false;
  bool cbot_realtime = false;
  bool comex_realtime = false;
  bool nymex_realtime = false;

  bool operator==(const AccountPermissions&) const = default;
};

// All false without a snapshot.
AccountPermissions permissionsFromSnapshot(const PermissionSnapshot* snapshot);

// A refused operation. As an Error (ToError) it always matches ErrPermission
// and also matches its cause (ErrUSRealtimePermission for the US gate).
struct PermissionError {
  std::string feature;
  std::optional<::quote::Error> err;  // none means ErrPermission

  // "<cause>: <feature>", or the cause alone without a feature.
  std::string Message() const;
  ::quote::Error Unwrap() const;
  ::quote::Error ToError() const;
};

// Permission 88 bit 0, else ErrUSRealtimePermission (bare for an empty
// feature, as a PermissionError naming the feature otherwise).
Status requireUSARealtimePermission(const PermissionSnapshot* snapshot, std::string_view feature);

}  // namespace quote
