// Request routing: which server addresses and families may carry a request,
// the check of a request against the connection about to carry it, address
// names and the built-in default address table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/protocol/request_text.h"
#include "internal/support/result.h"

namespace quote::protocol {

// The server family an address name belongs to: "quote", "block", "info",
// "realorder" or "supercalc"; empty for an unknown name.
using AddrFamily = std::string;

// One row of the default address table.
struct DefaultAddrEntry {
  std::string_view name;  // the empty name is the main quote server
  std::string_view family;
  uint16_t port;
};

// The ten rows of the default address table, in table order.
std::span<const DefaultAddrEntry> DefaultAddrTable();

// "host:port" of the default server for an address name matched exactly (the
// name as configured, case kept), or "" when the table has no such name. The
// host is QUOTE_DEFAULT_HOST unless a test override names the entry.
std::string DefaultAddrByName(std::string_view name);

// Test hook, not exported from the shared library: points an address name of
// DefaultAddrByName at host:port (any name, also one outside the table).
void setAddressOverrideForTesting(std::string_view name, std::string_view host, uint16_t port);
void clearAddressOverridesForTesting();

// Checks the built-in routing and address tables once at start-up (sorted,
// unique, counts, families). A failure is fatal to the library.
Status buildTables();

// Tag lookups in the V2 id table (111 ids) and the V3 method table (13 methods,
// matched exactly).
std::optional<RequestServerTag> v2RequestServerTag(uint32_t id);
std::optional<RequestServerTag> v3MethodServerTag(std::string_view method);

struct RouteInfo {
  std::string key;                      // the V2 id in decimal or the V3 method as written
  std::string service;                  // empty when unknown
  std::vector<std::string> addr_names;  // in order of preference
  std::vector<AddrFamily> addr_families;
  ResolvedRequestRoute request;

  // The address name to use; empty means the main connection.
  std::string PreferredAddrName() const;
  bool MatchesCurrentAddr(std::string_view name, std::string_view family) const;
  // Acceptable addresses for messages: names joined by "/", else families.
  std::string ExpectedAddrDisplay() const;
};

// The route of a request text; nullopt when the text cannot be read.
std::optional<RouteInfo> ResolveRoute(std::string_view text);

// Fails when the request belongs on another family's connection. Texts without
// a route, routes that constrain nothing and unknown connection names pass.
Status ValidateRequestRouteForAddr(std::string_view text, std::string_view addrName);

// The name for messages: normalised, "quote(default)" for the empty name.
std::string DisplayAddrName(std::string_view name);

struct CurrentAddrRoute {
  std::string name;
  AddrFamily family;
  bool known = false;
};
CurrentAddrRoute ResolveCurrentAddrRoute(std::string_view name);

// Address names served by a passport server entry with these tips.
std::vector<std::string> AddrNamesForPassportTips(std::span<const std::string> tips);

// Internal steps, exposed for tests.
std::string normalizeAddrName(std::string_view name);
AddrFamily addrFamilyByName(std::string_view name);
std::vector<std::string> uniqueStrings(std::vector<std::string> names);
RouteInfo classifyResolvedRequest(ResolvedRequestRoute req);

}  // namespace quote::protocol
