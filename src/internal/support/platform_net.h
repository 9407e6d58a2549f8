// Socket calls that differ between Linux and macOS, kept in one place.
#pragma once

#include <chrono>

namespace quote::platform {

// A non-blocking, close-on-exec stream socket that never raises SIGPIPE
// (SO_NOSIGPIPE where MSG_NOSIGNAL does not exist). -1 and errno on failure.
int openStreamSocket(int family);

// Flags for every send: MSG_NOSIGNAL where the platform has it.
int sendFlags();

// Turns keep-alive on and sets the idle time and probe interval to period.
// Returns 0 or an errno value.
int setKeepAlive(int fd, bool on, std::chrono::seconds period);

// A non-blocking, close-on-exec pipe used to wake a poll. false and errno on failure.
bool openWakePipe(int fds[2]);

// Marks an accepted or adopted descriptor non-blocking and SIGPIPE-free.
// Returns 0 or an errno value.
int prepareDescriptor(int fd);

}  // namespace quote::platform
