#include "capi/startup.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "capi/methods.h"
#include "internal/marketwire/hq_file.h"
#include "internal/protocol/field_names.h"
#include "internal/protocol/routing.h"
#include "quote/series/corporate_actions.h"
#include "quote/model/market.h"
#include "quote/news/news_feeds.h"
#include "quote/news/news_items.h"
#include "quote/reference/option_greeks.h"
#include "quote/blocks/realtime_stats.h"
#include "quote/events/short_term_events.h"

namespace quote::capi {

namespace {

struct StartupState {
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  bool done = false;
  bool ok = false;
  // The outcome once start-up has finished, for every later call to read
  // without the lock: 0 while it runs, then kSucceeded or kFailed.
  std::atomic<int> outcome{0};
};
constexpr int kSucceeded = 1;
constexpr int kFailed = 2;

StartupState& state() {
  static StartupState* s = new StartupState();
  return *s;
}

// Tables are built in dependency order; each step finishes before the next.
Status runStartup() {
  QUOTE_TRY(marketwire::BuildHqTables());
  QUOTE_TRY(protocol::BuildFieldNameTables());
  QUOTE_TRY(protocol::buildTables());
  QUOTE_TRY(buildCorporateActionPatterns());
  QUOTE_TRY(buildMarketDictionary());
  QUOTE_TRY(buildNewsCategoryTables());
  QUOTE_TRY(buildRoutedInfoNewsURLs());
  QUOTE_TRY(buildOptionGreekFieldNames());
  QUOTE_TRY(buildShortTermEventScaledNumberTypes());
  QUOTE_TRY(buildRealtimeStatsTables());
  QUOTE_TRY(buildPublicMethods());
  return {};
}

void finish(bool ok) {
  StartupState& s = state();
  {
    std::lock_guard lock(s.mu);
    s.done = true;
    s.ok = ok;
    s.outcome.store(ok ? kSucceeded : kFailed, std::memory_order_release);
  }
  s.cv.notify_all();
}

void run() {
  bool ok = false;
  try {
    ok = runStartup().has_value();
  } catch (...) {
    ok = false;
  }
  finish(ok);
}

}  // namespace

void beginStartup() {
  StartupState& s = state();
  {
    std::lock_guard lock(s.mu);
    if (s.started) return;
    s.started = true;
  }
  try {
    std::thread(run).detach();
  } catch (...) {
    run();  // no thread to be had: build here
  }
}

bool waitStartup() {
  StartupState& s = state();
  if (int outcome = s.outcome.load(std::memory_order_acquire); outcome != 0) return outcome == kSucceeded;
  beginStartup();
  std::unique_lock lock(s.mu);
  s.cv.wait(lock, [&] { return s.done; });
  return s.ok;
}

namespace {
// Start building as soon as the library is loaded, without holding up the
// loader. The other initializers of the image may run after this one, while
// the start-up thread already reads its tables: the library's tables are
// therefore constant-initialized (constinit), never dynamically; CI checks the
// release library for dynamic initializers.
__attribute__((constructor)) void onLoad() { beginStartup(); }
}  // namespace

}  // namespace quote::capi
