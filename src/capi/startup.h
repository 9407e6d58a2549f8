// One-time library start-up: every table is built on a thread of its own that
// starts when the library is loaded; every export waits for it.
//
// A fork never copies start-up half done: it waits until the tables are
// built, or copies a process where they are not built yet, and then the
// child's first call builds them on its own thread.
#pragma once

#include "internal/support/result.h"

namespace quote::capi {

// Starts the start-up thread once (idempotent).
void beginStartup();
// Returns once the tables are built, building them on the calling thread
// when nobody has begun to; false when start-up failed (every call is then
// answered with the internal-failure text).
bool waitStartup();

// Tests only (the shared library does not export them). The point where a
// start-up thread made by restartStartupForTesting stops until
// resumeStartupForTesting: before it takes the build lock, or holding it.
enum class StartupPause { kBeforeBuilding, kWhileBuilding };
// Forgets that start-up finished, starts a start-up thread anew and returns
// once that thread has stopped at `at`. Start-up must have finished.
void restartStartupForTesting(StartupPause at);
// Lets the stopped thread go on: it builds the tables again.
void resumeStartupForTesting();
// Whether start-up has finished, without waiting or building.
bool startupFinishedForTesting();

}  // namespace quote::capi
