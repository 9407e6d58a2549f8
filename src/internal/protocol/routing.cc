/*
 * Maps a request text to the servers that may carry it and checks it against the current
 * connection. resolveRequestRouteResult reads a text into a protocol, id or method and a tag taken
 * from two sorted constant tables; classifyV2Request and classifyV3Request turn that into a
 * service, allowed address names and address families, which classifyResolvedRequest deduplicates.
 * Address names are compared after normalizeAddrName, and ValidateRequestRouteForAddr fails only
 * when both route and address are known and neither name nor family matches. Default addresses
 * come from a built-in table, searched after a mutex-guarded list of test overrides, and
 * buildTables rechecks the tables at run time.
 */
#include "internal/protocol/routing.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "internal/support/strquote.h"
#include "internal/support/text.h"

#ifndef QUOTE_DEFAULT_HOST
// Host for every default address except realorder; a build may define its own value.
#define QUOTE_DEFAULT_HOST "quote.service.invalid"
#endif
// The real-time order server has an address of its own in deployments.
#ifndef QUOTE_REALORDER_HOST
#define QUOTE_REALORDER_HOST QUOTE_DEFAULT_HOST
#endif

namespace quote::protocol {
namespace {

// Tags of the V2 table; kEmptyTag serves id 307, which classifies like market_ids.
constexpr std::string_view kMarketIDs = "market_ids";
constexpr std::string_view kBlock = "block";
constexpr std::string_view kSearch = "search";
constexpr std::string_view kEmptyTag = "";
constexpr std::string_view kZX = "zx";
constexpr std::string_view kAnalysis = "analysis";
constexpr std::string_view kSorvai = "sorvai";
constexpr std::string_view kRealorder = "realorder";

struct V2Entry {
  uint32_t id;
  std::string_view tag;
};

// Sorted by id for binary search.
constexpr V2Entry kV2RequestServerTags[] = {
    {1, kMarketIDs}, {2, kMarketIDs}, {3, kMarketIDs}, {4, kMarketIDs}, {5, kMarketIDs},
    {6, kBlock}, {7, kBlock}, {8, kSearch}, {9, kSearch}, {10, kMarketIDs}, {11, kMarketIDs},
    {12, kMarketIDs}, {13, kMarketIDs}, {14, kMarketIDs}, {15, kMarketIDs}, {16, kMarketIDs},
    {17, kMarketIDs}, {18, kMarketIDs}, {19, kMarketIDs}, {21, kMarketIDs}, {22, kMarketIDs},
    {30, kMarketIDs}, {31, kMarketIDs}, {50, kMarketIDs}, {60, kMarketIDs}, {101, kBlock},
    {102, kBlock}, {103, kBlock}, {200, kMarketIDs}, {201, kMarketIDs}, {202, kMarketIDs},
    {204, kMarketIDs}, {205, kMarketIDs}, {206, kMarketIDs}, {207, kMarketIDs}, {208, kMarketIDs},
    {209, kMarketIDs}, {210, kMarketIDs}, {211, kMarketIDs}, {212, kMarketIDs}, {213, kMarketIDs},
    {220, kMarketIDs}, {221, kMarketIDs}, {222, kMarketIDs}, {223, kMarketIDs}, {224, kMarketIDs},
    {225, kMarketIDs}, {226, kMarketIDs}, {230, kMarketIDs}, {240, kMarketIDs}, {241, kMarketIDs},
    {242, kMarketIDs}, {243, kMarketIDs}, {260, kMarketIDs}, {261, kMarketIDs}, {262, kMarketIDs},
    {263, kMarketIDs}, {264, kMarketIDs}, {305, kMarketIDs}, {307, kEmptyTag}, {1000, kZX},
    {1001, kZX}, {1002, kZX}, {1003, kZX}, {1004, kZX}, {1005, kZX}, {1006, kZX}, {1007, kZX},
    {1008, kZX}, {1500, kAnalysis}, {1501, kAnalysis}, {1502, kAnalysis}, {1503, kAnalysis},
    {1504, kAnalysis}, {1505, kAnalysis}, {1506, kAnalysis}, {1507, kAnalysis}, {1508, kAnalysis},
    {1509, kAnalysis}, {1510, kAnalysis}, {1600, kSorvai}, {1601, kSorvai}, {1602, kSorvai},
    {1610, kSorvai}, {1650, kMarketIDs}, {1700, kRealorder}, {1701, kRealorder},
    {1702, kRealorder}, {1703, kRealorder}, {1704, kRealorder}, {10001, kMarketIDs},
    {10002, kMarketIDs}, {10003, kMarketIDs}, {10004, kMarketIDs}, {10100, kMarketIDs},
    {10101, kMarketIDs}, {10121, kMarketIDs}, {10122, kMarketIDs}, {10123, kMarketIDs},
    {10124, kMarketIDs}, {10125, kMarketIDs}, {10131, kMarketIDs}, {10200, kMarketIDs},
    {10201, kMarketIDs}, {10202, kMarketIDs}, {10203, kMarketIDs}, {10204, kMarketIDs},
    {10205, kMarketIDs}, {10206, kMarketIDs}, {10207, kMarketIDs}, {10208, kMarketIDs},};

struct V3Entry {
  std::string_view method;
  std::string_view tag;
};

// Sorted by method for binary search.
constexpr V3Entry kV3MethodServerTags[] = {
    {"calcprice", "realorder"},  {"orderkeeper", "otqs"},     {"pushrealorder", "realorder"},
    {"qufundcalc", "supercalc"}, {"qurealorder", "realorder"}, {"qusorvai", "test_sorvai"},
    {"select", "stats"},         {"statscalc", "calc"},       {"statssort", "stats"},
    {"subfundcalc", "supercalc"}, {"subrealorder", "realorder"}, {"udns", "udns"},
    {"wdcs", "wdcs"},
};

// Name, family and port of each built-in address; the empty name is the default quote address.
// buildTables requires the family to equal addrFamilyByName(name), a nonzero port and unique
// names.
constexpr DefaultAddrEntry kDefaultAddrs[] = {
    {"", "quote", 9602},        {"zhu", "quote", 9602},       {"fu", "quote", 9603},
    {"zx", "info", 9604},       {"analysis", "info", 9604},   {"bk", "block", 9605},
    {"search", "block", 9605},  {"sorvai", "block", 9605},    {"supercalc", "supercalc", 8602},
    {"realorder", "realorder", 9601},
};

// Names that normalizeAddrName folds to lower case; any other non-empty name keeps its case.
constexpr std::string_view kCanonicalNames[] = {"zhu",      "fu",       "bk",     "zx",    "supercalc",
                                                "realorder", "analysis", "search", "sorvai"};

// Only the first count members and name_count names are read, so unused slots stay empty views.
struct TipGroup {
  std::array<std::string_view, 15> members;
  size_t count;
  std::array<std::string_view, 2> names;
  size_t name_count;
};

// Tip values that select address names; a tip must equal a member exactly.
constexpr TipGroup kTipGroups[] = {
    {{"16", "32", "144"}, 3, {"", "zhu"}, 2},
    {{"48", "64", "UGF", "80", "88", "96", "128", "176", "216", "232", "56", "160", "104", "120", "112"},
     15,
     {"fu"},
     1},
    {{"zx", "analysis"}, 2, {"zx"}, 1},
    {{"search", "sorvai", "block", "realorder"}, 4, {"bk"}, 1},
};

// Strictly increasing, so a repeated id also fails; the lower_bound in v2RequestServerTag relies
// on this order.
constexpr bool v2TableSorted() {
  for (size_t i = 1; i < std::size(kV2RequestServerTags); ++i) {
    if (kV2RequestServerTags[i - 1].id >= kV2RequestServerTags[i].id) return false;
  }
  return true;
}

// Compares methods byte by byte, in the same order v3MethodServerTag searches.
constexpr bool v3TableSorted() {
  for (size_t i = 1; i < std::size(kV3MethodServerTags); ++i) {
    if (kV3MethodServerTags[i - 1].method >= kV3MethodServerTags[i].method) return false;
  }
  return true;
}

// The table shape is checked at compile time, and buildTables repeats the same checks at run time.
static_assert(std::size(kV2RequestServerTags) == 111 && v2TableSorted());
static_assert(std::size(kV3MethodServerTags) == 13 && v3TableSorted());
static_assert(std::size(kDefaultAddrs) == 10);

// Process-wide test overrides mapping a name to "host:port", where the first match wins; mu guards
// entries.
struct Overrides {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> entries;
};

// Function-local static, built on first use.
Overrides& overrides() {
  static Overrides o;
  return o;
}

// Joins with '/'; with display set, each part goes through DisplayAddrName, so an empty name shows
// as "quote(default)".
std::string join(const std::vector<std::string>& parts, bool display) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += display ? DisplayAddrName(parts[i]) : parts[i];
  }
  return out;
}


// Fills service, addr_names and addr_families from the V2 tag, and a tag not handled here leaves
// them empty. Quote ids may use zhu or fu, except id 230 and an id 202 whose extmod, trimmed and
// lowercased, equals "shopt": "id=202&extmod= SHOPT " goes to fu only.
void classifyV2Request(RouteInfo& r) {
  const auto& req = r.request;
  const std::string_view tag = req.tag;
  if (tag == kMarketIDs || tag == kEmptyTag) {
    r.service = "quote";
    bool fu_only = req.id == 230;
    if (req.id == 202) {
      auto it = req.params.find("extmod");
      fu_only = it != req.params.end() && ToLowerASCII(TrimSpace(it->second)) == "shopt";
    }
    r.addr_names = fu_only ? std::vector<std::string>{"fu"} : std::vector<std::string>{"zhu", "fu"};
    r.addr_families = {"quote"};
  } else if (tag == kBlock || tag == kSearch || tag == kSorvai) {
    r.service = std::string(tag);
    r.addr_names = {"bk", "search", "sorvai"};
    r.addr_families = {"block"};
  } else if (tag == kZX || tag == kAnalysis) {
    r.service = std::string(tag);
    r.addr_names = {"zx", "analysis"};
    r.addr_families = {"info"};
  } else if (tag == kRealorder) {
    r.service = "realorder";
    r.addr_names = {"bk", "search", "sorvai", "realorder"};
    r.addr_families = {"block", "realorder"};
  }
}

// Matches the method trimmed and lowercased, unlike the exact table lookup, so "Select" classifies
// as supercalc. udns and orderkeeper get a service but no names or families, so address validation
// lets them through on any connection.
void classifyV3Request(RouteInfo& r) {
  const std::string m = ToLowerASCII(TrimSpace(r.request.method));
  if (m == "udns") {
    r.service = "udns_v3";
  } else if (m == "orderkeeper") {
    r.service = "otqs_v3";
  } else if (m == "qusorvai") {
    r.service = "sorvai";
    r.addr_names = {"bk", "search", "sorvai"};
    r.addr_families = {"block"};
  } else if (m == "select" || m == "statscalc" || m == "statssort" || m == "qufundcalc" ||
             m == "subfundcalc") {
    r.service = "supercalc";
    r.addr_names = {"supercalc"};
    r.addr_families = {"supercalc"};
  } else if (m == "calcprice" || m == "qurealorder" || m == "subrealorder" || m == "pushrealorder") {
    r.service = "realorder_v3";
    r.addr_names = {"realorder"};
    r.addr_families = {"realorder"};
  }
  // "wdcs" and anything else: no service, no constraint.
}

}  // namespace

std::span<const DefaultAddrEntry> DefaultAddrTable() { return kDefaultAddrs; }

// Searches the overrides under the lock first, then the built-in table, with names matched exactly
// rather than normalized. With no override, "fu" yields QUOTE_DEFAULT_HOST followed by ":9603",
// and an unknown name yields an empty string.
std::string DefaultAddrByName(std::string_view name) {
  {
    Overrides& o = overrides();
    std::lock_guard lock(o.mu);
    for (const auto& [n, addr] : o.entries) {
      if (n == name) return addr;
    }
  }
  for (const auto& e : kDefaultAddrs) {
    if (e.name == name) {
      std::string host = e.name == "realorder" ? QUOTE_REALORDER_HOST : QUOTE_DEFAULT_HOST;
      return host + ":" + std::to_string(e.port);
    }
  }
  return "";
}

// A second call for the same name replaces its address; "::1" with port 9602 is stored as
// "[::1]:9602".
void setAddressOverrideForTesting(std::string_view name, std::string_view host, uint16_t port) {
  // IPv6 literals go in brackets. Appended piece by piece: g++ 12 warns
  // falsely (-Wrestrict) on string concatenation here.
  const bool bracket = host.find(':') != std::string_view::npos && !host.starts_with('[');
  std::string addr;
  if (bracket) addr.push_back('[');
  addr.append(host);
  if (bracket) addr.push_back(']');
  addr.push_back(':');
  addr.append(std::to_string(port));
  Overrides& o = overrides();
  std::lock_guard lock(o.mu);
  for (auto& [n, a] : o.entries) {
    if (n == name) {
      a = std::move(addr);
      return;
    }
  }
  o.entries.emplace_back(std::string(name), std::move(addr));
}

void clearAddressOverridesForTesting() {
  Overrides& o = overrides();
  std::lock_guard lock(o.mu);
  o.entries.clear();
}

// Binary search over the sorted V2 table; id 20 lands on the entry for 21, which does not match,
// so it has no tag.
std::optional<RequestServerTag> v2RequestServerTag(uint32_t id) {
  auto it = std::lower_bound(std::begin(kV2RequestServerTags), std::end(kV2RequestServerTags), id,
                             [](const V2Entry& e, uint32_t v) { return e.id < v; });
  if (it == std::end(kV2RequestServerTags) || it->id != id) return std::nullopt;
  return it->tag;
}

// Exact, case-sensitive match on the method as written.
std::optional<RequestServerTag> v3MethodServerTag(std::string_view method) {
  auto it = std::lower_bound(std::begin(kV3MethodServerTags), std::end(kV3MethodServerTags), method,
                             [](const V3Entry& e, std::string_view v) { return e.method < v; });
  if (it == std::end(kV3MethodServerTags) || it->method != method) return std::nullopt;
  return it->tag;
}

// Run-time self-check of the tables. Every V2 id must classify to a service, and so must every V3
// method except "wdcs". Each default address needs a nonzero port, the family its name implies and
// a name not listed before it.
Status buildTables() {
  if (std::size(kV2RequestServerTags) != 111 || !v2TableSorted()) {
    return Error::New("routing: v2 request id table is malformed");
  }
  if (std::size(kV3MethodServerTags) != 13 || !v3TableSorted()) {
    return Error::New("routing: v3 method table is malformed");
  }
  for (const auto& e : kV2RequestServerTags) {
    RouteInfo r;
    r.request.protocol = "v2";
    r.request.id = e.id;
    r.request.tag = e.tag;
    classifyV2Request(r);
    if (r.service.empty()) return Error::New("routing: v2 id " + std::to_string(e.id) + " has no class");
  }
  for (const auto& e : kV3MethodServerTags) {
    RouteInfo r;
    r.request.protocol = "v3";
    r.request.method = std::string(e.method);
    classifyV3Request(r);
    if (r.service.empty() && e.method != "wdcs") {
      return Error::New("routing: v3 method " + std::string(e.method) + " has no class");
    }
  }
  for (size_t i = 0; i < std::size(kDefaultAddrs); ++i) {
    const auto& e = kDefaultAddrs[i];
    if (e.port == 0 || addrFamilyByName(e.name) != e.family) {
      return Error::New("routing: default address " + QuoteText(e.name) + " is malformed");
    }
    for (size_t j = 0; j < i; ++j) {
      if (kDefaultAddrs[j].name == e.name) {
        return Error::New("routing: default address " + QuoteText(e.name) + " is listed twice");
      }
    }
  }
  return {};
}

// Trims, then returns the lowercase form for canonical or empty names and the trimmed original
// otherwise: " ZHU " gives "zhu", while " Block " gives "Block".
std::string normalizeAddrName(std::string_view name) {
  std::string_view trimmed = TrimSpace(name);
  std::string lower = ToLowerASCII(trimmed);
  if (lower.empty()) return lower;
  for (std::string_view c : kCanonicalNames) {
    if (lower == c) return lower;
  }
  return std::string(trimmed);
}

// An empty name means the default quote address, realorder and supercalc are their own families,
// and an unknown name gives an empty family.
AddrFamily addrFamilyByName(std::string_view name) {
  const std::string n = normalizeAddrName(name);
  if (n.empty() || n == "zhu" || n == "fu") return "quote";
  if (n == "bk" || n == "search" || n == "sorvai") return "block";
  if (n == "zx" || n == "analysis") return "info";
  if (n == "realorder" || n == "supercalc") return n;
  return "";
}

std::string DisplayAddrName(std::string_view name) {
  std::string n = normalizeAddrName(name);
  return n.empty() ? "quote(default)" : n;
}

// known is false exactly when the name maps to no family.
CurrentAddrRoute ResolveCurrentAddrRoute(std::string_view name) {
  CurrentAddrRoute r;
  r.name = normalizeAddrName(name);
  r.family = addrFamilyByName(r.name);
  r.known = !r.family.empty();
  return r;
}

// Keeps the first spelling of each normalized name, in input order: {"zhu", "ZHU", "fu"} gives
// {"zhu", "fu"}.
std::vector<std::string> uniqueStrings(std::vector<std::string> names) {
  if (names.size() <= 1) return names;
  std::vector<std::string> out;
  std::vector<std::string> seen;
  for (auto& n : names) {
    std::string key = normalizeAddrName(n);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(std::move(key));
    out.push_back(std::move(n));
  }
  return out;
}

// key is the decimal id for V2 or the method as written for V3, and any other protocol leaves
// service and constraints empty. Families are deduplicated only when there are several.
RouteInfo classifyResolvedRequest(ResolvedRequestRoute req) {
  RouteInfo r;
  r.request = std::move(req);
  if (r.request.protocol == "v2") {
    r.key = std::to_string(r.request.id);
    classifyV2Request(r);
  } else if (r.request.protocol == "v3") {
    r.key = r.request.method;
    classifyV3Request(r);
  }
  r.addr_names = uniqueStrings(std::move(r.addr_names));
  if (r.addr_families.size() > 1) {
    std::vector<AddrFamily> fams;
    for (auto& f : r.addr_families) {
      if (std::find(fams.begin(), fams.end(), f) == fams.end()) fams.push_back(std::move(f));
    }
    r.addr_families = std::move(fams);
  }
  return r;
}

// nullopt when the text cannot be read as a request.
std::optional<RouteInfo> ResolveRoute(std::string_view text) {
  auto req = resolveRequestRouteResult(text);
  if (!req) return std::nullopt;
  return classifyResolvedRequest(std::move(*req));
}

// A quote route prefers a name only when exactly one is allowed, so with both zhu and fu it
// returns empty. V2 realorder prefers bk and V3 realorder prefers realorder; a service not named
// here falls back to its first allowed name, or empty.
std::string RouteInfo::PreferredAddrName() const {
  if (service == "quote") return addr_names.size() == 1 ? normalizeAddrName(addr_names[0]) : "";
  if (service == "zx") return "zx";
  if (service == "analysis") return "analysis";
  if (service == "block") return "bk";
  if (service == "search") return "search";
  if (service == "sorvai") return "sorvai";
  if (service == "realorder") return "bk";
  if (service == "supercalc") return "supercalc";
  if (service == "realorder_v3") return "realorder";
  return addr_names.empty() ? "" : normalizeAddrName(addr_names[0]);
}

// Names are compared first, normalized on both sides; an empty family never matches by family.
bool RouteInfo::MatchesCurrentAddr(std::string_view name, std::string_view family) const {
  const std::string current = normalizeAddrName(name);
  for (const auto& n : addr_names) {
    if (normalizeAddrName(n) == current) return true;
  }
  if (family.empty()) return false;
  return std::find(addr_families.begin(), addr_families.end(), family) != addr_families.end();
}

// Names are shown in display form; otherwise the families are joined as stored.
std::string RouteInfo::ExpectedAddrDisplay() const {
  if (!addr_names.empty()) return join(addr_names, true);
  return join(addr_families, false);
}

// Passes texts that do not parse, routes with no names or families, and connections whose address
// name is unknown. For example, "id=1502" (analysis) on address bk fails: bk is not among
// zx/analysis and its family, block, is not info, so the error says it should use zx/analysis
// while the current connection uses bk.
Status ValidateRequestRouteForAddr(std::string_view text, std::string_view addrName) {
  auto route = ResolveRoute(text);
  if (!route) return {};
  if (route->addr_names.empty() && route->addr_families.empty()) return {};
  CurrentAddrRoute current = ResolveCurrentAddrRoute(addrName);
  if (!current.known) return {};
  if (route->MatchesCurrentAddr(current.name, current.family)) return {};
  return Error::New("request protocol " + QuoteText(route->key) + " belongs to service " + QuoteText(route->service) +
                    " and should use " + route->ExpectedAddrDisplay() + ", current connection uses " +
                    DisplayAddrName(current.name));
}

// Visits the groups in table order and adds a group's names when any tip equals any member, then
// deduplicates. Tips {"64", "zx"} give {"fu", "zx"}.
std::vector<std::string> AddrNamesForPassportTips(std::span<const std::string> tips) {
  std::vector<std::string> out;
  for (const auto& g : kTipGroups) {
    bool hit = false;
    for (const auto& tip : tips) {
      for (size_t i = 0; i < g.count && !hit; ++i) hit = g.members[i] == tip;
      if (hit) break;
    }
    if (!hit) continue;
    for (size_t i = 0; i < g.name_count; ++i) out.emplace_back(g.names[i]);
  }
  return uniqueStrings(std::move(out));
}

}  // namespace quote::protocol
