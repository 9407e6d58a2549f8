// A news page of 1,000 items: decoding the flow host's JSON page into news
// records, writing the result as the response's JSON, and the same for a
// flash news page (loosely typed members, securities merged per item).
// Items processed per second are reported; time per item is its inverse.
#include <benchmark/benchmark.h>

#include "internal/support/json_writer.h"
#include "quote/news/info_server.h"
#include "quote/news/news_flash.h"
#include "quote/news/news_items.h"
#include "support/fake_news.h"

namespace {

using namespace quote;

constexpr int kItems = 1000;

void BM_NewsPageParse(benchmark::State& state) {
  const std::string body = testing::FlowNewsPage(kItems);
  for (auto _ : state) {
    auto r = newNewsListResult(14339, "http://flow.invalid/x", body);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_NewsPageParse);

void BM_NewsPageEncode(benchmark::State& state) {
  auto r = newNewsListResult(14339, "http://flow.invalid/x", testing::FlowNewsPage(kItems));
  for (NewsItem& it : r->items) it.securities.push_back(Security{"600000", "USHA"});
  for (auto _ : state) {
    JsonWriter w;
    r->Write(w);
    benchmark::DoNotOptimize(w.str().data());
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_NewsPageEncode);

void BM_FlashNewsPageParseEncode(benchmark::State& state) {
  const std::string body = testing::FlashNewsPage(kItems);
  for (auto _ : state) {
    auto r = parseFlashNewsResponse(body);
    JsonWriter w;
    r->Write(w);
    benchmark::DoNotOptimize(w.str().data());
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_FlashNewsPageParseEncode);

void BM_InfoListParse(benchmark::State& state) {
  std::vector<testing::FakeInfoItem> items;
  for (int i = 0; i < kItems; ++i) {
    items.push_back({std::to_string(i), 1700000000 + i, "title " + std::to_string(i), "17:600000",
                     "summ=summary\nsource=src\nimp=1"});
  }
  const std::string payload = testing::InfoListPayload(items);
  for (auto _ : state) {
    auto r = parseInfoListResponse(AsBytes(payload));
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_InfoListParse);

}  // namespace
