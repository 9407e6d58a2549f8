// The method table checks itself: a binder must name a method row and take
// that row's argument kind, so a misspelt or mistyped binder fails start-up
// instead of leaving a method answering query_failed.
#include <gtest/gtest.h>

#include "capi/methods.h"
#include "quote/series/kline.h"
#include "quote/reference/link_relations.h"
#include "support/e2e.h"
#include "support/kline_fixtures.h"

namespace quote::capi {
namespace {

// The test's own table of wire name, binder name and argument kind, independent of the built-in
// table.
constexpr MethodRow kRows[] = {
    {"list_security_daily_k_lines_with_previous_close", "ListSecurityDailyKLinesWithPreviousClose", ArgKind::kRecord},
    {"list_security_k_lines", "ListSecurityKLines", ArgKind::kRecord},
    {"list_security_link_relations", "ListSecurityLinkRelations", ArgKind::kText},
};

TEST(MethodTableTest, BindersAreCheckedAgainstRows) {
  const BinderRow good[] = {
      Bind<&Client::ListSecurityKLines>("ListSecurityKLines"),
      Bind<&Client::ListSecurityDailyKLinesWithPreviousClose>("ListSecurityDailyKLinesWithPreviousClose"),
      Bind<&Client::ListSecurityLinkRelations>("ListSecurityLinkRelations"),
  };
  // Passing requires a binder for each row, with the same name and argument kind. Cutting the
  // binders to the first two leaves the third row without one.
  EXPECT_TRUE(checkMethodTable(kRows, good));
  EXPECT_EQ(checkMethodTable(kRows, std::span(good).first(2)).error().message(),
            "method table: ListSecurityLinkRelations has no binder");

  struct Case {
    BinderRow binder;
    std::string message;
  };
  // The first case is a misspelt binder name. The second has the right name but claims a record
  // for a text row, reusing good[0]'s bind.
  const Case cases[] = {
      {Bind<&Client::ListSecurityKLines>("ListSecurityKLine"),
       "method table: binder ListSecurityKLine names no method"},
      {{"ListSecurityLinkRelations", ArgKind::kRecord, good[0].bind},
       "method table: binder ListSecurityLinkRelations takes a record, the method takes a text"},
  };
  for (const Case& c : cases) {
    const BinderRow binders[] = {c.binder};
    Status st = checkMethodTable(kRows, binders);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.message);
  }
  // The same binder given twice is refused even though it matches its row.
  const BinderRow twice[] = {good[0], good[0]};
  EXPECT_EQ(checkMethodTable(kRows, twice).error().message(), "method table: binder ListSecurityKLines appears twice");

  // The row's wire name must follow from the method name: ListSecurityKLines gives
  // list_security_k_lines, not list_security_klines. With no binders at all, this naming error is
  // the one reported.
  const MethodRow misnamed[] = {{"list_security_klines", "ListSecurityKLines", ArgKind::kRecord}};
  EXPECT_EQ(checkMethodTable(misnamed, {}).error().message(),
            "method table: ListSecurityKLines does not give list_security_klines");
}

// Each built-in binder's name, turned into snake case, must be among the public method names.
TEST(MethodTableTest, BuiltInTableIsConsistent) {
  EXPECT_TRUE(buildPublicMethods());
  for (const BinderRow& b : methodBinders()) {
    bool found = false;
    for (std::string_view name : publicMethodNames()) found = found || toSnakeCase(b.method_name) == name;
    EXPECT_TRUE(found) << b.method_name;
  }
}

// The shared end-to-end fixture serves a typed-row method through CallAlloc.
class KLineFixtureE2E : public testing::E2ETest {};

// The fake answers the request whose text carries id=210 with two one-bar pages. An empty code
// fails as query_failed, and an unknown key fails as invalid params.
TEST_F(KLineFixtureE2E, AnswersByRequestId) {
  std::vector<testing::KLineBar> bars = testing::SyntheticKLineBars(2);
  quote_.AnswerRequest("id=210", testing::FakeStep::Reply(testing::KLineReplyBody({{bars[0]}, {bars[1]}})));
  std::string got = Call("list_security_k_lines", R"({"security":{"code":"600000","market":"USHA"},"period":16384})");
  EXPECT_EQ(got.rfind(R"({"ok":true,"data":[{"time":1700000000,)", 0), 0u) << got;
  EXPECT_EQ(Call("list_security_k_lines", R"({"security":{"code":"","market":"USHA"}})"), QueryFailed());
  EXPECT_EQ(Call("list_security_k_lines", R"({"security":{"code":"600000","market":"USHA"},"extra":1})"),
            InvalidParams());
}

}  // namespace
}  // namespace quote::capi
