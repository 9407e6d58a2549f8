// The client registry, the process-wide call lock and the session methods
// auth, _close, logout and auth_qrcode.
#pragma once

#include "internal/support/limits.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "capi/envelope.h"
#include "quote/core/client.h"

namespace quote::capi {

inline constexpr ErrorId errNotAuthenticated{"authentication is required"};

class QRAuthJob;

// The one installed client, its session directory and the active QR job.
// Lock order: call lock, then this lock, then a QR job's own lock.
struct ClientRegistry {
  std::shared_mutex mu;
  std::shared_ptr<Client> client;
  std::string session_dir;  // kept when the client is dropped
  std::shared_ptr<QRAuthJob> qr_job;
};
ClientRegistry& registry();

// Serialises every operation that builds, uses or drops a client.
std::mutex& callLock();

std::shared_ptr<Client> currentClient();
void installClient(std::shared_ptr<Client> client, std::string session_dir);
bool discardClientIfSessionRejected(const Error& err);

// Trimmed, "." when empty, absolute against the current directory, cleaned.
Result<std::string> normalizeSessionDir(std::string_view dir);
// Lexical clean of a slash-separated path.
std::string cleanPath(std::string_view path);

// {"abi_version","authenticated","session_saved"} as encoded JSON.
// session_saved is `loginSaved` when given (whether a login just made saved
// its session), else whether an entry "account.session" exists in the
// session directory.
std::string authStatus(std::optional<bool> loginSaved = std::nullopt);

Response authenticate(AuthParams& params, std::chrono::milliseconds timeout);
// Tests only: runs hook on auth's thread after it has let the call lock go,
// before it answers (null: nothing runs, as in every build by default).
void setAuthUnlockedHookForTesting(void (*hook)());
Response closeClient(bool delete_session, std::string_view session_dir);
// auth_qrcode: start, poll or cancel the QR-code login job.
Response authQRCode(const QRParams& params);
// Cancels the active job (also done by _close and logout); true when one was.
bool cancelActiveQRCodeJob();
// Tests only: runs hook on each QR login job's own thread as the job starts
// (true) and as the last thing it does (false), so a test can count what the
// job's thread does as part of the calls that wait on it (null: nothing runs).
void setQRJobThreadHookForTesting(void (*hook)(bool starting));

}  // namespace quote::capi
