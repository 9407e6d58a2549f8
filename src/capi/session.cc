/*
 * Holds the process's one installed client behind a shared lock and implements the auth and close
 * methods around it. authenticate normalises the session directory, then takes the account road
 * when a username is given and the saved-session road otherwise. Both roads build a client under
 * the process-wide call lock, install it with its directory and report status as JSON. closeClient
 * takes the same call lock, drops and closes the client, releases buffers kept for large replies
 * and may remove the saved session file. A replaced or discarded client is closed after the
 * registry lock is released.
 */
#include "capi/session.h"

#include "internal/support/budget.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <shared_mutex>

#include "capi/dispatch.h"
#include "capi/methods.h"
#include "internal/support/budget.h"
#include "internal/support/json_writer.h"
#include "internal/support/kept_vectors.h"
#include "internal/support/result_blocks.h"
#include "internal/support/text.h"
#include "quote/core/option.h"
#include "quote/core/client.h"
#include "quote/core/errors.h"
#include "internal/support/limits.h"

namespace quote::capi {

namespace {


// Gives the directory recorded by the last installed client, which is kept even after that client
// is dropped. With none recorded it gives the current directory, or "." when that cannot be read.
std::string statusDir() {
  {
    std::shared_lock lock(registry().mu);
    if (!registry().session_dir.empty()) return registry().session_dir;
  }
  auto cwd = normalizeSessionDir("");
  return cwd ? *cwd : std::string(".");
}

std::string sessionFilePath(const std::string& dir) {
  std::string path = dir;
  // A slash is appended only when missing, so "/s" and "/s/" both yield "/s/" followed by the file
  // name.
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(kSessionFileName);
  return path;
}

// Empties the slot under the exclusive lock and hands the old client out, so its Close can run
// after the lock is released.
std::shared_ptr<Client> takeClient() {
  std::unique_lock lock(registry().mu);
  return std::exchange(registry().client, nullptr);
}

}  // namespace

ClientRegistry& registry() {
  // Allocated once and never deleted, so no exit-time destructor ever runs on it.
  static ClientRegistry* r = new ClientRegistry();  // lives for the process
  return *r;
}

std::mutex& callLock() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}

std::shared_ptr<Client> currentClient() {
  std::shared_lock lock(registry().mu);
  return registry().client;
}

void installClient(std::shared_ptr<Client> client, std::string session_dir) {
  std::shared_ptr<Client> old;
  {
    std::unique_lock lock(registry().mu);
    old = std::exchange(registry().client, client);
    registry().session_dir = std::move(session_dir);
  }
  // Runs outside the registry lock. Reinstalling the same client does not close it, and the result
  // of Close is ignored.
  if (old && old != client) (void)old->Close();
}

bool discardClientIfSessionRejected(const Error& err) {
  // Only a session-rejected error drops the client; any other error returns false and leaves it
  // installed.
  if (!Is(err, ErrSessionRejected)) return false;
  std::shared_ptr<Client> old = takeClient();
  if (old) (void)old->Close();
  return true;
}

// Drops empty and "." segments and folds ".." into the previous segment. A leading ".." is kept on
// a relative path and dropped at the root. For example, "/a/./b/../c" becomes "/a/c", "../x//y"
// becomes "../x/y", "/.." becomes "/", and an empty path becomes ".".
std::string cleanPath(std::string_view path) {
  bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The loop runs one step past the last slash so the final segment is read; with no slash left, j
  // is the end and i moves past it.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (seg.empty() || seg == ".") {
      // skip
    } else if (seg == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(seg);
      }
    } else {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) out.push_back('.');
  return out;
}

// For example, " sess " with current directory /srv becomes "/srv/sess", and a blank text becomes
// the current directory itself.
Result<std::string> normalizeSessionDir(std::string_view dir) {
  std::string d(TrimSpace(dir));
  if (d.empty()) d.push_back('.');
  if (d.front() != '/') {
    char buf[4096 + 1];
    // The buffer holds 4096 bytes plus the terminator; a failed getcwd, including a longer path,
    // gives an error.
    if (getcwd(buf, sizeof buf) == nullptr) {
      return Error::Wrap("resolve session directory", Error::New("cannot read the current directory"));
    }
    std::string abs(buf);
    abs.push_back('/');
    abs.append(d);
    d = std::move(abs);
  }
  return cleanPath(d);
}

std::string authStatus(std::optional<bool> loginSaved) {
  // This only tells whether some client is installed, not whether it is the one just built.
  bool authenticated = currentClient() != nullptr;
  bool saved = false;
  if (loginSaved) {
    saved = *loginSaved;
  } else {
    struct stat st {};
    // lstat finds the entry even when it is a dangling link; the file is never opened.
    saved = lstat(sessionFilePath(statusDir()).c_str(), &st) == 0;
  }
  JsonWriter w;
  w.BeginObject();
  w.Key("abi_version");
  w.String(kABIVersion);
  w.Key("authenticated");
  w.Bool(authenticated);
  w.Key("session_saved");
  w.Bool(saved);
  w.EndObject();
  return w.Take();
}

namespace {

std::atomic<void (*)()> authUnlockedHook{nullptr};

// The test hook's moment: auth has let the call lock go and not yet answered.
void authUnlocked() {
  // The acquire load pairs with the release store in setAuthUnlockedHookForTesting.
  if (void (*hook)() = authUnlockedHook.load(std::memory_order_acquire)) hook();
}

// The saved-session road: a login source that never supplies credentials, so
// a missing or refused session ends in ErrLoginRequired instead of a login.
std::shared_ptr<const LoginSource> noCredentialsSource() {
  static const auto* source = new std::shared_ptr<const LoginSource>(std::make_shared<LoginSourceFunc>(
      [](const Context&, std::shared_ptr<const HttpClient>) -> Result<LoginCredentials> {
        return Error(ErrLoginRequired);
      }));
  return *source;
}

// Builds options from the params, then creates and installs a client under the call lock. The
// password copies are scrubbed and the context cancelled whether or not the build succeeded.
Response accountAuth(AuthParams& params, const std::string& dir, std::chrono::milliseconds timeout) {
  // The deadline starts now: waiting for the call lock counts against it.
  Context ctx = Context::Background().WithTimeout(timeout);
  std::vector<ClientOptionPtr> opts{option::WithContext(ctx)};
  std::string_view mac = TrimSpace(params.mac);
  // With no mac, separate options are used. With a mac, one Config carries it together with a
  // 5-second dial timeout and a 16 MiB body limit.
  if (mac.empty()) {
    opts.push_back(option::WithUsername(params.username));
    opts.push_back(option::WithPassword(SecretString(params.password)));
    opts.push_back(option::WithTokenCacheDir(dir));
  } else {
    Config cfg;
    cfg.username = params.username;
    cfg.password = SecretString(params.password);
    cfg.mac = std::string(mac);
    cfg.token_cache_dir = dir;
    cfg.dial_timeout = std::chrono::seconds(5);
    cfg.max_body_len = 16777216;
    opts.push_back(option::WithConfig(std::move(cfg)));
  }
  Result<std::shared_ptr<Client>> client = Error::New("not run");
  std::string status;
  {
    std::lock_guard lock(callLock());
    budget::Scope budget(ctx);
    client = NewClient(opts);
    if (client) {
      installClient(*client, dir);
      // Read before the lock goes: a _close waiting for it would drop the client first.
      // After a login, whether this login's session was written; after a
      // restore, whether the entry exists.
      status = authStatus((*client)->loginSessionSaved());
    }
  }
  authUnlocked();
  opts.clear();  // drops the password copies the options hold
  params.ClearPassword();
  ctx.Cancel();
  if (!client) {
    // The failure is observed first, then mapped to the public auth_failed error.
    observeFailure(client.error());
    return publicFailure("auth_failed", client.error(), ctx);
  }
  return Response::Success(std::move(status));
}

// Reuses an installed client without touching the saved session. Otherwise it restores from the
// token cache in dir with a source that cannot log in, so an absent or refused session fails as
// session_unavailable.
Response sessionAuth(const std::string& dir, std::chrono::milliseconds timeout) {
  Context ctx = Context::Background().WithTimeout(timeout);
  Result<std::shared_ptr<Client>> client = Error::New("not run");
  std::string status;
  {
    std::lock_guard lock(callLock());
    budget::Scope budget(ctx);
    if (currentClient()) {
      ctx.Cancel();
      return Response::Success(authStatus());
    }
    client = NewClient({option::WithContext(ctx), option::WithTokenCacheDir(dir),
                        option::WithLoginSource(noCredentialsSource())});
    if (client) {
      installClient(*client, dir);
      status = authStatus();  // the installed client's, as in the account branch
    }
  }
  authUnlocked();
  ctx.Cancel();
  if (!client) {
    observeFailure(client.error());
    return publicFailure("session_unavailable", client.error(), ctx);
  }
  return Response::Success(std::move(status));
}

}  // namespace

// A release store; a null hook turns the pause off.
void setAuthUnlockedHookForTesting(void (*hook)()) { authUnlockedHook.store(hook, std::memory_order_release); }

// An unusable directory still clears the password before failing. A blank username picks the
// saved-session road; any other username picks account login.
Response authenticate(AuthParams& params, std::chrono::milliseconds timeout) {
  auto dir = normalizeSessionDir(params.session_dir);
  if (!dir) {
    params.ClearPassword();
    return Response::Failure("invalid_request", "session_dir is invalid");
  }
  if (TrimSpace(params.username).empty()) return sessionAuth(*dir, timeout);
  return accountAuth(params, *dir, timeout);
}

Response closeClient(bool delete_session, std::string_view session_dir) {
  cancelActiveQRCodeJob();  // before the call lock: it interrupts a QR login holding it
  std::lock_guard lock(callLock());
  // This runs under the call lock, so no other call serialised by that lock is using the client
  // while it closes.
  if (std::shared_ptr<Client> old = takeClient()) (void)old->Close();
  // Buffers kept for repeated large replies go with the session.
  resultblocks::Release();
  releasePooledPackets();
  keptvectors::Release();
  if (delete_session) {
    std::string dir;
    if (!TrimSpace(session_dir).empty()) {
      auto d = normalizeSessionDir(session_dir);
      // By this point the client and the kept buffers are already released, even though a bad
      // directory is reported.
      if (!d) return Response::Failure("invalid_request", "session_dir is invalid");
      dir = *d;
    } else {
      // With no directory given, the one recorded by the last client is used, or else the current
      // directory.
      dir = statusDir();
    }
    // remove deletes a link itself (never its target) or an empty directory;
    // a directory that still holds entries fails.
    if (std::remove(sessionFilePath(dir).c_str()) != 0 && errno != ENOENT) {
      // Reached only on a removal error other than the file being absent; a missing file still
      // answers success.
      return Response::Failure("logout_failed", std::string(kMsgNotCompleted));
    }
  }
  JsonWriter w;
  w.BeginObject();
  w.Key("authenticated");
  w.Bool(false);
  w.Key("session_deleted");
  // This echoes the request, so it is true even when there was no file to remove.
  w.Bool(delete_session);
  w.EndObject();
  return Response::Success(w.Take());
}

}  // namespace quote::capi
