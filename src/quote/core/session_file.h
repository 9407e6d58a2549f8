// The session file "account.session": the token of the last full login,
// stored so that a later client of the same account connects without logging
// in again. Its content is one JSON object whose keys are the token record's
// fields in order (snake_case), readable by an operator; see the README.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/auth/token.h"
#include "internal/support/json_writer.h"
#include "internal/support/result.h"
#include "quote/core/config.h"

namespace quote {

class ProtocolClient;

inline constexpr int64_t kAuthTokenFileLimit = 4194304;

// A descriptor closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens the session file for reading without following a link, and checks on
// the open descriptor that it is a regular file owned by `owner`; group and
// other permission bits are removed (mode 0600) on the descriptor.
Result<UniqueFd> openAuthTokenCacheFile(const std::string& path, uid_t owner);
// The same check for the current user; true when the file may be read.
bool prepareAuthTokenCacheFile(const std::string& path);

// A token belongs to the configured account: a non-blank stored account, and
// a blank configured username or one equal to it after trimming.
bool authTokenMatchesConfig(const auth::AuthToken* token, const Config& config);

// The token of the session file when it passes the checks, decodes and matches
// the account; null otherwise (never an error).
std::unique_ptr<auth::AuthToken> loadReusableAuthToken(const ProtocolClient* transport, const std::string& path,
                                                       const Config& config);

void encodeAuthToken(JsonWriter& w, const auth::AuthToken& token);
Result<std::string> encodeAuthTokenBytes(const auth::AuthToken* token);
// Reads at most 4 MiB from the descriptor and decodes the record.
Result<std::unique_ptr<auth::AuthToken>> decodeAuthToken(int fd);
Result<std::unique_ptr<auth::AuthToken>> decodeAuthTokenBytes(std::string_view data);

// Writes data to path through an exclusively created temporary file in the
// same directory (mode 0600, fsync, rename). Missing directories are created
// with mode 0700. The temporary file never survives the call. beforeRename (a
// test hook) may fail the save after the data is written.
Status atomicWriteFile(const std::string& path, std::string_view data,
                       const std::function<Status()>& beforeRename = {});

// Removes the session file (a link itself, never its target); a missing file
// is no error.
Status deleteAuthTokenFile(const std::string& path);

}  // namespace quote
