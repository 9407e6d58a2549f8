// The plumbing of the hostile-reply benchmarks: the peers serve from a child
// process (so their copy of a large body is not counted in this process's
// peak), and each call is timed with the growth of the resident high-water
// mark it caused.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "peak_memory.h"
#include "quote_c.h"

// Runs serve(publish) in a child process. `serve` starts its peers and calls
// publish(report) with what the parent needs (ports, sizes); publish hands it
// over and waits, with the peers running, until StopServer kills the child.
// Returns the child's pid (-1 on failure) and fills *report.
template <typename Report, typename Serve>
pid_t ForkServer(Serve serve, Report* report) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    serve([&](const Report& r) {
      if (write(ready[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) _exit(1);
      pause();  // killed by the parent
    });
    _exit(0);
  }
  close(ready[1]);
  if (read(ready[0], report, sizeof *report) != static_cast<ssize_t>(sizeof *report)) pid = -1;
  close(ready[0]);
  return pid;
}

inline void StopServer(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// One request through CallAlloc: its time, the peak growth it caused, the
// length of its response and the response's head.
struct CallFigures {
  double elapsed_ms = 0;
  double peak_bytes = 0;
  std::string head;
  size_t answer_bytes = 0;  // the whole response's length
  bool peak_reset = true;
};

inline CallFigures MeasureCall(const std::string& request, size_t head_len) {
  CallFigures f;
  const long before = StatusKB("VmRSS:");
  f.peak_reset = ResetPeak();
  const auto start = std::chrono::steady_clock::now();
  char* out = CallAlloc(request.c_str());
  f.elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  f.peak_bytes = static_cast<double>(StatusKB("VmHWM:") - before) * 1024.0;
  f.answer_bytes = std::strlen(out);
  f.head.assign(out, std::min(f.answer_bytes, head_len));
  FreeResult(out);
  return f;
}
