// The generic request road: its checks, their order, and what it passes on.
#include "quote/core/road.h"

#include <gtest/gtest.h>

#include "quote/core/option.h"

namespace quote {
namespace {

// Request value whose n is written into the built query text.
struct Req {
  int n = 0;
};

// Each missing piece has its own error, checked in the order client, builder, executor, parser;
// each call supplies everything before the piece it omits.
TEST(QueryRoad, ChecksInOrderAndPassesResultsOn) {
  Context ctx = Context::Background();
  RequestBuilder<Req> build = [](const Req& r) -> Result<std::string> { return "id=" + std::to_string(r.n); };
  int executed = 0;
  QueryExecutor<std::string> exec = [&](Client&, const Context&, std::string_view text) -> Result<std::string> {
    ++executed;
    return std::string(text) + "!";
  };
  ResultParser<Req, std::string, size_t> parse = [](const Req&, std::string& raw) -> Result<size_t> {
    return raw.size();
  };

  auto nil = queryBuiltParsedContext<Req, std::string, size_t>(nullptr, ctx, Req{}, nullptr, exec, parse);
  ASSERT_FALSE(nil);
  EXPECT_EQ(nil.error().message(), "nil Client");

  // WithConnect(false) gives a client that does not need a live connection.
  auto offline = NewClient({option::WithConnect(false)});
  ASSERT_TRUE(offline) << offline.error().message();
  Client* c = offline->get();
  EXPECT_EQ((queryBuiltParsedContext<Req, std::string, size_t>(c, ctx, Req{}, nullptr, nullptr, nullptr))
                .error()
                .message(),
            "nil request builder");
  EXPECT_EQ((queryBuiltParsedContext<Req, std::string, size_t>(c, ctx, Req{}, build, nullptr, nullptr))
                .error()
                .message(),
            "nil query executor");
  EXPECT_EQ((queryBuiltParsedContext<Req, std::string, size_t>(c, ctx, Req{}, build, exec, nullptr)).error().message(),
            "nil result parser");

  // A builder failure is returned as it is, and the executor never runs (executed stays 0).
  RequestBuilder<Req> failing = [](const Req&) -> Result<std::string> { return Error::New("bad request"); };
  auto failed = queryBuiltParsedContext<Req, std::string, size_t>(c, ctx, Req{}, failing, exec, parse);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "bad request");
  EXPECT_EQ(executed, 0);

  // 7 builds "id=7", the executor appends "!", and the parser returns the length, 5.
  auto parsed = queryBuiltParsedContext<Req, std::string, size_t>(c, ctx, Req{7}, build, exec, parse);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, 5u);  // "id=7!"
  // queryBuiltContext has no parser and returns the executor's text directly.
  auto raw = queryBuiltContext<Req, std::string>(c, ctx, Req{42}, build, exec);
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, "id=42!");

  // withClientResult checks the client first, then the function.
  EXPECT_EQ(withClientResult<int>(nullptr, [](Client&) -> Result<int> { return 1; }).error().message(),
            "nil Client");
  EXPECT_EQ(withClientResult<int>(c, nullptr).error().message(), "nil client result function");
  EXPECT_EQ(*withClientResult<int>(c, [](Client&) -> Result<int> { return 3; }), 3);
}

}  // namespace
}  // namespace quote
