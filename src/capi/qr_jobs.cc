// auth_qrcode: a QR-code login runs as one background job at a time. The
// first call starts it and answers once the QR code is known (or after 15 s);
// later calls poll; a call with `cancel` stops it. A successful login installs
// its client like `auth` does.
#include <atomic>
#include <condition_variable>
#include <thread>

#include "capi/dispatch.h"
#include "capi/methods.h"
#include "capi/session.h"
#include "internal/support/budget.h"
#include "internal/support/json_writer.h"
#include "quote/core/option.h"
#include "quote/core/client.h"
#include "quote/core/qrcode_login.h"

namespace quote::capi {

// Runs a QR-code login as a single background job whose progress the host polls. authQRCode either
// cancels the job, reports an installed client, answers from the registered job, or starts one.
// startQRCodeAuth registers the job under registry().mu, detaches a thread running runQRCodeAuth,
// and waits up to kFirstAnswerWait for signalReady. That thread holds callLock() while building a
// client whose login source feeds challenge and state events into the job through weak pointers.
// QRAuthJob guards its fields with a shared mutex and its readiness with a separate mutex and
// condition variable; where both registry().mu and the job's mu() are taken, the registry lock
// comes first.
class QRAuthJob {
 public:
  QRAuthJob(Context ctx, std::string dir) : ctx_(std::move(ctx)), session_dir_(std::move(dir)) {}

  // Each non-empty argument replaces its field; nothing changes once ended.
  void update(std::string_view state, std::string_view scan, std::string_view image) {
    std::unique_lock lock(mu_);
    if (terminal_) return;
    if (!state.empty()) state_ = state;
    if (!scan.empty()) scan_url_ = scan;
    if (!image.empty()) image_url_ = image;
  }

  // Returns false when the job has already ended, so a late failure cannot overwrite an
  // authenticated or cancelled state.
  bool finish(std::string_view state, std::string_view message) {
    std::unique_lock lock(mu_);
    if (terminal_) return false;
    endLocked(state, message);
    return true;
  }

  // Ends the job; caller holds mu_.
  void endLocked(std::string_view state, std::string_view message) {
    state_ = state;
    err_ = message;
    // The URLs are cleared so a finished job's snapshot no longer offers a QR code to scan.
    scan_url_.clear();
    image_url_.clear();
    terminal_ = true;
  }

  // For example, state "created" gives authenticated false together with the current scan and
  // image URLs.
  std::string snapshot() const {
    std::shared_lock lock(mu_);
    JsonWriter w;
    w.BeginObject();
    w.Key("authenticated");
    w.Bool(state_ == "authenticated");
    w.Key("image_url");
    w.String(image_url_);
    w.Key("scan_url");
    w.String(scan_url_);
    w.Key("state");
    w.String(state_);
    w.EndObject();
    return w.Take();
  }

  bool isTerminal() const {
    std::shared_lock lock(mu_);
    return terminal_;
  }

  // Only the fixed public messages ever reach the host.
  std::string errorMessage() const {
    std::shared_lock lock(mu_);
    // An empty err_ means no failure, which is what an authenticated or cancelled end leaves; any
    // stored text not in the list below is reported as kMsgNotCompleted.
    if (err_.empty()) return {};
    for (std::string_view known : {std::string_view("request timed out"), std::string_view("request was cancelled"),
                                   kMsgCredentialsUnavailable, kMsgNotCompleted}) {
      if (err_ == known) return err_;
    }
    return std::string(kMsgNotCompleted);
  }

  void signalReady() {
    {
      std::lock_guard lock(ready_mu_);
      ready_ = true;
    }
    ready_cv_.notify_all();
  }

  void waitReady(std::chrono::milliseconds limit) {
    std::unique_lock lock(ready_mu_);
    // The predicate checks ready_, so a signal sent before the wait begins is not lost; the wait
    // also returns after limit without any signal.
    ready_cv_.wait_for(lock, limit, [&] { return ready_; });
  }

  const Context& context() const { return ctx_; }
  const std::string& sessionDir() const { return session_dir_; }
  std::shared_mutex& mu() { return mu_; }
  void setAuthenticatedLocked() { endLocked("authenticated", ""); }
  bool terminalLocked() const { return terminal_; }

 private:
  mutable std::shared_mutex mu_;
  std::string state_ = "creating";
  std::string scan_url_;
  std::string image_url_;
  std::string err_;
  bool terminal_ = false;

  // Readiness has its own mutex, so a waiter never holds the state lock while it sleeps.
  std::mutex ready_mu_;
  std::condition_variable ready_cv_;
  bool ready_ = false;

  Context ctx_;
  std::string session_dir_;
};

namespace {

constexpr std::chrono::milliseconds kFirstAnswerWait{15000};

Response jobResponse(const std::shared_ptr<QRAuthJob>& job) {
  std::string snap = job->snapshot();
  std::string message = job->errorMessage();
  // A job without a failure message answers with its snapshot, whether it is still running or has
  // authenticated.
  if (message.empty()) return Response::Success(std::move(snap));
  // A failed job that has ended is removed only while it is still the registered one, so the next
  // call starts a fresh job without dropping a newer one.
  if (job->isTerminal()) {
    std::unique_lock lock(registry().mu);
    if (registry().qr_job == job) registry().qr_job = nullptr;
  }
  return Response::Failure("qr_auth_failed", std::move(message));
}

bool completeQRCodeAuth(const std::shared_ptr<QRAuthJob>& job, const std::shared_ptr<Client>& client) {
  if (!job || !client) return false;
  std::shared_ptr<Client> old;
  {
    std::unique_lock reg(registry().mu);
    std::unique_lock jl(job->mu());
    // A cancelled or replaced job must not install its client; returning false makes the caller
    // close the client it built.
    if (registry().qr_job != job || job->terminalLocked()) return false;
    old = std::exchange(registry().client, client);
    registry().session_dir = job->sessionDir();
    registry().qr_job = nullptr;
    job->setAuthenticatedLocked();
  }
  // The previous client is closed only after both locks are released.
  if (old && old != client) (void)old->Close();
  return true;
}

std::atomic<void (*)(bool)> qrJobThreadHook{nullptr};

void runQRCodeAuth(std::shared_ptr<QRAuthJob> job, std::chrono::milliseconds timeout,
                   std::chrono::milliseconds poll_interval) {
  void (*hook)(bool) = qrJobThreadHook.load(std::memory_order_acquire);
  if (hook != nullptr) hook(true);
  {
    // The whole login runs under the call lock, so other callers of callLock() wait until it ends.
    std::lock_guard lock(callLock());
    try {
      QRCodeLoginOptions qo;
      qo.timeout = timeout;
      qo.poll_interval = poll_interval;
      std::weak_ptr<QRAuthJob> weak = job;
      // If the job is already gone when an event arrives, the event is dropped.
      qo.on_challenge = [weak](const QRCodeLoginChallenge& ch) {
        if (auto j = weak.lock()) {
          j->update("created", ch.scan_url, ch.image_url);
          j->signalReady();
        }
      };
      qo.on_state_change = [weak](const QRCodeLoginEvent& ev) {
        if (auto j = weak.lock()) {
          j->update(ev.state, ev.challenge.scan_url, ev.challenge.image_url);
          // A state change to created also wakes the first caller, so it can answer as soon as a
          // QR code exists.
          if (ev.state == kQRCodeLoginCreated) j->signalReady();
        }
      };
      auto source = std::make_shared<QRCodeLogin>(std::move(qo));
      // The job's replies are read on this thread: they draw from its budget.
      budget::Scope budget(job->context());
      auto client = NewClient({option::WithContext(job->context()), option::WithTokenCacheDir(job->sessionDir()),
                               option::WithLoginSource(source)});
      if (!client) {
        observeFailure(client.error());
        Response failure = publicFailure("qr_auth_failed", client.error(), job->context());
        job->finish("failed", failure.error ? failure.error->message : std::string(kMsgNotCompleted));
      } else if (!completeQRCodeAuth(job, *client)) {
        (void)(*client)->Close();
      }
    } catch (...) {
      job->finish("failed", kMsgNotCompleted);
    }
    // Signalled after every outcome, so a waiting first call is not held for the full wait.
    job->signalReady();
  }
  // The job's context is cancelled once the login has ended, whatever its outcome.
  job->context().Cancel();
  if (hook != nullptr) hook(false);
}

Response startQRCodeAuth(const QRParams& params) {
  auto dir = normalizeSessionDir(params.session_dir);
  if (!dir) return Response::Failure("invalid_request", "session_dir is invalid");
  // For example, timeout_seconds 0 gives 120 s and poll_interval_ms 0 gives 4 s.
  std::chrono::milliseconds timeout =
      params.timeout_seconds > 0 ? std::chrono::seconds(params.timeout_seconds) : std::chrono::seconds(120);
  std::chrono::milliseconds poll =
      params.poll_interval_ms > 0 ? std::chrono::milliseconds(params.poll_interval_ms) : std::chrono::seconds(4);
  std::shared_ptr<QRAuthJob> job;
  {
    std::unique_lock lock(registry().mu);
    if (registry().client) {
      lock.unlock();
      return Response::Success(authStatus());
    }
    if (registry().qr_job) {
      job = registry().qr_job;
      lock.unlock();
      return jobResponse(job);
    }
    // The job's context gets the same timeout that the login itself is given.
    job = std::make_shared<QRAuthJob>(Context::Background().WithTimeout(timeout), *dir);
    registry().qr_job = job;
  }
  try {
    std::thread(runQRCodeAuth, job, timeout, poll).detach();
  } catch (...) {
    job->finish("failed", kMsgNotCompleted);
    job->signalReady();
  }
  job->waitReady(kFirstAnswerWait);
  return jobResponse(job);
}

}  // namespace

void setQRJobThreadHookForTesting(void (*hook)(bool starting)) {
  qrJobThreadHook.store(hook, std::memory_order_release);
}

bool cancelActiveQRCodeJob() {
  std::shared_ptr<QRAuthJob> job;
  {
    std::unique_lock reg(registry().mu);
    if (!registry().qr_job) return false;
    job = registry().qr_job;
    std::unique_lock jl(job->mu());
    registry().qr_job = nullptr;
    // The job leaves the registry even when it had already ended; false then means nothing was
    // cancelled.
    if (job->terminalLocked()) return false;
    job->endLocked("cancelled", "");
  }
  // Cancelling the context stops the running login, and the signal releases any caller still
  // waiting for a first answer.
  job->context().Cancel();
  job->signalReady();
  return true;
}

Response authQRCode(const QRParams& params) {
  if (params.cancel) {
    JsonWriter w;
    w.BeginObject();
    w.Key("cancelled");
    w.Bool(cancelActiveQRCodeJob());
    w.EndObject();
    return Response::Success(w.Take());
  }
  std::shared_ptr<Client> client;
  std::shared_ptr<QRAuthJob> job;
  {
    std::shared_lock lock(registry().mu);
    client = registry().client;
    job = registry().qr_job;
  }
  // The client and job are read under a shared lock; startQRCodeAuth checks both again under the
  // exclusive lock before creating a job.
  if (client) return Response::Success(authStatus());
  if (job) return jobResponse(job);
  return startQRCodeAuth(params);
}

}  // namespace quote::capi
