// docs/methods.md is kept in step with the request binders: its parameter
// tables are the binders' field tables, and each example request binds.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/method_reference.h"

namespace quote::tools {
namespace {

// Reads the reference in binary mode so its bytes are compared exactly; a file that cannot be
// opened gives an empty string, which DocsAgreeWithTheBinders reports as missing.
std::string readReference() {
  std::ifstream in(std::string(QUOTE_SOURCE_DIR) + "/docs/methods.md", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Linear search on wire_name, where the first match wins. When no method matches, it records a
// non-fatal failure and returns a static empty MethodParams, so the calling test goes on and fails
// on empty rows instead of reading through a bad reference.
const MethodParams& described(const std::vector<MethodParams>& all, std::string_view name) {
  for (const MethodParams& m : all) {
    if (m.wire_name == name) return m;
  }
  static const MethodParams none;
  ADD_FAILURE() << "no method " << name;
  return none;
}

// Flattens each row to "key: type" in row order, so comparing two vectors checks the member order
// as well as the keys and types.
std::vector<std::string> keysAndTypes(const MethodParams& m) {
  std::vector<std::string> out;
  for (const ParamRow& row : m.rows) out.push_back(row.key + ": " + row.type);
  return out;
}

// checkReference returns one text per disagreement. They are joined one per line so that a single
// failure prints every problem together with the way to regenerate the blocks.
TEST(MethodReference, DocsAgreeWithTheBinders) {
  std::string doc = readReference();
  ASSERT_FALSE(doc.empty()) << "docs/methods.md is missing";
  std::vector<std::string> problems = checkReference(doc);
  std::string listed;
  for (const std::string& p : problems) listed += p + "\n";
  EXPECT_TRUE(problems.empty()) << listed
                                << "(build quote_method_ref and run it with --write docs/methods.md, then fill in "
                                   "the hand-written cells)";
}

// The tables are read through the binders themselves: member order, nested
// records as dotted paths, lists of records, and what each decoder accepts.
TEST(MethodReference, DescribesTheBindersTables) {
  const std::vector<MethodParams> all = describePublicMethods();
  // Pins the number of public methods: adding or removing one must change this count.
  ASSERT_EQ(all.size(), 80u);
  // A nested record is one row of type object, followed by its members as dotted paths in member
  // order.
  EXPECT_EQ(keysAndTypes(described(all, "list_security_k_lines")),
            (std::vector<std::string>{"security: object", "security.code: string", "security.market: string",
                                      "start: integer", "end: integer", "adjust: integer", "period: integer"}));
  // A list of records is written as "array of object", and its members use the "[]." path form.
  EXPECT_EQ(keysAndTypes(described(all, "list_security_futures_relations")),
            (std::vector<std::string>{"securities: array of object", "securities[].code: string",
                                      "securities[].market: string"}));
  EXPECT_EQ(keysAndTypes(described(all, "list_security_ticks")),
            (std::vector<std::string>{"security: object", "security.code: string", "security.market: string",
                                      "window: object", "window.count: integer",
                                      "window.start: string (RFC 3339 date-time)",
                                      "window.end: string (RFC 3339 date-time)"}));
  // The type text also carries what the decoder accepts, here a lower bound of 0 on summary_mode.
  const MethodParams& news = described(all, "list_news_items");
  auto summary =
      std::find_if(news.rows.begin(), news.rows.end(), [](const ParamRow& r) { return r.key == "summary_mode"; });
  ASSERT_NE(summary, news.rows.end());
  EXPECT_EQ(summary->type, "integer (0 or more)");
  // A method without parameters has takes_params false and no rows, while
  // list_security_link_relations has exactly one row, keyed "params".
  EXPECT_FALSE(described(all, "list_market_change_events").takes_params);
  EXPECT_TRUE(described(all, "list_market_change_events").rows.empty());
  ASSERT_EQ(described(all, "list_security_link_relations").rows.size(), 1u);
  EXPECT_EQ(described(all, "list_security_link_relations").rows[0].key, "params");
  for (const MethodParams& m : all) {
    for (const ParamRow& row : m.rows) EXPECT_NE(row.type, "?") << m.wire_name << " " << row.key;
  }
}

TEST(MethodReference, DriftIsReported) {
  const std::string doc = readReference();
  struct Case {
    std::string from, to, problem;
  };
  // Each case changes the first occurrence of from into to in the real reference and expects
  // exactly this problem text among the results. The ASSERT fails when the reference no longer
  // contains from.
  const Case cases[] = {
      {"| `period` | integer |", "| `period` | string |",
       "list_security_k_lines: the params block differs from the binder's tables; run quote_method_ref --write"},
      {"<!-- params: list_security_k_lines -->", "<!-- params: list_security_klines -->",
       "list_security_klines: a params block for a method that is not public"},
      {R"({"method":"list_security_k_lines","params":{"security")",
       R"({"method":"list_security_k_lines","params":{"securities")",
       "list_security_k_lines: the example's params are refused"},
  };
  for (const Case& c : cases) {
    std::string changed = doc;
    size_t at = changed.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    changed.replace(at, c.from.size(), c.to);
    std::vector<std::string> problems = checkReference(changed);
    EXPECT_NE(std::find(problems.begin(), problems.end(), c.problem), problems.end()) << c.problem;
  }
  // Regenerating restores the block and keeps the hand-written cells.
  std::string changed = doc;
  size_t at = changed.find("| `period` | integer |");
  ASSERT_NE(at, std::string::npos);
  // 22 is the length of "| `period` | integer |". updateReference must give back the reference
  // unchanged, so the committed reference has to be in regenerated form.
  changed.replace(at, 22, "| `period` | string |");
  EXPECT_EQ(updateReference(changed), doc);
}

}  // namespace
}  // namespace quote::tools
