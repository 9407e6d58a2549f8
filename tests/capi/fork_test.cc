// A host that forks: the child's first call answers whether start-up had
// finished at the fork, had not begun to build, or was building (the fork then
// waits for it). Each child runs its call under an alarm, so a call that would
// never return ends the child instead of the test run.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "capi/startup.h"
#include "quote_c.h"
#include "support/capi_helpers.h"

namespace quote {
namespace {

using capi::StartupPause;

// Time a child has for its first call: ample for building every table under
// the sanitizers on a loaded machine; only a call that never returns meets it.
constexpr unsigned kChildSeconds = 60;
constexpr char kVersionRequest[] = R"({"method":"version","timeout_ms":1000})";
constexpr char kVersionHead[] = R"({"ok":true,"data":{"abi_version":)";

// What a child reports in its exit status.
constexpr int kAnswered = 0;
constexpr int kWrongAnswer = 1;
constexpr int kStartupStateWrong = 2;
constexpr int kNoLibrary = 3;

using CallAllocFn = char* (*)(const char*);

// In the child: one version call under the alarm, then _exit with the outcome.
[[noreturn]] void callVersionAndExit(CallAllocFn call) {
  alarm(kChildSeconds);
  char* out = call(kVersionRequest);
  const bool ok = out != nullptr && std::strncmp(out, kVersionHead, std::strlen(kVersionHead)) == 0;
  _exit(ok ? kAnswered : kWrongAnswer);
}

// Waits for the child: empty when it answered, else what became of it.
std::string childFailure(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return "waitpid failed";
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
    return "a child's fork or call never returned (its alarm ended it)";
  }
  if (WIFSIGNALED(status)) return "the child died of signal " + std::to_string(WTERMSIG(status));
  switch (WEXITSTATUS(status)) {
    case kAnswered: return "";
    case kWrongAnswer: return "the child's version call gave another answer";
    case kStartupStateWrong: return "start-up was not in the expected state at the fork";
    case kNoLibrary: return "the child could not load the shared library";
    default: return "the child exited with " + std::to_string(WEXITSTATUS(status));
  }
}

// A prepare handler that runs before the library's (handlers registered later
// run first): while armed, it lets a start-up stopped while building go on, so
// the library's handler then waits for that build.
std::atomic<bool> resumeOnFork{false};
void resumeStartupOnFork() {
  if (resumeOnFork.exchange(false)) capi::resumeStartupForTesting();
}

class ForkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::DisableRateLimit();
    ASSERT_TRUE(capi::waitStartup());
  }
};

TEST_F(ForkTest, ChildAnswersWhateverStartupWasDoingAtTheFork) {
  static pthread_once_t registered = PTHREAD_ONCE_INIT;
  pthread_once(&registered, [] { ASSERT_EQ(pthread_atfork(resumeStartupOnFork, nullptr, nullptr), 0); });
  struct Case {
    const char* name;
    std::optional<StartupPause> pause;  // where a restarted start-up thread is at the fork
    bool finished_in_child;             // whether the child finds the tables built
  };
  const Case cases[] = {
      {"finished", std::nullopt, true},
      {"thread started, not yet building", StartupPause::kBeforeBuilding, false},
      {"building: the fork waits for it", StartupPause::kWhileBuilding, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.pause) capi::restartStartupForTesting(*c.pause);
    resumeOnFork = c.pause == StartupPause::kWhileBuilding;
    const pid_t pid = fork();
    if (pid == 0) {
      if (capi::startupFinishedForTesting() != c.finished_in_child) _exit(kStartupStateWrong);
      callVersionAndExit(CallAlloc);
    }
    resumeOnFork = false;
    if (c.pause) capi::resumeStartupForTesting();  // a no-op when the fork did it
    ASSERT_GT(pid, 0);
    EXPECT_EQ(childFailure(pid), "");
    EXPECT_TRUE(capi::waitStartup());
  }
}

// The host of the report: loads the shared library, forks at once and calls in
// the child. The loading runs in a child of its own, so this process keeps
// one copy of the library.
TEST_F(ForkTest, SharedLibraryForkedRightAfterLoadingAnswers) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "loading the library starts a thread in a child of this multi-threaded process, which "
                  "ThreadSanitizer does not support";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  GTEST_SKIP() << "loading the library starts a thread in a child of this multi-threaded process, which "
                  "ThreadSanitizer does not support";
#endif
#endif
  const pid_t host = fork();
  if (host == 0) {
    alarm(2 * kChildSeconds);  // its fork, then its child's call
    void* lib = dlopen(QUOTE_SHARED_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
    auto call = lib != nullptr ? reinterpret_cast<CallAllocFn>(dlsym(lib, "CallAlloc")) : nullptr;
    if (call == nullptr) _exit(kNoLibrary);
    const pid_t child = fork();
    if (child == 0) callVersionAndExit(call);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) _exit(kNoLibrary);
    if (WIFSIGNALED(status)) raise(WTERMSIG(status));  // the host ends as its child did
    _exit(WEXITSTATUS(status));
  }
  ASSERT_GT(host, 0);
  EXPECT_EQ(childFailure(host), "");
}

}  // namespace
}  // namespace quote
