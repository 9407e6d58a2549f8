// Large replies: typed rows streamed into the response page by page, the
// result blocks kept between calls, and the record lists of large results
// reused by the next result.
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/support/json_out.h"
#include "internal/support/kept_arena.h"
#include "internal/support/kept_bytes.h"
#include "internal/support/kept_vectors.h"
#include "internal/support/result_blocks.h"
#include "quote/core/transport.h"
#include "quote/news/news_flash.h"
#include "quote/reference/security_names.h"
#include "quote_c.h"
#include "support/e2e.h"
#include "quote/series/kline.h"
#include "support/fake_news.h"
#include "support/fake_reference.h"
#include "support/kline_fixtures.h"
#include "support/rows_fixtures.h"

namespace quote::capi {
namespace {

using testing::FakeStep;
using testing::KLineBar;

constexpr const char* kKLineParams = R"({"security":{"code":"600000","market":"USHA"},"period":16384})";

class StreamedRowsE2E : public testing::E2ETest {};

TEST_F(StreamedRowsE2E, PagesJoinIntoOneArrayOrNull) {
  std::vector<KLineBar> bars = testing::SyntheticKLineBars(3);
  // Empty pages between and around the rows leave no trace in the array.
  quote_.Enqueue(FakeStep::Reply(testing::KLineReplyBody({{}, {bars[0], bars[1]}, {}, {bars[2]}, {}})));
  std::string got = Call("list_security_k_lines", kKLineParams);
  ASSERT_EQ(got.rfind(R"({"ok":true,"data":[{"time":1700000000,)", 0), 0u) << got;
  EXPECT_EQ(got.find("},{\"time\":1700000060,"), got.find('}') ) << got;
  EXPECT_TRUE(got.ends_with("}]}")) << got;

  quote_.Enqueue(FakeStep::Reply(testing::KLineReplyBody({{}, {}})));
  EXPECT_EQ(Call("list_security_k_lines", kKLineParams), Ok("null"));
}

// The streamed text is the text of the decoded list, whatever the page form:
// row-major pages longer than a slice, byte-planar pages, snappy-wrapped ones;
// pages large enough that a reply read into new memory gives their pages back
// as they are written, and the same again into the reused packet.
TEST_F(StreamedRowsE2E, SameTextAsTheDecodedList) {
  std::vector<KLineBar> bars = testing::SyntheticKLineBars(10000);
  for (auto mode : {testing::HxRows::kPlain, testing::HxRows::kUnzip3}) {
    for (bool snappy : {false, true}) {
      const std::string body = testing::KLineReplyBody(
          {std::vector<KLineBar>(bars.begin(), bars.begin() + 1), std::vector<KLineBar>(bars.begin() + 1, bars.end())},
          mode, snappy);
      auto rows = listSecurityKLines(Context::Background(), {{"600000", "USHA"}, 0, 0, 0, PeriodDay},
                                     testing::RowsFromReply<KLine>({body}));
      ASSERT_TRUE(rows) << rows.error().message();
      JsonWriter w;
      WriteRows(w, *rows);
      releasePooledPackets();
      for (int call = 0; call < 2; ++call) {
        quote_.Enqueue(FakeStep::Reply(body));
        EXPECT_EQ(Call("list_security_k_lines", kKLineParams), Ok(w.view())) << static_cast<int>(mode) << snappy;
      }
    }
  }
}

TEST_F(StreamedRowsE2E, LaterBadPageFailsTheWholeCall) {
  std::vector<KLineBar> bars = testing::SyntheticKLineBars(4);
  testing::HxPageSpec bad = testing::KLinePage({bars[2], bars[3]});
  bad.fields[1].id = 70;  // a new layout without the open price
  quote_.Enqueue(FakeStep::Reply(testing::EncodeReplyBody(
      testing::ReplyHead{}, {testing::EncodeHxPageItem(testing::KLinePage({bars[0], bars[1]})),
                             testing::EncodeHxPageItem(bad)})));
  EXPECT_EQ(Call("list_security_k_lines", kKLineParams), QueryFailed());

  // The next call starts clean.
  quote_.Enqueue(FakeStep::Reply(testing::KLineReplyBody({{bars[0]}})));
  std::string got = Call("list_security_k_lines", kKLineParams);
  EXPECT_EQ(got.rfind(R"({"ok":true,"data":[{"time":1700000000,)", 0), 0u) << got;
}

TEST_F(StreamedRowsE2E, ReplyRowLimitHoldsAcrossPages) {
  // 262,145 rows in two pages: one more than a reply may hold.
  std::vector<KLineBar> bars = testing::SyntheticKLineBars(131073);
  quote_.Enqueue(FakeStep::Reply(testing::KLineReplyBody({bars, bars})));
  EXPECT_EQ(Call("list_security_k_lines", kKLineParams), QueryFailed());
}

class ResultBlocksE2E : public testing::E2ETest {
 protected:
  void TearDown() override {
    resultblocks::Release();
    E2ETest::TearDown();
  }
};

TEST_F(ResultBlocksE2E, LargeResultBlockIsKeptUntilClose) {
  resultblocks::Release();
  // About 2 MB of JSON.
  std::vector<KLineBar> bars = testing::SyntheticKLineBars(20000);
  quote_.Enqueue(FakeStep::Reply(testing::KLineReplyBody({bars})));
  quote_.Enqueue(FakeStep::Reply(testing::KLineReplyBody({bars})));
  const std::string req = std::string(R"({"method":"list_security_k_lines","params":)") + kKLineParams + "}";

  char* first = CallAlloc(req.c_str());
  ASSERT_EQ(std::strncmp(first, R"({"ok":true,"data":[)", 19), 0) << first;
  const std::string text(first);
  EXPECT_EQ(resultblocks::KeptBytes(), 0u);
  FreeResult(first);
  const size_t kept = resultblocks::KeptBytes();
  EXPECT_GE(kept, text.size());

  // The next large reply is written into the kept block: same text.
  char* second = CallAlloc(req.c_str());
  EXPECT_EQ(resultblocks::KeptBytes(), 0u);
  EXPECT_EQ(text, second);
  FreeResult(second);
  EXPECT_EQ(resultblocks::KeptBytes(), kept);

  // A short answer written into a kept block is copied out; the block stays.
  char* small = CallAlloc(R"({"method":"list_security_k_lines","params":{"security":{"code":"","market":"USHA"}}})");
  EXPECT_EQ(std::string(small), QueryFailed());
  EXPECT_EQ(resultblocks::KeptBytes(), kept);
  FreeResult(small);
  EXPECT_EQ(resultblocks::KeptBytes(), kept);

  char* closed = CallAlloc(R"({"method":"_close"})");
  FreeResult(closed);
  EXPECT_EQ(resultblocks::KeptBytes(), 0u);
}

TEST(ResultBlocksTest, BoundedInCountAndBytes) {
  resultblocks::Release();
  // Small blocks go straight back to malloc.
  resultblocks::Give(static_cast<char*>(std::malloc(1000)));
  EXPECT_EQ(resultblocks::KeptBytes(), 0u);
  for (size_t i = 0; i < resultblocks::kMaxKeptBlocks + 2; ++i) {
    resultblocks::Give(static_cast<char*>(std::malloc(resultblocks::kMinKeptBytes)));
  }
  EXPECT_LE(resultblocks::KeptBytes(), resultblocks::kMaxKeptBlocks * (resultblocks::kMinKeptBytes + 4096));
  EXPECT_GE(resultblocks::KeptBytes(), resultblocks::kMaxKeptBlocks * resultblocks::kMinKeptBytes);
  resultblocks::Give(static_cast<char*>(std::malloc(resultblocks::kMaxKeptBytes)));  // no room left
  EXPECT_LE(resultblocks::KeptBytes(), resultblocks::kMaxKeptBlocks * (resultblocks::kMinKeptBytes + 4096));
  // The largest block is handed out first.
  OutBuf b = resultblocks::Take();
  EXPECT_GE(b.capacity(), resultblocks::kMinKeptBytes);
  EXPECT_TRUE(b.empty());
  resultblocks::Release();
  EXPECT_EQ(resultblocks::KeptBytes(), 0u);
  EXPECT_TRUE(resultblocks::Take().capacity() == 0);
}

TEST(ResultBlocksTest, HandOverCopiesShortTextOutOfALargeBlock) {
  resultblocks::Release();
  OutBuf big;
  big.reserve(resultblocks::kMinKeptBytes * 2);
  big.append("{\"ok\":true}");
  char* text = resultblocks::HandOver(std::move(big));
  EXPECT_STREQ(text, "{\"ok\":true}");
  EXPECT_GE(resultblocks::KeptBytes(), resultblocks::kMinKeptBytes * 2);
  FreeResult(text);
  resultblocks::Release();

  OutBuf full;
  full.append(std::string(resultblocks::kMinKeptBytes, 'x'));
  char* same = resultblocks::HandOver(std::move(full));
  EXPECT_EQ(std::strlen(same), resultblocks::kMinKeptBytes);
  EXPECT_EQ(resultblocks::KeptBytes(), 0u);
  std::free(same);  // a result stays an ordinary malloc'd block
}

// Hosts free results from any thread while calls take blocks.
TEST(ResultBlocksTest, ConcurrentGiveAndTake) {
  resultblocks::Release();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 50; ++i) {
        resultblocks::Give(static_cast<char*>(std::malloc(resultblocks::kMinKeptBytes)));
        OutBuf b = resultblocks::Take();
        b.append("x");
        resultblocks::Give(std::move(b));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(resultblocks::KeptBytes(), resultblocks::kMaxKeptBytes);
  resultblocks::Release();
  EXPECT_EQ(resultblocks::KeptBytes(), 0u);
}

// A block of exactly the byte budget fits it (its usable size is a little more).
TEST(ResultBlocksTest, BlockOfTheWholeBudgetIsKept) {
  resultblocks::Release();
  resultblocks::Give(static_cast<char*>(std::malloc(resultblocks::kMaxKeptBytes)));
  EXPECT_EQ(resultblocks::KeptBytes(), resultblocks::kMaxKeptBytes);
  resultblocks::Release();
}

TEST(KeptVectorsTest, StorageComesBackEmptyAndBounded) {
  keptvectors::Release();
  constexpr size_t kBig = keptvectors::kMinKeptBytes / sizeof(std::string) + 1;
  std::vector<std::string> list = keptvectors::Take<std::string>(kBig);
  list.assign(kBig, std::string(40, 'x'));
  const std::string* storage = list.data();
  keptvectors::Give(std::move(list));
  // A list that fits gets the kept storage, emptied; a larger one gets its own.
  std::vector<std::string> again = keptvectors::Take<std::string>(kBig - 1);
  EXPECT_EQ(again.data(), storage);
  EXPECT_TRUE(again.empty());
  EXPECT_GE(again.capacity(), kBig);
  keptvectors::Give(std::move(again));
  EXPECT_NE(keptvectors::Take<std::string>(2 * kBig).data(), storage);
  // Small lists are not kept; neither is more than the count allows.
  keptvectors::Give(std::vector<std::string>(3));
  for (size_t i = 0; i < keptvectors::kMaxKeptLists + 2; ++i) {
    keptvectors::Give(keptvectors::Take<std::string>(kBig + i + 1));
  }
  EXPECT_LE(keptvectors::Pool<std::string>::get().keptBytes(),
            keptvectors::kMaxKeptLists * (kBig + keptvectors::kMaxKeptLists + 2) * sizeof(std::string));
  keptvectors::Release();
  EXPECT_EQ(keptvectors::Pool<std::string>::get().keptBytes(), 0u);
}

TEST(KeptVectorsTest, ArenaBlocksComeBackForTheNextArena) {
  keptvectors::Release();
  {
    // Records over several blocks, and a request beyond a block, stay intact.
    auto arena = keptvectors::NewArena();
    std::pmr::vector<std::pmr::string> names(arena.get());
    for (int i = 0; i < 30000; ++i) names.emplace_back(40, static_cast<char>('a' + i % 26));
    std::pmr::vector<char> large(keptvectors::kArenaBlockBytes * 2, 'z', arena.get());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(arena->allocate(24, 16)) % 16, 0u);
    EXPECT_EQ(std::string_view(names[0]), std::string(40, 'a'));
    EXPECT_EQ(std::string_view(names[29999]), std::string(40, static_cast<char>('a' + 29999 % 26)));
    EXPECT_EQ(large.back(), 'z');
  }
  void* first = nullptr;
  {
    auto arena = keptvectors::NewArena();
    first = arena->allocate(64, 8);
  }
  // The block went back when the arena was destroyed; the next arena gets it.
  auto next = keptvectors::NewArena();
  EXPECT_EQ(next->allocate(64, 8), first);
  keptvectors::Release();
}

// Lists of every record type, texts and arena blocks share one byte count:
// however many kinds give back storage, it never passes the bound together;
// with the result blocks and reply buffers it stays within the process's total.
TEST(KeptVectorsTest, AllKindsTogetherAreBoundedInBytes) {
  keptvectors::Release();
  resultblocks::Release();
  releasePooledPackets();
  EXPECT_EQ(keptvectors::KeptBytes(), 0u);
  EXPECT_EQ(kept::Bytes(), 0u);
  constexpr size_t kList = size_t{16} << 20;  // bytes of each list
  for (int round = 0; round < 3; ++round) {
    keptvectors::Give(std::vector<uint64_t>(kList / sizeof(uint64_t)));
    keptvectors::Give(std::vector<double>(kList / sizeof(double)));
    keptvectors::Give(std::vector<std::string>(kList / sizeof(std::string)));
    keptvectors::Give(std::vector<char>(kList));
    std::string text;
    text.reserve(kList);
    keptvectors::GiveText(std::move(text));
    ASSERT_LE(keptvectors::KeptBytes(), keptvectors::kMaxKeptBytes) << round;
  }
  EXPECT_EQ(keptvectors::KeptBytes(), keptvectors::kMaxKeptBytes);
  const size_t lists = keptvectors::Pool<uint64_t>::get().keptBytes() + keptvectors::Pool<double>::get().keptBytes() +
                       keptvectors::Pool<std::string>::get().keptBytes() + keptvectors::Pool<char>::get().keptBytes();
  EXPECT_EQ(lists, 4 * kList);
  auto blocks = [](int n) {
    auto arena = keptvectors::NewArena();
    for (int i = 0; i < 4 * n; ++i) (void)arena->allocate(keptvectors::kArenaBlockBytes / 4, 8);
  };
  blocks(8);  // no room for them
  EXPECT_EQ(keptvectors::KeptBytes(), keptvectors::kMaxKeptBytes);
  // What is taken out makes room again.
  std::vector<char> back = keptvectors::Take<char>(kList);
  EXPECT_GE(back.capacity(), kList);
  EXPECT_EQ(keptvectors::KeptBytes(), keptvectors::kMaxKeptBytes - kList);
  blocks(16);
  EXPECT_EQ(keptvectors::KeptBytes(), keptvectors::kMaxKeptBytes);

  // The result blocks have the rest of the process's total.
  const size_t rest = kept::kMaxBytes - kept::Bytes();
  EXPECT_LT(rest, resultblocks::kMaxKeptBytes);
  resultblocks::Give(static_cast<char*>(std::malloc(rest + (size_t{1} << 20))));  // past the total
  EXPECT_EQ(resultblocks::KeptBytes(), 0u);
  resultblocks::Give(static_cast<char*>(std::malloc(rest - (size_t{1} << 20))));
  EXPECT_GT(resultblocks::KeptBytes(), 0u);
  EXPECT_LE(kept::Bytes(), kept::kMaxBytes);
  resultblocks::Release();
  keptvectors::Release();
  EXPECT_EQ(keptvectors::KeptBytes(), 0u);
  EXPECT_EQ(kept::Bytes(), 0u);
}

class RecycledResultsE2E : public testing::E2ETest {
 protected:
  void TearDown() override {
    keptvectors::Release();
    E2ETest::TearDown();
  }
};

// The second large result fills the lists the first gave back: same text as
// the first, and as the payload decoded and written on its own.
TEST_F(RecycledResultsE2E, SecurityNamesTwiceGiveTheSameText) {
  const std::string payload = testing::EncodeSecurityNamesPayload(
      "upnametype=real_diff;history_full;base_full",
      {testing::SyntheticNameTable("name_33_17", "r1", 3000, 50), testing::SyntheticNameTable("name_17_17", "h1", 3000),
       testing::SyntheticNameTable("name_64_67", "b1", 3000)});
  auto direct = parseMarketSecurityNamesPayload(AsBytes(payload));
  ASSERT_TRUE(direct) << direct.error().message();
  JsonWriter w;
  direct->Write(w);
  for (int call = 0; call < 2; ++call) {
    quote_.Enqueue(FakeStep::Reply(testing::BinaryExtensionReply(payload)));
    EXPECT_EQ(Call("get_market_security_names", R"({"market":"USHA"})"), Ok(w.view())) << call;
  }
}

TEST_F(RecycledResultsE2E, FlashNewsTwiceGiveTheSameText) {
  const std::string page = testing::FlashNewsPage(2000);
  http_.SetHostHandler("newsweb",
                       [page](const testing::RecordedRequest&) { return testing::FakeHTTPReply(200, page); });
  const std::string first = Call("list_news_flash_items", R"({"tag":"t"})");
  ASSERT_EQ(first.rfind(R"({"ok":true,)", 0), 0u) << first.substr(0, 200);
  EXPECT_EQ(Call("list_news_flash_items", R"({"tag":"t"})"), first);
  // The same page with fewer items after a large one: nothing of the larger list remains.
  const std::string small = testing::FlashNewsPage(3);
  http_.SetHostHandler("newsweb",
                       [small](const testing::RecordedRequest&) { return testing::FakeHTTPReply(200, small); });
  auto direct = parseFlashNewsResponse(small);
  ASSERT_TRUE(direct);
  const std::string got = Call("list_news_flash_items", R"({"tag":"t"})");
  EXPECT_NE(got.find(R"("title":"flash 2")"), std::string::npos) << got;
  EXPECT_EQ(got.find(R"("title":"flash 3")"), std::string::npos) << got;
}

}  // namespace
}  // namespace quote::capi
