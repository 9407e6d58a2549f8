/*
 * TempDir makes a unique directory under /tmp with mkdtemp and removes it recursively when
 * destroyed. WriteSavedSession encodes an account's test token and writes it atomically as the
 * session file in a directory, which it creates first.
 */
#include "support/session_fixtures.h"

#include <stdlib.h>

#include <filesystem>

#include "quote/core/session_file.h"
#include "support/fake_quote_server.h"

namespace quote::testing {

TempDir::TempDir() {
  char tmpl[] = "/tmp/quote-test-XXXXXX";
  // mkdtemp fills in the X's in place; on failure path_ stays empty, and the destructor then
  // removes nothing.
  if (::mkdtemp(tmpl) != nullptr) path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

Status WriteSavedSession(const std::string& dir, std::string_view account, std::string_view passportExtra) {
  const auth::AuthToken token = MakeTestToken(account, passportExtra);
  auto bytes = encodeAuthTokenBytes(&token);
  if (!bytes) return bytes.error();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // An encoding failure has already returned above, so a failed write is the only other error
  // reported.
  return atomicWriteFile(dir + "/" + std::string(kSessionFileName), *bytes);
}

}  // namespace quote::testing
