// A stateful fake of the cloud's services on the fake HTTP host: the
// authentication service (RSA public key, unified login, passport check), the
// cookie service, the self-stock list, the block file store and the
// specific-data query. It checks sessions and cookies, keeps versions and
// refuses stale ones, and can be told to fail in the ways the client handles.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_http_server.h"

namespace quote::testing {

class FakeCloud {
 public:
  // Installs handlers for the kinds cloudauth, cloudcookie, usercontent,
  // cloudstorage and dataquery on http.
  explicit FakeCloud(FakeHTTPServer& http);
  ~FakeCloud();

  // The session the quote login hands in (see WriteSavedSession) is accepted
  // as it is; a login with this account and password yields another one.
  static constexpr std::string_view kSeedUserID = "10001";
  static constexpr std::string_view kSeedSessionID = "seed-session";
  void SetAccount(std::string account, std::string password);
  void SeedSession(std::string user_id, std::string session_id, std::string expires, std::string sign);

  // Self-stock list string and its version.
  void SetSelfStock(std::string list, int64_t version);
  std::string SelfStock() const;
  int64_t SelfStockVersion() const;

  // Block store.
  enum class EmptyStore { kNone, kHTTP404, kCode404 };
  void SetEmptyStore(EmptyStore mode);
  // A group file as the store keeps it (name and second name in plain text).
  void PutGroup(int32_t id, std::string name, std::string context, int64_t version = 1, std::string xn = {});
  void PutOrder(std::string text, int64_t version = 1);
  int64_t StoreVersion() const;
  // The next upload is refused with this store code, version 0 (a conflict).
  void RefuseNextUpload(int32_t code);
  // After `after` more good downloads, the next n are answered with HTTP status.
  void FailDownloads(int n, int status, int after = 0);
  // Uploaded request bodies (upload request messages) in order.
  std::vector<std::string> Uploads() const;

  // Specific data: the description of a block id; the next n queries answer
  // "cookie expired" (status 10001).
  void SetDescription(int64_t block_id, std::string text);
  void ExpireCookies(int n);

  // The next request of a kind is answered with this reply instead.
  void FailNext(const std::string& kind, FakeHTTPReply reply);

  int Logins() const;
  int CookieRequests() const;
  std::string IssuedCookie() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quote::testing
