// The account watchlist, watchlist group and block description methods
// through CallAlloc against the stateful fake cloud.
#include <gtest/gtest.h>

#include "internal/cloud/encoding.h"
#include "internal/cloud/storage.h"
#include "support/e2e.h"
#include "support/fake_cloud.h"

namespace quote::testing {
namespace {

// Fixture whose tests issue protocol calls through Call and inspect, via http_, every request
// those calls sent to the fake service. Tests seed state through cloud_ before calling and read it
// back afterwards.
class WatchlistE2ETest : public E2ETest {
 protected:
  // The base setup's own requests are dropped, so every count and every empty-request check in a
  // test covers only that test's calls.
  void SetUp() override {
    E2ETest::SetUp();
    http_.ClearRequests();
  }

  // Keeps the recorded requests whose path starts with "/kind/"; for example, "usercontent"
  // matches "/usercontent/optdata/...". The slash on both sides stops "cloud" from matching
  // "/cloudcookie/" or "/cloudstorage/".
  std::vector<RecordedRequest> RequestsOf(std::string_view kind) const {
    std::vector<RecordedRequest> out;
    for (const auto& r : http_.Requests()) {
      if (r.path.starts_with(std::string("/").append(kind).append("/"))) out.push_back(r);
    }
    return out;
  }

  // Serves replies over the fixture's http_ and keeps its store (watchlist, groups, descriptions,
  // cookies) across the calls of one test.
  FakeCloud cloud_{http_};
};

TEST_F(WatchlistE2ETest, GetUsesTheSeededSessionWithOneCookieRequest) {
  // The list string holds the codes joined by '|', a comma, then the market numbers in the same
  // order; the expected reply shows 17 read as USHA and 33 as USZA, with version 5 passed through.
  cloud_.SetSelfStock("600000|000001,17|33", 5);
  const std::string want = Ok(
      R"({"status_code":0,"status_message":"ok","securities":[{"code":"600000","market":"USHA"},)"
      R"({"code":"000001","market":"USZA"}],"modified_at":"2026-01-02 03:04:05","version":5,"count":2,)"
      R"("source_securities":"600000|000001,17|33"})");
  EXPECT_EQ(Call("get_account_watchlist"), want);
  EXPECT_EQ(Call("get_account_watchlist"), want);
  EXPECT_EQ(cloud_.Logins(), 0);
  // Two calls but a single cookie request: the cookie issued for the seeded session is reused, and
  // no login or cloudauth request is made.
  auto cookie = RequestsOf("cloudcookie");
  ASSERT_EQ(cookie.size(), 1u);
  EXPECT_EQ(cookie[0].path, "/cloudcookie/docookie2.php");
  EXPECT_EQ(cookie[0].query, "sessionid=sess-1&signvalid=2030010203&userid=10001");
  auto queries = RequestsOf("usercontent");
  ASSERT_EQ(queries.size(), 2u);
  // Every query is a GET that carries both the userid header and the cookie the fake issued.
  for (const auto& q : queries) {
    EXPECT_EQ(q.method, "GET");
    EXPECT_EQ(q.path, "/usercontent/optdata/selfstock/open/api/v1/query");
    EXPECT_EQ(q.query, "from=qzvpc_zuno&support_all=0");
    EXPECT_EQ(q.headers.at("userid"), "10001");
    EXPECT_EQ(q.headers.at("cookie"), cloud_.IssuedCookie());
  }
  EXPECT_TRUE(RequestsOf("cloudauth").empty());
}

TEST_F(WatchlistE2ETest, AddThenGetReplaceRemoveClear) {
  // The store starts with 000001 alone, in market 33.
  cloud_.SetSelfStock("000001,33", 5);
  // Markets are accepted as lower-case names or numbers. 000001 is already stored, so it keeps its
  // place and is not duplicated; 600000 is appended, and the version moves from 5 to 6.
  EXPECT_EQ(Call("add_account_watchlist_securities",
                 R"({"securities":[{"code":"600000","market":"usha"},{"code":"000001","market":"33"}]})"),
            Ok(R"({"status_code":0,"status_message":"ok","securities":[{"code":"000001","market":"USZA"},)"
               R"({"code":"600000","market":"USHA"}],"modified_at":"2026-01-02 03:04:05","version":6,"count":2,)"
               R"("source_securities":"000001|600000,33|17"})"));
  // Unlike the query, the modify is a form POST with no userid header. Its selfstock value is the
  // new list string URL-encoded ('|' as %7C, ',' as %2C), sent with the version it replaces (5).
  auto modify = RequestsOf("usercontent").back();
  EXPECT_EQ(modify.method, "POST");
  EXPECT_EQ(modify.path, "/usercontent/optdata/selfstock/open/api/v1/modify");
  EXPECT_EQ(modify.headers.at("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(modify.headers.count("userid"), 0u);
  EXPECT_EQ(modify.body, "from=qzvpc_zuno&num=2&selfstock=000001%7C600000%2C33%7C17&version=5");

  // With add_to_front, an already-listed security is moved to the front rather than added again,
  // so count stays at 2.
  EXPECT_EQ(Call("add_account_watchlist_securities",
                 R"({"securities":[{"code":"600000","market":"USHA"}],"add_to_front":true})"),
            Ok(R"({"status_code":0,"status_message":"ok","securities":[{"code":"600000","market":"USHA"},)"
               R"({"code":"000001","market":"USZA"}],"modified_at":"2026-01-02 03:04:05","version":7,"count":2,)"
               R"("source_securities":"600000|000001,17|33"})"));
  EXPECT_EQ(Call("get_account_watchlist"),
            Ok(R"({"status_code":0,"status_message":"ok","securities":[{"code":"600000","market":"USHA"},)"
               R"({"code":"000001","market":"USZA"}],"modified_at":"2026-01-02 03:04:05","version":7,"count":2,)"
               R"("source_securities":"600000|000001,17|33"})"));

  // Replace sends the caller's version; 7 matches the store, so the list becomes the single
  // security and the version becomes 8.
  EXPECT_EQ(Call("replace_account_watchlist_securities",
                 R"({"version":7,"securities":[{"code":"300750","market":"USZA"}]})"),
            Ok(R"({"status_code":0,"status_message":"ok","securities":[{"code":"300750","market":"USZA"}],)"
               R"("modified_at":"2026-01-02 03:04:05","version":8,"count":1,"source_securities":"300750,33"})"));
  // A stale version is the service's conflict, reported as a failure.
  EXPECT_EQ(Call("replace_account_watchlist_securities", R"({"version":7,"securities":[]})"), QueryFailed());
  // The failed replace left the store as the successful one wrote it.
  EXPECT_EQ(cloud_.SelfStock(), "300750,33");

  // Reseeded at version 9 so the removal steps start from a known list.
  cloud_.SetSelfStock("600000|000001,17|33", 9);
  // A security matches only on both code and market, so 600000 in USZA removes nothing, yet the
  // modify is still sent and the version still rises to 10.
  EXPECT_EQ(Call("remove_account_watchlist_securities", R"({"securities":[{"code":"600000","market":"USZA"}]})"),
            Ok(R"({"status_code":0,"status_message":"ok","securities":[{"code":"600000","market":"USHA"},)"
               R"({"code":"000001","market":"USZA"}],"modified_at":"2026-01-02 03:04:05","version":10,"count":2,)"
               R"("source_securities":"600000|000001,17|33"})"));
  EXPECT_EQ(Call("remove_account_watchlist_securities", R"({"securities":[{"code":"600000","market":"USHA"}]})"),
            Ok(R"({"status_code":0,"status_message":"ok","securities":[{"code":"000001","market":"USZA"}],)"
               R"("modified_at":"2026-01-02 03:04:05","version":11,"count":1,"source_securities":"000001,33"})"));
  // An empty list comes back as securities null, with no count field, and its list string is a
  // lone comma.
  EXPECT_EQ(Call("clear_account_watchlist"),
            Ok(R"({"status_code":0,"status_message":"ok","securities":null,"modified_at":"2026-01-02 03:04:05",)"
               R"("version":12,"source_securities":","})"));
  // Clearing sends num=0 and the lone comma (%2C), against version 11.
  EXPECT_EQ(RequestsOf("usercontent").back().body, "from=qzvpc_zuno&num=0&selfstock=%2C&version=11");
}

TEST_F(WatchlistE2ETest, RefusedRequestsSendNothing) {
  // Each case is refused before any request: an empty or missing list, a blank code or name, an
  // unknown market, a group id of zero or below, a block id of 0, or a code or market containing
  // '|' or ','.
  const std::pair<const char*, const char*> cases[] = {
      {"add_account_watchlist_securities", R"({"securities":[]})"},
      {"remove_account_watchlist_securities", R"({})"},
      {"add_account_watchlist_securities", R"({"securities":[{"code":" ","market":"USHA"}]})"},
      {"replace_account_watchlist_securities", R"({"securities":[{"code":"1","market":"XXXX"}]})"},
      // A code or market holding the list string's separators would be stored
      // as other securities.
      {"add_account_watchlist_securities", R"({"securities":[{"code":"600000|000001,x","market":"USHA"}]})"},
      {"replace_account_watchlist_securities", R"({"securities":[{"code":"600000","market":"17|33"}]})"},
      {"remove_account_watchlist_securities", R"({"securities":[{"code":"600000,","market":"USHA"}]})"},
      {"create_account_watchlist_group", R"({"name":"g","securities":[{"code":"1|2","market":"USHA"}]})"},
      {"add_account_watchlist_group_securities", R"({"group_id":35,"securities":[{"code":"1,2","market":"USHA"}]})"},
      {"replace_account_watchlist_group_securities", R"({"group_id":35,"securities":[{"code":"|","market":"USHA"}]})"},
      {"remove_account_watchlist_group_securities", R"({"group_id":35,"securities":[{"code":"1","market":","}]})"},
      {"create_account_watchlist_group", R"({"name":"  "})"},
      {"rename_account_watchlist_group", R"({"group_id":0,"name":""})"},
      {"add_account_watchlist_group_securities", R"({"group_id":36,"securities":[]})"},
      {"delete_account_watchlist_group", R"({"group_id":-1})"},
      {"list_block_descriptions", R"({"blocks":[]})"},
      {"list_block_descriptions", R"({"blocks":[{"id":0}]})"},
  };
  // The method and params are streamed into a failing check so the message shows which case broke.
  for (const auto& [method, params] : cases) EXPECT_EQ(Call(method, params), QueryFailed()) << method << params;
  // An unrecognized key fails as invalid params rather than as a failed query; the accepted flag
  // is add_to_front.
  EXPECT_EQ(Call("add_account_watchlist_securities", R"({"securities":[],"front":true})"), InvalidParams());
  // Block entries accept id, name and pinyin only, so a code key is invalid params.
  EXPECT_EQ(Call("list_block_descriptions", R"({"blocks":[{"id":1,"code":"x"}]})"), InvalidParams());
  // Holds only because SetUp cleared the log: none of the refused calls above reached the service.
  EXPECT_TRUE(http_.Requests().empty());
}

TEST_F(WatchlistE2ETest, CloudErrorFailsTheCall) {
  // FailNext replaces the next reply from the named service, so each call here meets exactly one
  // error status.
  cloud_.FailNext("usercontent", FakeHTTPReply(500, "boom"));
  EXPECT_EQ(Call("get_account_watchlist"), QueryFailed());
  cloud_.FailNext("cloudstorage", FakeHTTPReply(502, "bad gateway"));
  EXPECT_EQ(Call("get_account_watchlist_groups"), QueryFailed());
}

// A modify reply's list is read as the query's is: one security per code item
// counts toward the reply's records, so a list past the limit fails before it
// is split, whichever method sent it.
TEST_F(WatchlistE2ETest, ModifyReplyListCountsTowardTheReplyLimits) {
  // Builds "a|a|...|a," with the given number of codes and nothing after the comma, so every
  // item's market is empty.
  auto list = [](size_t items) {
    std::string out;
    out.reserve(items * 2 + 1);
    for (size_t i = 0; i < items; ++i) out.append(i == 0 ? "a" : "|a");
    out.push_back(',');
    return out;
  };
  // A modify reply whose current list holds the given number of items; it is served to replace,
  // which sends a modify.
  auto modified = [&](size_t items) {
    return FakeHTTPReply(200, R"({"status_code":0,"status_msg":"ok","data":{"rtime":"r","version":9,"num":1,)"
                              R"("current_selfstock":")" + list(items) + R"(","current_tops":""}})");
  };
  // At kLimit items the reply is accepted; at kLimit + 1 it fails. The list is counted while it is
  // read, before it is split into securities.
  constexpr size_t kLimit = 262'144;
  cloud_.FailNext("usercontent", modified(kLimit));
  const std::string at = Call("replace_account_watchlist_securities", R"({"version":8,"securities":[]})");
  EXPECT_TRUE(at.starts_with(R"({"ok":true,"data":{"status_code":0,"status_message":"ok","securities":[)"))
      << at.substr(0, 200);
  // The last item carries an empty market, since the list has nothing after its comma.
  EXPECT_NE(at.find(R"({"code":"a","market":""}],"modified_at")"), std::string::npos);
  cloud_.FailNext("usercontent", modified(kLimit + 1));
  EXPECT_EQ(Call("replace_account_watchlist_securities", R"({"version":8,"securities":[]})"), QueryFailed());
  // The query reads its list through the same counted reader.
  cloud_.FailNext("usercontent", FakeHTTPReply(200, R"({"status_code":0,"status_msg":"ok","data":{"selfstock":")" +
                                                        list(kLimit + 1) + R"(","version":9}})"));
  EXPECT_EQ(Call("get_account_watchlist"), QueryFailed());
}

// What a missing group store reads as: one group, 35, with no securities, and every version at 0.
constexpr std::string_view kDefaultGroups =
    R"({"version":0,"group_order_version":0,"group_order":[35],)"
    R"("groups":{"35":{"id":35,"name":"板块1","securities":null,"version":0}}})";

TEST_F(WatchlistE2ETest, EmptyStoreReadsAsTheDefaultGroup) {
  // All three ways the fake can present an empty store produce the same default document.
  for (auto mode : {FakeCloud::EmptyStore::kHTTP404, FakeCloud::EmptyStore::kCode404, FakeCloud::EmptyStore::kNone}) {
    cloud_.SetEmptyStore(mode);
    EXPECT_EQ(Call("get_account_watchlist_groups"), Ok(kDefaultGroups));
  }
  // Reading the default writes nothing back to the store.
  EXPECT_TRUE(cloud_.Uploads().empty());
  // The download is a form POST whose body carries the session, expiry, token, application name
  // and store version 0.
  auto download = RequestsOf("cloudstorage").front();
  EXPECT_EQ(download.path, "/cloudstorage/multiStorage");
  EXPECT_EQ(download.headers.at("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(download.body,
            "reqtype=download&userid=10001&storepath=/&sessionid=sess-1&expires=2030-01-02 03:04:05&token=sign&"
            "appname=blockstock&storetype=2&clienttype=zuno_pc&version=0");
}

TEST_F(WatchlistE2ETest, CreateRenameFillAndDeleteAGroup) {
  // The name is trimmed, and market "17" comes back as USHA. The new group takes id 36 and is
  // appended to the order, so the store version and the order version both move to 1.
  EXPECT_EQ(Call("create_account_watchlist_group",
                 R"({"name":" 自选 ","securities":[{"code":"600000","market":"USHA"},{"code":"1","market":"17"}]})"),
            Ok(R"({"version":1,"group_order_version":1,"group_order":[35,36],"groups":{"36":{"id":36,"name":"自选",)"
               R"("securities":[{"code":"600000","market":"USHA"},{"code":"1","market":"USHA"}],"version":1}}})"));
  ASSERT_EQ(cloud_.Uploads().size(), 1u);
  // A rename raises the store version and the group's own version but leaves group_order_version
  // at 1, since the order did not change.
  EXPECT_EQ(Call("rename_account_watchlist_group", R"({"group_id":36,"name":"核心"})"),
            Ok(R"({"version":2,"group_order_version":1,"group_order":[35,36],"groups":{"36":{"id":36,"name":"核心",)"
               R"("securities":[{"code":"600000","market":"USHA"},{"code":"1","market":"USHA"}],"version":2}}})"));
  // 600000 is already in the group and is not added again; 000001 is appended at the end.
  EXPECT_EQ(Call("add_account_watchlist_group_securities",
                 R"({"group_id":36,"securities":[{"code":"600000","market":"USHA"},{"code":"000001","market":"USZA"}]})"),
            Ok(R"({"version":3,"group_order_version":1,"group_order":[35,36],"groups":{"36":{"id":36,"name":"核心",)"
               R"("securities":[{"code":"600000","market":"USHA"},{"code":"1","market":"USHA"},)"
               R"({"code":"000001","market":"USZA"}],"version":3}}})"));
  EXPECT_EQ(Call("remove_account_watchlist_group_securities",
                 R"({"group_id":36,"securities":[{"code":"1","market":"USHA"}]})"),
            Ok(R"({"version":4,"group_order_version":1,"group_order":[35,36],"groups":{"36":{"id":36,"name":"核心",)"
               R"("securities":[{"code":"600000","market":"USHA"},{"code":"000001","market":"USZA"}],"version":4}}})"));
  // A second group takes the next id (37) and bumps the order version. Group 36 keeps its version
  // 4, because only the changed group's version rises.
  EXPECT_EQ(Call("create_account_watchlist_group", R"({"name":"二"})"),
            Ok(R"({"version":5,"group_order_version":2,"group_order":[35,36,37],"groups":{)"
               R"("36":{"id":36,"name":"核心","securities":[{"code":"600000","market":"USHA"},)"
               R"({"code":"000001","market":"USZA"}],"version":4},)"
               R"("37":{"id":37,"name":"二","securities":null,"version":1}}})"));
  // Emptying a group writes securities null and raises that group's version to 5.
  EXPECT_EQ(Call("replace_account_watchlist_group_securities", R"({"group_id":36,"securities":[]})"),
            Ok(R"({"version":6,"group_order_version":2,"group_order":[35,36,37],"groups":{)"
               R"("36":{"id":36,"name":"核心","securities":null,"version":5},)"
               R"("37":{"id":37,"name":"二","securities":null,"version":1}}})"));
  // Deleting removes 36 from both the order and the groups, and bumps both the store and order
  // versions.
  EXPECT_EQ(Call("delete_account_watchlist_group", R"({"group_id":36})"),
            Ok(R"({"version":7,"group_order_version":3,"group_order":[35,37],"groups":{)"
               R"("37":{"id":37,"name":"二","securities":null,"version":1}}})"));
  EXPECT_EQ(Call("get_account_watchlist_groups"),
            Ok(R"({"version":7,"group_order_version":3,"group_order":[35,37],"groups":{)"
               R"("37":{"id":37,"name":"二","securities":null,"version":1}}})"));
  // Unknown groups are refused before any upload.
  const size_t uploads = cloud_.Uploads().size();
  // An unknown group id fails before anything is uploaded, so the upload count stays unchanged.
  EXPECT_EQ(Call("rename_account_watchlist_group", R"({"group_id":99,"name":"x"})"), QueryFailed());
  EXPECT_EQ(cloud_.Uploads().size(), uploads);
}

TEST_F(WatchlistE2ETest, UploadsCarryTheSessionAndVersions) {
  // Seeds group 40 at version 3, with a second name "x", alongside an order string at version 2.
  cloud_.PutGroup(40, "甲", "600000,17", 3, "x");
  cloud_.PutOrder("28", 2);
  ASSERT_EQ(Call("rename_account_watchlist_group", R"({"group_id":40,"name":"乙"})").rfind(R"({"ok":true)", 0), 0u);
  auto uploads = RequestsOf("cloudstorage");
  // Keeps the last cloudstorage request that has multipart parts, i.e. the upload; downloads are
  // form bodies with no parts.
  const RecordedRequest* upload = nullptr;
  for (const auto& r : uploads) {
    if (!r.parts.empty()) upload = &r;
  }
  ASSERT_NE(upload, nullptr);
  EXPECT_EQ(upload->headers.at("content-type").rfind("multipart/form-data; boundary=", 0), 0u);
  std::map<std::string, std::string> fields;
  for (const auto& p : upload->parts) fields[p.name] = p.content;
  // The form's version is the order's version (2), while the entity record below carries the
  // group's own version (3).
  EXPECT_EQ(fields["version"], "2");
  EXPECT_EQ(fields["expires"], "2030-01-02 03:04:05");
  EXPECT_EQ(fields["token"], "sign");
  EXPECT_EQ(fields["compresstype_download"], "none");
  // One entity file (no order file) with the group's version; the second
  // name travels back unchanged.
  std::string want_value = cloud::marshalEntityFileValue({*cloud::base64GBKEncode("乙"), "eA==", "600000,17"});
  // The upload holds one record, keyed by the group's bytes, whose value is the GBK base64 new
  // name, the stored second name and the unchanged list.
  EXPECT_EQ(fields["uploadFile"], cloud::marshalUploadRequest({{std::string("\x08\x28", 2), want_value, 3}}));
}

TEST_F(WatchlistE2ETest, VersionConflictFailsAndLeavesTheStore) {
  cloud_.PutGroup(36, "甲", ",", 1);
  // The fake refuses the next upload with 409; the call fails, and the follow-up read shows the
  // group still named 甲.
  cloud_.RefuseNextUpload(409);
  EXPECT_EQ(Call("rename_account_watchlist_group", R"({"group_id":36,"name":"乙"})"), QueryFailed());
  EXPECT_EQ(Call("get_account_watchlist_groups"),
            Ok(R"({"version":1,"group_order_version":0,"group_order":[36],"groups":{)"
               R"("36":{"id":36,"name":"甲","securities":null,"version":1}}})"));
}

TEST_F(WatchlistE2ETest, StoredChangeWithAFailedReReadReportsTheUpload) {
  cloud_.PutGroup(36, "甲", ",", 1);
  // The first download passes and the next fails with 503, so the rename's upload succeeds but the
  // re-read after it does not.
  cloud_.FailDownloads(1, 503, /*after=*/1);
  // The call still succeeds. The reply is the locally changed group with the versions read before
  // the upload, while the store itself has moved to version 2.
  EXPECT_EQ(Call("rename_account_watchlist_group", R"({"group_id":36,"name":"乙"})"),
            Ok(R"({"version":1,"group_order_version":0,"group_order":[36],"groups":{)"
               R"("36":{"id":36,"name":"乙","securities":null,"version":1}}})"));
  EXPECT_EQ(cloud_.StoreVersion(), 2);
}

TEST_F(WatchlistE2ETest, BlockDescriptions) {
  cloud_.SetDescription(885001, "半导体");
  cloud_.SetDescription(885002, "新能源");
  // Ids are de-duplicated in request order and names are trimmed. Id 3 is still queried but has no
  // description, so it is left out of the answer.
  EXPECT_EQ(Call("list_block_descriptions",
                 R"({"blocks":[{"id":885002,"name":" 新能源 ","pinyin":"xny"},{"id":885001},{"id":885002},{"id":3}]})"),
            Ok(R"([{"block":{"id":885002,"name":"新能源","pinyin":"xny"},"description":"新能源"},)"
               R"({"block":{"id":885001},"description":"半导体"}])"));
  auto q = RequestsOf("dataquery");
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].path, "/dataquery/fetch-data-server/fetch/v1/specific_data");
  EXPECT_EQ(q[0].headers.at("cookie"), cloud_.IssuedCookie());
  // Each id is sent as "48:" followed by the id, with a single snapshot index request.
  EXPECT_EQ(q[0].body,
            R"({"code_selectors":{"include":[{"type":"stock_code","values":["48:885002","48:885001","48:3"]}]},)"
            R"("indexes":[{"index_id":"F10-ind_decription","time_type":"SNAPSHOT","timestamp":"0"}]})");
  // A reply without rows: an empty list, written [].
  EXPECT_EQ(Call("list_block_descriptions", R"({"blocks":[{"id":3}]})"), Ok("[]"));
}

// The request's block goes into every row the reply sends for its id: a long
// name in many rows fails the reply at the text limit instead of building a
// copy per row (a name and a pinyin of 200,000 bytes each in 5,000 rows would
// be 2 GB).
TEST_F(WatchlistE2ETest, BlockDescriptionsCountTheRequestsBlockInEveryRow) {
  // Builds a reply with the given number of rows, all for block 885001, so the request's block is
  // copied into every row.
  auto reply = [](size_t rows) {
    std::string body = R"({"status_code":0,"status_msg":"success","data":{"data":[)";
    for (size_t i = 0; i < rows; ++i) {
      if (i > 0) body.push_back(',');
      body.append(R"({"code":"48:885001","values":[{"idx":0,"value":"d"}]})");
    }
    return FakeHTTPReply(200, body + "]}}");
  };
  // Each row copies 400,000 bytes of name and pinyin.
  const std::string name(200'000, 'n');
  const std::string pinyin(200'000, 'p');
  const std::string params =
      R"({"blocks":[{"id":885001,"name":")" + name + R"(","pinyin":")" + pinyin + R"("}]})";
  // 168 rows would hold 67.2 MB of copies, past the 64 MiB (67.1 MB) of text
  // a reply may make; 167 rows (66.8 MB) stay within it.
  for (const size_t rows : {size_t{168}, size_t{5'000}}) {
    cloud_.FailNext("dataquery", reply(rows));
    const std::string answer = Call("list_block_descriptions", params);
    EXPECT_TRUE(answer == QueryFailed()) << rows << " rows: " << answer.substr(0, 100);
  }
  cloud_.FailNext("dataquery", reply(167));
  const std::string ok = Call("list_block_descriptions", params);
  ASSERT_TRUE(ok.starts_with(R"({"ok":true,"data":[{"block":{"id":885001,"name":"nnn)")) << ok.substr(0, 100);
  size_t rows = 0;
  // Counts the pinyin occurrences to confirm that every one of the 167 rows carries the block.
  for (size_t at = ok.find(pinyin); at != std::string::npos; at = ok.find(pinyin, at + pinyin.size())) ++rows;
  EXPECT_EQ(rows, 167u);
}

TEST_F(WatchlistE2ETest, RejectedCookieIsRetriedOnce) {
  cloud_.SetDescription(885001, "半导体");
  // ExpireCookies(1) rejects one cookie. The call fetches a fresh cookie for the seeded session
  // and repeats the query once, which then succeeds.
  cloud_.ExpireCookies(1);
  EXPECT_EQ(Call("list_block_descriptions", R"({"blocks":[{"id":885001}]})"),
            Ok(R"([{"block":{"id":885001},"description":"半导体"}])"));
  EXPECT_EQ(RequestsOf("dataquery").size(), 2u);
  EXPECT_EQ(cloud_.CookieRequests(), 2);  // the seed gets a new cookie, no login
  EXPECT_EQ(cloud_.Logins(), 0);

  // With two cookies rejected, the single retry is rejected too, so the call fails after two more
  // queries (four in total).
  cloud_.ExpireCookies(2);
  EXPECT_EQ(Call("list_block_descriptions", R"({"blocks":[{"id":885001}]})"), QueryFailed());
  EXPECT_EQ(RequestsOf("dataquery").size(), 4u);
}

}  // namespace
}  // namespace quote::testing
