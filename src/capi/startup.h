// One-time library start-up: every table is built on a thread of its own that
// starts when the library is loaded; every export waits for it.
#pragma once

#include "internal/support/result.h"

namespace quote::capi {

// Starts the start-up thread once (idempotent).
void beginStartup();
// Blocks until start-up has finished; false when it failed (every call is then
// answered with the internal-failure text).
bool waitStartup();

}  // namespace quote::capi
