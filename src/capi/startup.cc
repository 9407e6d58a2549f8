#include "capi/startup.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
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

// Whoever holds this builds the tables: the start-up thread, or a call that
// finds them not built and nobody building. A fork takes it first (see the
// fork handlers below), so no child is ever copied from a process half-way
// through start-up: a half-built table, a function-local static whose
// initialization is under way or a lock a builder held would stay so in the
// child for good.
constinit std::mutex building;
// 0 until start-up has finished, then kSucceeded or kFailed; set with
// `building` held, read without it by every later call.
constinit std::atomic<int> outcome{0};
constexpr int kSucceeded = 1;
constexpr int kFailed = 2;
constinit std::atomic<bool> threadStarted{false};
constinit pthread_once_t forkHandlersOnce = PTHREAD_ONCE_INIT;

// Tables are built in dependency order; each step finishes before the next.
// A step may run over tables that are already built (a test restarts
// start-up; some look-ups build their table on first use): each one checks
// constant tables, builds under a once-guard, or writes the same values again.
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

// The caller holds `building`.
void buildUnlessBuilt() {
  if (outcome.load(std::memory_order_relaxed) != 0) return;
  bool ok = false;
  try {
    ok = runStartup().has_value();
  } catch (...) {
    ok = false;
  }
  outcome.store(ok ? kSucceeded : kFailed, std::memory_order_release);
}

// A fork waits for a start-up under way (it takes milliseconds) and copies
// `building` unlocked into the child, which owns nothing else of start-up: a
// child forked before the tables were built builds them on its first call.
// The forking thread holds the lock across the fork, so the child's copy is
// its own to release.
void forkPrepare() { building.lock(); }
void forkParent() { building.unlock(); }
void forkChild() { building.unlock(); }

// pthread_atfork fails only for want of memory; a fork during start-up is
// then no safer than without the handlers.
void registerForkHandlers() { (void)pthread_atfork(forkPrepare, forkParent, forkChild); }

// ---- test pauses ----

constinit std::atomic<int> pauseAt{-1};

struct TestPause {
  std::mutex mu;
  std::condition_variable cv;
  bool reached = false;
  bool resumed = false;
};

TestPause& testPause() {
  static TestPause* p = new TestPause();
  return *p;
}

void pauseHere(StartupPause point) {
  if (pauseAt.load(std::memory_order_acquire) != static_cast<int>(point)) return;
  TestPause& p = testPause();
  std::unique_lock lock(p.mu);
  p.reached = true;
  p.cv.notify_all();
  p.cv.wait(lock, [&] { return p.resumed; });
}

// ---- the start-up thread ----

void run() {
  pauseHere(StartupPause::kBeforeBuilding);
  std::lock_guard lock(building);
  pauseHere(StartupPause::kWhileBuilding);
  buildUnlessBuilt();
}

// With the host's signals blocked, so that no handler of the host runs on it
// (one that forked there would wait for itself); faults still reach theirs.
bool startThread() {
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) sigdelset(&all, sig);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  bool started = true;
  try {
    std::thread(run).detach();
  } catch (...) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return started;
}

}  // namespace

void beginStartup() {
  pthread_once(&forkHandlersOnce, registerForkHandlers);
  if (threadStarted.exchange(true, std::memory_order_acq_rel)) return;
  (void)startThread();  // no thread to be had: the first call builds the tables
}

bool waitStartup() {
  int o = outcome.load(std::memory_order_acquire);
  if (o == 0) {
    pthread_once(&forkHandlersOnce, registerForkHandlers);
    std::lock_guard lock(building);
    buildUnlessBuilt();
    o = outcome.load(std::memory_order_relaxed);
  }
  return o == kSucceeded;
}

void restartStartupForTesting(StartupPause at) {
  TestPause& p = testPause();
  {
    std::lock_guard lock(p.mu);
    p.reached = false;
    p.resumed = false;
  }
  pauseAt.store(static_cast<int>(at), std::memory_order_release);
  {
    std::lock_guard lock(building);
    outcome.store(0, std::memory_order_relaxed);
  }
  if (!startThread()) std::abort();
  std::unique_lock lock(p.mu);
  p.cv.wait(lock, [&] { return p.reached; });
}

void resumeStartupForTesting() {
  pauseAt.store(-1, std::memory_order_release);
  TestPause& p = testPause();
  {
    std::lock_guard lock(p.mu);
    p.resumed = true;
  }
  p.cv.notify_all();
}

bool startupFinishedForTesting() { return outcome.load(std::memory_order_acquire) != 0; }

namespace {
// Start building as soon as the library is loaded, without holding up the
// loader. The other initializers of the image may run after this one, while
// the start-up thread already reads its tables: the library's tables are
// therefore constant-initialized (constinit), never dynamically; CI checks the
// release library for dynamic initializers.
__attribute__((constructor)) void onLoad() { beginStartup(); }
}  // namespace

}  // namespace quote::capi
