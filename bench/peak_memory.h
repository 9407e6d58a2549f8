// Peak resident memory of this process, read from /proc (Linux).
#pragma once

#include <cstring>
#include <fstream>
#include <string>

// kB from a line of /proc/self/status ("VmHWM", "VmRSS"); -1 when absent.
inline long StatusKB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0) return std::stol(line.substr(n + 1));
  }
  return -1;
}

// Starts a new peak (VmHWM) from the current resident size.
inline bool ResetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out);
}
