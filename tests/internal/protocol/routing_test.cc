/*
 * Checks request routing: resolving a request text to a protocol key, service and address names,
 * validating a request against the connection's address name, normalising address names, mapping
 * passport tips to address names, and the default address table with its test overrides. The
 * fixture builds the lookup tables once for the whole suite, and every lookup below depends on
 * them.
 */
#include "internal/protocol/routing.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quote::protocol {
namespace {

using Names = std::vector<std::string>;

class Routing : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, so the tables exist for every case.
  static void SetUpTestSuite() { ASSERT_TRUE(buildTables()); }
};

// The key is the id value or the method name. extmod SHOPT, trimmed and matched
// case-insensitively, narrows 202 to fu, while shopt2 does not. PreferredAddrName is empty for 210
// and 307, and method=wdcs still resolves with an empty service and no addresses.
TEST_F(Routing, ClassifiesRequests) {
  struct Case {
    std::string text;
    std::string key, service;
    Names names, families;
    std::string preferred;
  };
  const Case cases[] = {
      {"id=210&code=1", "210", "quote", {"zhu", "fu"}, {"quote"}, ""},
      {"id=307", "307", "quote", {"zhu", "fu"}, {"quote"}, ""},
      {"id=230", "230", "quote", {"fu"}, {"quote"}, "fu"},
      {"id=202&extmod= SHOPT ", "202", "quote", {"fu"}, {"quote"}, "fu"},
      {"id=202&extmod=shOpt", "202", "quote", {"fu"}, {"quote"}, "fu"},
      {"id=202&extmod=shopt2", "202", "quote", {"zhu", "fu"}, {"quote"}, ""},
      {"id=202", "202", "quote", {"zhu", "fu"}, {"quote"}, ""},
      {"id=6", "6", "block", {"bk", "search", "sorvai"}, {"block"}, "bk"},
      {"id=8", "8", "search", {"bk", "search", "sorvai"}, {"block"}, "search"},
      {"id=1610", "1610", "sorvai", {"bk", "search", "sorvai"}, {"block"}, "sorvai"},
      {"id=1001", "1001", "zx", {"zx", "analysis"}, {"info"}, "zx"},
      {"id=1510", "1510", "analysis", {"zx", "analysis"}, {"info"}, "analysis"},
      {"id=1700", "1700", "realorder", {"bk", "search", "sorvai", "realorder"}, {"block", "realorder"}, "bk"},
      {"method=qusorvai", "qusorvai", "sorvai", {"bk", "search", "sorvai"}, {"block"}, "sorvai"},
      {"method=select\nx=1", "select", "supercalc", {"supercalc"}, {"supercalc"}, "supercalc"},
      {"method=subfundcalc", "subfundcalc", "supercalc", {"supercalc"}, {"supercalc"}, "supercalc"},
      {"method=calcprice", "calcprice", "realorder_v3", {"realorder"}, {"realorder"}, "realorder"},
      {"method=pushrealorder", "pushrealorder", "realorder_v3", {"realorder"}, {"realorder"}, "realorder"},
      {"method=udns", "udns", "udns_v3", {}, {}, ""},
      {"method=orderkeeper", "orderkeeper", "otqs_v3", {}, {}, ""},
      {"method=wdcs", "wdcs", "", {}, {}, ""},
  };
  for (const auto& c : cases) {
    auto r = ResolveRoute(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->key, c.key) << c.text;
    EXPECT_EQ(r->service, c.service) << c.text;
    EXPECT_EQ(r->addr_names, c.names) << c.text;
    EXPECT_EQ(r->addr_families, c.families) << c.text;
    EXPECT_EQ(r->PreferredAddrName(), c.preferred) << c.text;
  }
}

// Unknown ids, upper-case keys and non-numeric ids give no route, and a text with no route passes
// validation, here against zx.
TEST_F(Routing, UnreadableTextsHaveNoRoute) {
  for (const char* t : {"id=999", "ID=210", "method=Select", "id=x", "hello"}) {
    EXPECT_FALSE(ResolveRoute(t)) << t;
    EXPECT_TRUE(ValidateRequestRouteForAddr(t, "zx")) << t;
  }
}

// Addresses are compared after trimming and lower-casing, and a family match is enough (230 on
// zhu, 1700 on search). Unknown names such as Zhu1 or a host:port are accepted, and an empty
// address counts as the default quote connection.
TEST_F(Routing, ValidatesAgainstConnection) {
  struct Case {
    std::string text, addr;
    bool ok;
  };
  const Case cases[] = {
      {"id=210", "", true},           {"id=210", "fu", true},        {"id=210", " ZHU ", true},
      {"id=230", "zhu", true},        {"id=230", "bk", false},       {"id=1001", "analysis", true},
      {"id=1700", "realorder", true}, {"id=1700", "search", true},   {"id=1700", "zx", false},
      {"method=wdcs", "zx", true},    {"method=udns", "", true},     {"method=calcprice", "bk", false},
      {"method=select", "supercalc", true}, {"id=1001", "Zhu1", true}, {"id=1001", "127.0.0.1:9", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidateRequestRouteForAddr(c.text, c.addr).has_value(), c.ok) << c.text << " on " << c.addr;
  }
  // Rejection messages name the key, the service, the expected addresses joined by '/', and the
  // current address as displayed.
  auto err = ValidateRequestRouteForAddr("id=1001", "");
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(),
            "request protocol \"1001\" belongs to service \"zx\" and should use zx/analysis, "
            "current connection uses quote(default)");
  auto calc = ValidateRequestRouteForAddr("method=calcprice", "bk");
  ASSERT_FALSE(calc);
  EXPECT_EQ(calc.error().message(),
            "request protocol \"calcprice\" belongs to service \"realorder_v3\" and should use realorder, "
            "current connection uses bk");
  auto zhu = ValidateRequestRouteForAddr("id=210", "zx");
  ASSERT_FALSE(zhu);
  EXPECT_EQ(zhu.error().message(),
            "request protocol \"210\" belongs to service \"quote\" and should use zhu/fu, "
            "current connection uses zx");
}

// An empty family matches nothing by family alone. Names are compared after trimming and
// lower-casing, so "  " matches the empty entry. Once addr_names is set, the display lists the
// names, with the empty one shown as quote(default).
TEST_F(Routing, MatchesAndDisplay) {
  RouteInfo r;
  r.addr_families = {"quote"};
  EXPECT_FALSE(r.MatchesCurrentAddr("x", ""));
  EXPECT_TRUE(r.MatchesCurrentAddr("x", "quote"));
  EXPECT_EQ(r.ExpectedAddrDisplay(), "quote");
  r.addr_names = {"", "Fu "};
  EXPECT_TRUE(r.MatchesCurrentAddr("  ", ""));
  EXPECT_TRUE(r.MatchesCurrentAddr("FU", ""));
  EXPECT_EQ(r.ExpectedAddrDisplay(), "quote(default)/fu");
  EXPECT_EQ(RouteInfo{}.ExpectedAddrDisplay(), "");

  RouteInfo other;
  other.service = "udns_v3";
  EXPECT_EQ(other.PreferredAddrName(), "");
  // The name is normalised: " BK " gives bk.
  other.addr_names = {" BK "};
  EXPECT_EQ(other.PreferredAddrName(), "bk");
}

// Known names are trimmed, lower-cased and mapped to a family. Unknown ones are only trimmed, keep
// their case, get no family and display as given.
TEST_F(Routing, AddressNames) {
  struct Case {
    std::string in, norm, family, display;
    bool known;
  };
  const Case cases[] = {
      {"", "", "quote", "quote(default)", true},
      {" \t", "", "quote", "quote(default)", true},
      {" ZHU ", "zhu", "quote", "zhu", true},
      {"Fu", "fu", "quote", "fu", true},
      {"SEARCH", "search", "block", "search", true},
      {"Analysis", "analysis", "info", "analysis", true},
      {"supercalc", "supercalc", "supercalc", "supercalc", true},
      {"RealOrder", "realorder", "realorder", "realorder", true},
      {" Zhu1 ", "Zhu1", "", "Zhu1", false},
      {"127.0.0.1:9602", "127.0.0.1:9602", "", "127.0.0.1:9602", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeAddrName(c.in), c.norm) << c.in;
    EXPECT_EQ(addrFamilyByName(c.in), c.family) << c.in;
    EXPECT_EQ(DisplayAddrName(c.in), c.display) << c.in;
    auto cur = ResolveCurrentAddrRoute(c.in);
    EXPECT_EQ(cur.name, c.norm);
    EXPECT_EQ(cur.family, c.family);
    EXPECT_EQ(cur.known, c.known);
  }
  // Entries equal to an earlier one after trimming and lower-casing are dropped, and the first
  // spelling is kept; a lone entry is returned untouched.
  EXPECT_EQ(uniqueStrings({" Zhu"}), Names{" Zhu"});
  EXPECT_EQ(uniqueStrings({"Zhu", "zhu ", "fu", "", " "}), (Names{"Zhu", "fu", ""}));
}

// Tips match case-insensitively but are not trimmed, so " 16" gives nothing. Results are
// deduplicated and come out in a fixed order rather than tip order, so block's bk ends up last.
TEST_F(Routing, PassportTips) {
  struct Case {
    Names tips, names;
  };
  const Case cases[] = {
      {{"16", "UGF"}, {"", "zhu", "fu"}},
      {{"ugf"}, {}},
      {{"144"}, {"", "zhu"}},
      {{"analysis", "realorder", "zx"}, {"zx", "bk"}},
      {{" 16"}, {}},
      {{}, {}},
      {{"block", "32", "112"}, {"", "zhu", "fu", "bk"}},
  };
  for (const auto& c : cases) EXPECT_EQ(AddrNamesForPassportTips(c.tips), c.names);
}

// There are ten entries. For realorder only the port is checked, and each entry's family agrees
// with addrFamilyByName.
TEST_F(Routing, DefaultAddressTable) {
  ASSERT_EQ(DefaultAddrTable().size(), 10u);
  const std::string host = QUOTE_DEFAULT_HOST;
  struct Case {
    std::string name;
    std::string port;
  };
  const Case cases[] = {{"", "9602"},        {"zhu", "9602"},    {"fu", "9603"},      {"zx", "9604"},
                        {"analysis", "9604"}, {"bk", "9605"},     {"search", "9605"},  {"sorvai", "9605"},
                        {"supercalc", "8602"}};
  for (const auto& c : cases) EXPECT_EQ(DefaultAddrByName(c.name), host + ":" + c.port) << c.name;
  EXPECT_TRUE(DefaultAddrByName("realorder").ends_with(":9601"));
  // Exact lookup: case and spaces are not normalised here.
  EXPECT_EQ(DefaultAddrByName("ZHU"), "");
  EXPECT_EQ(DefaultAddrByName(" zhu"), "");
  EXPECT_EQ(DefaultAddrByName("nope"), "");
  for (const auto& e : DefaultAddrTable()) EXPECT_EQ(addrFamilyByName(e.name), e.family);
}

TEST_F(Routing, AddressOverrideForTests) {
  // A later override for the same name replaces the earlier one, IPv6 hosts are bracketed, and
  // clearing restores the defaults and drops names the table lacks.
  setAddressOverrideForTesting("fu", "127.0.0.1", 4000);
  setAddressOverrideForTesting("custom", "::1", 4001);
  setAddressOverrideForTesting("fu", "127.0.0.2", 4002);
  EXPECT_EQ(DefaultAddrByName("fu"), "127.0.0.2:4002");
  EXPECT_EQ(DefaultAddrByName("custom"), "[::1]:4001");
  clearAddressOverridesForTesting();
  EXPECT_EQ(DefaultAddrByName("fu"), std::string(QUOTE_DEFAULT_HOST) + ":9603");
  EXPECT_EQ(DefaultAddrByName("custom"), "");
}

// 111 fixes how many v2 ids from 0 to 20000 carry a server tag, and 10208/10209 pin an edge of one
// range. v3 method lookup is case-sensitive.
TEST_F(Routing, TableLookups) {
  int count = 0;
  for (uint32_t id = 0; id <= 20000; ++id) count += v2RequestServerTag(id).has_value();
  EXPECT_EQ(count, 111);
  EXPECT_EQ(v2RequestServerTag(1650), "market_ids");
  EXPECT_EQ(v2RequestServerTag(10208), "market_ids");
  EXPECT_FALSE(v2RequestServerTag(10209));
  EXPECT_FALSE(v2RequestServerTag(203));
  EXPECT_EQ(v3MethodServerTag("qusorvai"), "test_sorvai");
  EXPECT_EQ(v3MethodServerTag("statscalc"), "calc");
  EXPECT_FALSE(v3MethodServerTag("UDNS"));
}

}  // namespace
}  // namespace quote::protocol
