// Method bodies of the cloud families with a substitute cloud client: checks
// and their messages, conversions both ways, result records.
#include "quote/account/watchlist.h"
#include "quote/account/block_descriptions.h"

#include <gtest/gtest.h>

#include "internal/support/budget.h"
#include "internal/support/json_writer.h"
#include "quote/account/watchlist_groups.h"
#include "sweep/call_meter.h"

namespace quote {
namespace {

// Records the arguments of each call and answers with canned records.
class FakeCloudAPI final : public CloudClientAPI {
 public:
  // Names of the calls received, in order; tests read back() for the latest.
  std::vector<std::string> calls;
  // Securities of the latest call that takes a list; block() sets it empty for calls that take
  // none.
  std::vector<cloud::Security> last;
  std::string last_name;
  // Block id of the latest block call; 0 for create and query, which take no id.
  int64_t last_id = 0;
  int64_t last_version = 0;
  bool last_front = false;
  // Canned replies that every call of the matching kind returns unchanged.
  cloud::BlockSnapshot snapshot;
  cloud::SelfStockModifyResult modify;
  cloud::SelfStockQueryResult query;
  cloud::SpecificDataResponse specific;
  cloud::SpecificDataRequest last_specific;
  std::string last_source;

  Result<cloud::BlockSnapshot> AddSecuritiesToBlock(const Context&, int64_t id,
                                                    const std::vector<cloud::Security>& s) override {
    return block("AddSecuritiesToBlock", id, s);
  }
  Result<cloud::SelfStockModifyResult> AddSelfStock(const Context&, const std::vector<cloud::Security>& s,
                                                    bool front) override {
    calls.push_back("AddSelfStock");
    last = s;
    last_front = front;
    return modify;
  }
  Result<cloud::SelfStockModifyResult> ClearSelfStock(const Context&) override {
    calls.push_back("ClearSelfStock");
    return modify;
  }
  Result<cloud::BlockSnapshot> CreateBlock(const Context&, const std::string& name,
                                           const std::vector<cloud::Security>& s) override {
    last_name = name;
    return block("CreateBlock", 0, s);
  }
  Result<cloud::BlockSnapshot> DeleteBlock(const Context&, int64_t id) override { return block("DeleteBlock", id, {}); }
  Result<cloud::BlockSnapshot> QueryBlocks(const Context&) override { return block("QueryBlocks", 0, {}); }
  Result<cloud::SelfStockQueryResult> QuerySelfStock(const Context&) override {
    calls.push_back("QuerySelfStock");
    return query;
  }
  Result<cloud::SpecificDataResponse> QuerySpecificData(const Context&, const std::string& source,
                                                        const cloud::SpecificDataRequest* req) override {
    calls.push_back("QuerySpecificData");
    last_source = source;
    last_specific = *req;
    return specific;
  }
  Result<cloud::BlockSnapshot> RemoveSecuritiesFromBlock(const Context&, int64_t id,
                                                         const std::vector<cloud::Security>& s) override {
    return block("RemoveSecuritiesFromBlock", id, s);
  }
  Result<cloud::SelfStockModifyResult> RemoveSelfStock(const Context&, const std::vector<cloud::Security>& s) override {
    calls.push_back("RemoveSelfStock");
    last = s;
    return modify;
  }
  Result<cloud::BlockSnapshot> RenameBlock(const Context&, int64_t id, const std::string& name) override {
    last_name = name;
    return block("RenameBlock", id, {});
  }
  Result<cloud::SelfStockModifyResult> ReplaceSelfStock(const Context&, int64_t version,
                                                        const std::vector<cloud::Security>& s) override {
    calls.push_back("ReplaceSelfStock");
    last = s;
    last_version = version;
    return modify;
  }
  Result<cloud::BlockSnapshot> SetBlockSecurities(const Context&, int64_t id,
                                                  const std::vector<cloud::Security>& s) override {
    return block("SetBlockSecurities", id, s);
  }

 private:
  // Shared by all block methods: records name, id and securities, then returns the canned
  // snapshot.
  Result<cloud::BlockSnapshot> block(const char* name, int64_t id, const std::vector<cloud::Security>& s) {
    calls.push_back(name);
    last_id = id;
    last = s;
    return snapshot;
  }
};

// Serializes a result through its Write method, so tests compare whole JSON records.
template <typename T>
std::string json(const T& v) {
  JsonWriter w;
  v.Write(w);
  return w.str();
}

class WatchlistTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeCloudAPI> fake_ = std::make_shared<FakeCloudAPI>();
  // road_ reaches the fake; missing_ carries only an error, so any call that passes its checks
  // fails with "nil cloud client".
  CloudRoad road_{std::shared_ptr<CloudClientAPI>(fake_)};
  CloudRoad missing_{Error::New("nil cloud client")};
  Context ctx_ = Context::Background();
};

TEST_F(WatchlistTest, CloudMarketIDs) {
  // Names match case-insensitively after trimming, and numeric ids accept leading zeros and a '+'
  // sign; each maps to its canonical number.
  const std::pair<const char*, const char*> good[] = {{"usha", "17"}, {" USZA ", "33"}, {"017", "17"},
                                                      {"+33", "33"},  {"URFI", "48"}};
  for (const auto& [in, want] : good) EXPECT_EQ(*cloudMarketID(in), want) << in;
  // Unknown numbers and unknown names give different messages, the name quoted and trimmed.
  EXPECT_EQ(cloudMarketID("999").error().message(), "unknown cloud market id 999");
  EXPECT_EQ(cloudMarketID(" xxxx ").error().message(), "unknown market \"xxxx\"");

  // Each entry is trimmed and a known id or name becomes its market name; unknown values and empty
  // entries pass through unchanged rather than failing.
  EXPECT_EQ(*newSecurities({{" 600000 ", " 17 "}, {"1", "999"}, {"2", "usha"}, {"3", "abcd"}, {"", ""}}),
            (std::vector<Security>{{"600000", "USHA"}, {"1", "999"}, {"2", "USHA"}, {"3", "abcd"}, {"", ""}}));
  // The text before the comma lists codes and the text after it markets, both split on '|'; "a"
  // pairs with "17", so it gets USHA, and "b" is left with an empty market.
  EXPECT_EQ(parseSelfStockString("a|b,17|"), (std::vector<Security>{{"a", "USHA"}, {"b", ""}}));

  // A full code is a four-letter market prefix then the code; blank entries are skipped, and the
  // result holds "id:code" values and upper-cased full codes side by side.
  auto codes = convertCodesToSpecificDataValues({"usha600000", " ", "URFI885001"});
  ASSERT_TRUE(codes);
  EXPECT_EQ(codes->values, (std::vector<std::string>{"17:600000", "48:885001"}));
  EXPECT_EQ(codes->full_codes, (std::vector<std::string>{"USHA600000", "URFI885001"}));
  // A prefix with nothing after it is not a full code.
  EXPECT_EQ(convertCodesToSpecificDataValues({"USHA"}).error().message(), "invalid full security code \"USHA\"");
  EXPECT_EQ(convertCodesToSpecificDataValues({"ZZZZ600000"}).error().message(),
            "unsupported market prefix \"ZZZZ\" in code \"ZZZZ600000\": unknown market \"ZZZZ\"");
  // An empty list converts to empty values without error.
  EXPECT_TRUE(convertCodesToSpecificDataValues({})->values.empty());
  // The reverse trims "id:code" and turns it back into the market name plus code; an empty row
  // code gives an empty full code.
  EXPECT_EQ(*specificDataRowCodeToFullCode(" 17:600000 "), "USHA600000");
  EXPECT_EQ(*specificDataRowCodeToFullCode(""), "");
  EXPECT_EQ(specificDataRowCodeToFullCode("17").error().message(), "invalid specific_data row code \"17\"");
  EXPECT_EQ(specificDataRowCodeToFullCode("x:1").error().message(), "invalid cloud market id \"x\"");
}

TEST_F(WatchlistTest, ChecksComeFirstAndKeepTheirOrder) {
  struct Case {
    std::function<Status(const CloudRoad&)> call;
    std::string want;
  };
  // Reduces any Result to a Status so cases of different result types share one table.
  auto st = [](auto r) -> Status {
    if (!r) return r.error();
    return {};
  };
  // Messages index the offending entry, such as securities[1], and name the field; blocks and
  // group ids are checked the same way.
  const Case cases[] = {
      {[&](const CloudRoad& c) { return st(addAccountWatchlistSecurities(ctx_, {}, c)); }, "securities is required"},
      {[&](const CloudRoad& c) { return st(removeAccountWatchlistSecurities(ctx_, {}, c)); },
       "securities is required"},
      {[&](const CloudRoad& c) {
         // Index 1 is reported because its code is blank after trimming; the first entry is valid.
         return st(addAccountWatchlistSecurities(ctx_, {{{"1", "USHA"}, {" ", "USHA"}}}, c));
       },
       "securities[1].code is required"},
      {[&](const CloudRoad& c) { return st(replaceAccountWatchlistSecurities(ctx_, {0, {{"1", "XXXX"}}}, c)); },
       "securities[0]: unknown market \"XXXX\""},
      // The list string's own separators would change the stored list.
      {[&](const CloudRoad& c) {
         return st(addAccountWatchlistSecurities(ctx_, {{{"600000|000001,x", "USHA"}}}, c));
       },
       "securities[0].code must not contain '|' or ','"},
      {[&](const CloudRoad& c) {
         return st(replaceAccountWatchlistSecurities(ctx_, {0, {{"1", "USHA"}, {"2", "17|33"}}}, c));
       },
       "securities[1].market must not contain '|' or ','"},
      {[&](const CloudRoad& c) { return st(removeAccountWatchlistSecurities(ctx_, {{{"1,", "USHA"}}}, c)); },
       "securities[0].code must not contain '|' or ','"},
      {[&](const CloudRoad& c) { return st(createAccountWatchlistGroup(ctx_, {"g", {{"|1", "USHA"}}}, c)); },
       "securities[0].code must not contain '|' or ','"},
      {[&](const CloudRoad& c) {
         return st(addAccountWatchlistGroupSecurities(ctx_, {5, {{"1", "USHA,"}}}, c));
       },
       "securities[0].market must not contain '|' or ','"},
      {[&](const CloudRoad& c) {
         return st(replaceAccountWatchlistGroupSecurities(ctx_, {5, {{"1", "USHA"}, {"1|2", "USHA"}}}, c));
       },
       "securities[1].code must not contain '|' or ','"},
      {[&](const CloudRoad& c) {
         return st(removeAccountWatchlistGroupSecurities(ctx_, {5, {{"1,2", "USHA"}}}, c));
       },
       "securities[0].code must not contain '|' or ','"},
      {[&](const CloudRoad& c) { return st(renameAccountWatchlistGroup(ctx_, {0, ""}, c)); },
       "group_id must be positive"},
      {[&](const CloudRoad& c) { return st(renameAccountWatchlistGroup(ctx_, {5, "  "}, c)); }, "name is required"},
      {[&](const CloudRoad& c) { return st(createAccountWatchlistGroup(ctx_, {" ", {}}, c)); }, "name is required"},
      {[&](const CloudRoad& c) { return st(deleteAccountWatchlistGroup(ctx_, {-3}, c)); },
       "group_id must be positive"},
      {[&](const CloudRoad& c) { return st(addAccountWatchlistGroupSecurities(ctx_, {5, {}}, c)); },
       "securities is required"},
      {[&](const CloudRoad& c) { return st(removeAccountWatchlistGroupSecurities(ctx_, {0, {}}, c)); },
       "group_id must be positive"},
      {[&](const CloudRoad& c) { return st(listBlockDescriptions(ctx_, {}, c)); }, "blocks is required"},
      {[&](const CloudRoad& c) { return st(listBlockDescriptions(ctx_, {{{1, "", ""}, {-3, "", ""}}}, c)); },
       "blocks[1].id must be positive"},
  };
  for (const Case& c : cases) {
    // The same message with and without a client shows the checks run before the client is looked
    // at.
    EXPECT_EQ(c.call(missing_).error().message(), c.want);
    EXPECT_EQ(c.call(road_).error().message(), c.want);
  }
  // No case reached the fake.
  EXPECT_TRUE(fake_->calls.empty());
  // Clearing has no arguments to check, and an empty replace with version 0 passes its checks, so
  // both reach the missing client.
  EXPECT_EQ(clearAccountWatchlist(ctx_, missing_).error().message(), "nil cloud client");
  EXPECT_EQ(replaceAccountWatchlistSecurities(ctx_, {}, missing_).error().message(), "nil cloud client");
}

TEST_F(WatchlistTest, ArgumentsReachTheCloud) {
  // Unlike add and remove, replace accepts an empty list and forwards the version.
  ASSERT_TRUE(replaceAccountWatchlistSecurities(ctx_, {7, {}}, road_));
  EXPECT_EQ(fake_->calls.back(), "ReplaceSelfStock");
  EXPECT_EQ(fake_->last_version, 7);
  EXPECT_TRUE(fake_->last.empty());
  // Toward the cloud, codes are trimmed and market names become ids, "usha" becoming "17"; the
  // front flag is passed through.
  ASSERT_TRUE(addAccountWatchlistSecurities(ctx_, {{{" 600000 ", "usha"}}, true}, road_));
  EXPECT_EQ(fake_->last, (std::vector<cloud::Security>{{"600000", "17"}}));
  EXPECT_TRUE(fake_->last_front);
  ASSERT_TRUE(createAccountWatchlistGroup(ctx_, {" 自选 ", {}}, road_));
  EXPECT_EQ(fake_->last_name, "自选");
  // Replacing a group's securities maps to SetBlockSecurities with the group id as block id.
  ASSERT_TRUE(replaceAccountWatchlistGroupSecurities(ctx_, {5, {}}, road_));
  EXPECT_EQ(fake_->calls.back(), "SetBlockSecurities");
  EXPECT_EQ(fake_->last_id, 5);
}

TEST_F(WatchlistTest, ResultRecords) {
  fake_->query.status_code = 0;
  fake_->query.status_msg = "ok";
  fake_->query.securities = {{"600000", "17"}};
  // Reply market ids become names on the way back ("17" to "USHA"); with no data record, its
  // fields are left out of the JSON.
  EXPECT_EQ(json(*getAccountWatchlist(ctx_, road_)),
            R"({"status_code":0,"status_message":"ok","securities":[{"code":"600000","market":"USHA"}]})");
  // Once data is present its fields are added, the source lists copied as raw strings.
  fake_->query.data = cloud::SelfStockQueryData{"600000,17", "t", 3, 1, 2, "a", "tops"};
  EXPECT_EQ(json(*getAccountWatchlist(ctx_, road_)),
            R"({"status_code":0,"status_message":"ok","securities":[{"code":"600000","market":"USHA"}],)"
            R"("modified_at":"t","version":3,"count":1,"merge_status":2,"alert":"a","source_securities":"600000,17",)"
            R"("source_pinned_securities":"tops"})");

  // Groups are written under their ids as string keys; an empty securities list is written as null
  // and an empty source_name is left out.
  fake_->snapshot.version = 9;
  fake_->snapshot.blocks[100] = {100, "b", "", {}, 1};
  fake_->snapshot.blocks[36] = {36, "a", "x", {{"1", "33"}}, 2};
  EXPECT_EQ(json(*getAccountWatchlistGroups(ctx_, road_)),
            R"({"version":9,"group_order_version":0,"group_order":null,"groups":{)"
            R"("100":{"id":100,"name":"b","securities":null,"version":1},)"
            R"("36":{"id":36,"name":"a","source_name":"x","securities":[{"code":"1","market":"USZA"}],"version":2}}})");
}

// Every text a result holds counts: the status message, the modify time and
// the source lists taken whole, and the market codes the table puts in place
// of the reply's market ids (the reply's codes count where the cloud client
// reads them, which the substitute skips).
TEST_F(WatchlistTest, ResultTextsCount) {
  // Long texts make the counted bytes easy to tell apart from small overheads.
  const std::string message(3000, 'm');
  fake_->query.status_msg = message;
  fake_->query.securities = {{"600000", "17"}, {"1", "33"}};
  fake_->query.data = cloud::SelfStockQueryData{"600000|1,17|33", std::string(2000, 't'), 3, 2, 0, "a", "tops"};
  fake_->modify.status_msg = message;
  fake_->modify.data.modify_time = std::string(2000, 't');
  fake_->modify.data.current_selfstock = "600000|1,17|33";
  // The lengths of the two security codes, "600000" and "1": they count where the real cloud
  // client reads them, so the fake leaves them out of the budget.
  const uint64_t codes = 6 + 1;
  {
    // A fresh scope per call so each measures only its own texts.
    budget::Scope b(ctx_);
    auto r = getAccountWatchlist(ctx_, road_);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(budget::Current().text + codes, testing::sweep::AnswerTextBytes(json(*r)));
  }
  {
    budget::Scope b(ctx_);
    auto r = clearAccountWatchlist(ctx_, road_);
    ASSERT_TRUE(r) << r.error().message();
    // Here the list is read from its source text: its market ids ("17",
    // "33") count on the way too.
    EXPECT_EQ(budget::Current().text, testing::sweep::AnswerTextBytes(json(*r)) + 2 + 2);
  }
  // A group's name and securities count where the group file is read; the
  // market codes put in place of the ids count here.
  fake_->snapshot.blocks[36] = {36, "a", "", {{"1", "33"}, {"2", "17"}, {"3", "999"}}, 2};
  budget::Scope b(ctx_);
  ASSERT_TRUE(getAccountWatchlistGroups(ctx_, road_));
  // Two ids map to four-letter names, "USZA" and "USHA", counting 4 + 4; "999" has no name, so it
  // stays as it is and adds nothing.
  EXPECT_EQ(budget::Current().text, 4u + 4u);
}

TEST_F(WatchlistTest, BlockDescriptionRows) {
  auto row = [](std::string code, std::vector<cloud::SpecificDataValue> values) {
    return cloud::SpecificDataRow{std::move(code), std::move(values)};
  };
  // Duplicate and unrequested row codes each give a result; a row with values {1,"a"},{0,"b"}
  // yields "b", and a row with none yields an empty description.
  fake_->specific.data.rows = {row("48:885001", {{1, "a"}, {0, "b"}}), row("48:7", {{2, "c"}}), row("48:885001", {})};
  // The two requests for block 885001 send one selector value; the first request's trimmed name
  // and pinyin label every row for that id, and the name "dup" is not used.
  auto got = listBlockDescriptions(ctx_, {{{885001, " 半导体 ", " bdt "}, {885001, "dup", ""}}}, road_);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ(json((*got)[0]), R"({"block":{"id":885001,"name":"半导体","pinyin":"bdt"},"description":"b"})");
  // A row for a block that was not asked about carries only its id.
  EXPECT_EQ(json((*got)[1]), R"({"block":{"id":7},"description":"c"})");
  EXPECT_EQ(json((*got)[2]), R"({"block":{"id":885001,"name":"半导体","pinyin":"bdt"},"description":""})");
  EXPECT_EQ(fake_->last_source, "zuno-block-brief-info");
  ASSERT_TRUE(fake_->last_specific.code_selectors);
  EXPECT_EQ(fake_->last_specific.code_selectors->include[0].values, std::vector<std::string>{"48:885001"});

  // A row must name a block market code with a positive id; a non-block market, a zero or negative
  // id, or a code without ':' fails the whole call.
  const std::pair<std::string, std::string> bad[] = {
      {"17:600000", "block description row has invalid block code \"USHA600000\""},
      {"48:-5", "block description row has invalid block id \"-5\""},
      {"48:0", "block description row has invalid block id \"0\""},
      {"48", "invalid specific_data row code \"48\""},
  };
  for (const auto& [code, want] : bad) {
    fake_->specific.data.rows = {row(code, {})};
    EXPECT_EQ(listBlockDescriptions(ctx_, {{{1, "", ""}}}, road_).error().message(), want);
  }
  // No rows gives an empty list, not an error.
  fake_->specific.data.rows.clear();
  EXPECT_TRUE(listBlockDescriptions(ctx_, {{{1, "", ""}}}, road_)->empty());
}

}  // namespace
}  // namespace quote
