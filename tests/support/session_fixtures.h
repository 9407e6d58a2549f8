// A temporary directory that removes itself, and a saved session file in a
// directory, for tests, benchmarks and the simulator.
#pragma once

#include <string>
#include <string_view>

#include "internal/support/result.h"

namespace quote::testing {

class TempDir {
 public:
  TempDir();  // an empty path when the directory cannot be made
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Writes dir/account.session (mode 0600, atomically) holding the test token of
// `account`; `passportExtra` is appended to its passport ("M_hqdns=..." etc.).
Status WriteSavedSession(const std::string& dir, std::string_view account, std::string_view passportExtra = {});

}  // namespace quote::testing
