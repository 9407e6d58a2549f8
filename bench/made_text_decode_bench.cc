// What the decoders make from small hostile replies, within a call's budget of
// 1 s: a market inherited by many objects or code tokens (normalised once), a
// long market copied into every code of its list, and corporate-action rows
// whose long texts are kept three times. Each reports how the decode ended
// (ok, or the limit it failed at) with its time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "internal/support/budget.h"
#include "internal/support/json_value.h"
#include "quote/decode/loose_values.h"
#include "quote/screening/sorvai_securities.h"
#include "quote/series/corporate_actions.h"
#include "support/rows_fixtures.h"
#include "support/wire_fixtures.h"

namespace quote {
namespace {

Context callOfOneSecond() { return Context::Background().WithTimeout(std::chrono::seconds(1)); }

void report(benchmark::State& state, const Status& st) {
  state.SetLabel(st ? std::string("ok") : std::string(st.error().message()));
}

std::string listOf(size_t n, std::string_view item) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i != 0) out += ',';
    out += item;
  }
  return out;
}

// A 16 MiB market over 16,384 empty objects.
void BM_PoolMarketInheritedByObjects(benchmark::State& state) {
  auto v = ParseJsonValue(R"({"market":")" + std::string(size_t{16} << 20, 'M') + R"(","list":[)" +
                          listOf(16384, "{}") + "]}");
  for (auto _ : state) {
    budget::Scope b(callOfOneSecond());
    auto got = sorvaiSecurityPoolSecurities(*v);
    report(state, got ? Status{} : Status(got.error()));
  }
}
BENCHMARK(BM_PoolMarketInheritedByObjects)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 1 MiB market over 4,096 code tokens.
void BM_PoolMarketInheritedByTokens(benchmark::State& state) {
  std::string codes;
  for (int i = 0; i < 4096; ++i) codes += (i != 0 ? "," : "") + std::to_string(600000 + i);
  auto v = ParseJsonValue(R"({"market":")" + std::string(size_t{1} << 20, 'M') + R"(","codelist":")" + codes + R"("})");
  for (auto _ : state) {
    budget::Scope b(callOfOneSecond());
    auto got = sorvaiSecurityPoolSecurities(*v);
    report(state, got ? Status{} : Status(got.error()));
  }
}
BENCHMARK(BM_PoolMarketInheritedByTokens)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 1 MiB market copied into each of 4,096 codes of the selected list.
void BM_SelectedMarketCopiedIntoCodes(benchmark::State& state) {
  std::string codes;
  for (int i = 0; i < 4096; ++i) codes += (i != 0 ? "," : "") + std::to_string(600000 + i);
  const std::string body = R"({"result":[{"market":")" + std::string(size_t{1} << 20, 'M') + R"(","codelist":")" +
                           codes + R"("}]})";
  for (auto _ : state) {
    budget::Scope b(callOfOneSecond());
    auto got = parseSorvaiSelectedSecuritiesResponse(body);
    report(state, got ? Status{} : Status(got.error()));
  }
}
BENCHMARK(BM_SelectedMarketCopiedIntoCodes)->Unit(benchmark::kMillisecond)->UseRealTime();

// One unzip3 page of 1,000 rows of 65,000 control characters.
void BM_CorporateActionLongTexts(benchmark::State& state) {
  testing::HxPageSpec spec;
  spec.fields = {{1, 4, 4, 0}, {471, 1, 65000, 0}};
  for (int i = 0; i < 1000; ++i) {
    testing::AppendU32(spec.rows, 20240620);
    spec.rows.append(65000, '\x01');
  }
  spec.row_count = 1000;
  const std::string body = testing::EncodeReplyBody(
      testing::ReplyHead{}, {testing::EncodeHxPageItem(spec, testing::HxRows::kUnzip3Runs)});
  state.counters["reply_bytes"] = static_cast<double>(body.size());
  for (auto _ : state) {
    budget::Scope b(callOfOneSecond());
    auto got = listSecurityCorporateActions(Context::Background(), {Security{"600000", "USHA"}},
                                            testing::RowsFromReply<CorporateAction>({body}));
    report(state, got ? Status{} : Status(got.error()));
  }
}
BENCHMARK(BM_CorporateActionLongTexts)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quote
