// What the process's standard error (file descriptor 2, whoever writes to it:
// the C library's stream or a write of its own) received while a function
// ran, on this thread or any other.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace quote::testing {

inline std::string StderrDuring(const std::function<void()>& f) {
  std::fflush(stderr);
  std::FILE* sink = std::tmpfile();
  if (sink == nullptr) return "(no temporary file for standard error)";
  const int saved = dup(2);
  dup2(fileno(sink), 2);
  f();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string got;
  std::rewind(sink);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, sink)) > 0;) got.append(buf, n);
  std::fclose(sink);
  return got;
}

}  // namespace quote::testing
