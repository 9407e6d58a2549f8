#include "capi/session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <shared_mutex>

#include "capi/dispatch.h"
#include "internal/support/json_writer.h"
#include "internal/support/text.h"
#include "quote/errors.h"

namespace quote::capi {

namespace {

struct Registry {
  std::shared_mutex mu;
  std::shared_ptr<Client> client;
  std::string session_dir;
};

Registry& registry() {
  static Registry* r = new Registry();  // lives for the process
  return *r;
}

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
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(kSessionFileName);
  return path;
}

std::shared_ptr<Client> takeClient() {
  std::unique_lock lock(registry().mu);
  return std::exchange(registry().client, nullptr);
}

}  // namespace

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
  if (old && old != client) (void)old->Close();
}

bool discardClientIfSessionRejected(const Error& err) {
  if (!Is(err, ErrSessionRejected)) return false;
  std::shared_ptr<Client> old = takeClient();
  if (old) (void)old->Close();
  return true;
}

std::string cleanPath(std::string_view path) {
  bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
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
  if (out.empty()) out = ".";
  return out;
}

Result<std::string> normalizeSessionDir(std::string_view dir) {
  std::string d(TrimSpace(dir));
  if (d.empty()) d = ".";
  if (d.front() != '/') {
    char buf[4096 + 1];
    if (getcwd(buf, sizeof buf) == nullptr) {
      return Error::Wrap("resolve session directory", Error::New("cannot read the current directory"));
    }
    d = std::string(buf) + "/" + d;
  }
  return cleanPath(d);
}

std::string authStatus() {
  bool authenticated = currentClient() != nullptr;
  struct stat st {};
  bool saved = lstat(sessionFilePath(statusDir()).c_str(), &st) == 0;
  JsonWriter w;
  w.BeginObject();
  w.Key("abi_version");
  w.String("2.0.0");
  w.Key("authenticated");
  w.Bool(authenticated);
  w.Key("session_saved");
  w.Bool(saved);
  w.EndObject();
  return w.Take();
}

Response authenticate(AuthParams& params, std::chrono::milliseconds timeout) {
  bool account = !TrimSpace(params.username).empty();
  auto dir = normalizeSessionDir(params.session_dir);
  if (!dir) {
    params.ClearPassword();
    return Response::Failure("invalid_request", "session_dir is invalid");
  }
  (void)timeout;
  if (!account) {
    std::lock_guard lock(callLock());
    if (currentClient()) return Response::Success(authStatus());
  }
  params.ClearPassword();
  // Logging in arrives with the client core; until then no client can be built.
  return publicFailure(account ? "auth_failed" : "session_unavailable", Error(ErrLoginRequired));
}

Response closeClient(bool delete_session, std::string_view session_dir) {
  std::lock_guard lock(callLock());
  if (std::shared_ptr<Client> old = takeClient()) (void)old->Close();
  if (delete_session) {
    std::string dir;
    if (!TrimSpace(session_dir).empty()) {
      auto d = normalizeSessionDir(session_dir);
      if (!d) return Response::Failure("invalid_request", "session_dir is invalid");
      dir = *d;
    } else {
      dir = statusDir();
    }
    // unlink removes a link itself, never its target, and refuses a directory.
    if (unlink(sessionFilePath(dir).c_str()) != 0 && errno != ENOENT) {
      return Response::Failure("logout_failed", std::string(kMsgNotCompleted));
    }
  }
  JsonWriter w;
  w.BeginObject();
  w.Key("authenticated");
  w.Bool(false);
  w.Key("session_deleted");
  w.Bool(delete_session);
  w.EndObject();
  return Response::Success(w.Take());
}

Response authQRCode(const QRParams& params) {
  auto dir = normalizeSessionDir(params.session_dir);
  if (!dir) return Response::Failure("invalid_request", "session_dir is invalid");
  // QR-code login jobs arrive with the login sources.
  return Response::Failure("qr_auth_failed", std::string(kMsgNotCompleted));
}

}  // namespace quote::capi
