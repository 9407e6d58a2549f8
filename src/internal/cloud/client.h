// The cloud client of one quote connection: configuration with endpoint
// defaults, its HTTP client and cookie jar, the cloud session (seeded by the
// quote login or obtained by a login of its own) and the cloud operations.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "internal/cloud/api.h"
#include "internal/cloud/encoding.h"
#include "internal/cloud/storage.h"
#include "internal/support/http.h"
#include "internal/support/secret.h"
#include "internal/support/url.h"

namespace quote::cloud {

inline constexpr std::chrono::milliseconds kDefaultHTTPTimeout{10000};
inline constexpr std::string_view kDefaultQSID = "800";
inline constexpr std::string_view kDefaultVersion = "10.1.10.86";
inline constexpr std::string_view kDefaultProductName = "VelquinTessaro版";
inline constexpr int64_t kBodyLimit = int64_t{64} << 20;

struct Config {
  std::string account;
  SecretString password;
  std::string auth_center_url;
  std::shared_ptr<const HttpClient> http_client;
  std::string cookie_url;
  std::string cloud_base_url;
  std::string specific_data_url;
  std::string self_stock_query_url;
  std::string self_stock_modify_url;
  std::string qsid;
  std::string version;
  std::string product_name;
  std::string imei;
};

struct Session {
  std::string account;
  std::string user_id;
  std::string session_id;
  std::string expires;
  std::string third_sign;
  std::string cookie;

  bool operator==(const Session&) const = default;
};

struct AuthPublicKey {
  std::string rsa_version;
  std::string public_key;
  std::string modulus_hex;
  std::string exponent_hex;
  std::string raw_xml;
  int64_t response_code = 0;
  std::string response_reason;
};

// One exchange with the file store.
struct CloudResponse {
  int http_status = 0;
  int64_t status_code = 0;
  int64_t version = 0;
  std::vector<CloudFile> files;
  std::string raw_body;
};

struct BlockChange {
  bool remove = false;
  BlockEntry block;
};

struct BlockMutation {
  bool order_changed = false;
  std::map<int32_t, BlockChange> changes;
};

// Fills the fields of length 0 with their defaults (blank texts stay).
Config withDefaults(Config cfg);

// The per-request copy of a configured URL (parsed again when it did not parse).
Result<URL> cloneConfigURL(const std::string& raw, const std::optional<URL>& parsed);

// An empty store reads as the default group; otherwise the groups, the order
// and the order completed with the ids it does not mention.
Result<BlockSnapshot> parseBlockSnapshot(const CloudResponse& response);

class Client final : public ClientAPI {
 public:
  // Never fails. Without an HTTP client, one of its own with an in-memory
  // cookie jar and a 10 s time-out. A given client is that very object,
  // changed in place: it gets a new jar when it has none and the 10 s time-out
  // when its own is 0. Cookies go to the HTTP client's jar.
  static std::shared_ptr<Client> New(Config cfg);

  // A copy of the configuration after defaults.
  Config GetConfig() const;
  // Empties the configured password (the account stays).
  void ClearSourceCredentials();
  // Drops the current and the seed session, the cookie text and the cookies of
  // the HTTP client's jar.
  void Reset();
  // Ignored unless user_id, session_id and expires are all non-empty.
  void SeedSession(Session session);
  std::string Cookie() const;

  std::optional<Session> currentSession() const;
  std::optional<Session> seedSession() const;
  const std::shared_ptr<const HttpClient>& httpClient() const { return http_; }
  const CookieJar& cookieJar() const { return *http_->Jar(); }

  // Self-stock list.
  Result<SelfStockQueryResult> QuerySelfStock(const Context& ctx) override;
  Result<SelfStockModifyResult> ReplaceSelfStock(const Context& ctx, int64_t version,
                                                 const std::vector<Security>& securities) override;
  Result<SelfStockModifyResult> AddSelfStock(const Context& ctx, const std::vector<Security>& securities,
                                             bool add_to_front) override;
  Result<SelfStockModifyResult> RemoveSelfStock(const Context& ctx, const std::vector<Security>& securities) override;
  Result<SelfStockModifyResult> ClearSelfStock(const Context& ctx) override;

  // Block store.
  Result<BlockSnapshot> QueryBlocks(const Context& ctx) override;
  Result<BlockSnapshot> CreateBlock(const Context& ctx, const std::string& name,
                                    const std::vector<Security>& securities) override;
  Result<BlockSnapshot> DeleteBlock(const Context& ctx, int64_t id) override;
  Result<BlockSnapshot> RenameBlock(const Context& ctx, int64_t id, const std::string& name) override;
  Result<BlockSnapshot> SetBlockSecurities(const Context& ctx, int64_t id,
                                           const std::vector<Security>& securities) override;
  Result<BlockSnapshot> AddSecuritiesToBlock(const Context& ctx, int64_t id,
                                             const std::vector<Security>& securities) override;
  Result<BlockSnapshot> RemoveSecuritiesFromBlock(const Context& ctx, int64_t id,
                                                  const std::vector<Security>& securities) override;

  // Specific data, with one retry after a rejected cookie.
  Result<SpecificDataResponse> QuerySpecificData(const Context& ctx, const std::string& source_id,
                                                 const SpecificDataRequest* req) override;

  // Session (held under session_mu_ for the whole acquisition).
  Result<Session> session(const Context& ctx);
  void invalidateSession();

  struct HttpReply {
    std::string body;
    int status = 0;
    HttpHeaders headers;
  };
  Result<HttpReply> doRequest(const Context& ctx, const std::string& method, const std::string& url,
                              std::optional<std::string> body, const std::string& cookie,
                              const HttpHeaders& headers);
  Result<HttpReply> doRawGBKFormPost(const Context& ctx, const std::string& url, std::string_view form,
                                     HttpHeaders headers = {});
  Result<HttpReply> doMultipartGBKUpload(const Context& ctx, const std::string& url, const FormPairs& fields,
                                         const std::string& file_field, const std::string& file_name,
                                         std::string file_bytes);

 private:
  Client() = default;

  // Called with session_mu_ held.
  Result<Session> login(const Context& ctx);
  Result<AuthPublicKey> fetchPublicKey(const Context& ctx);
  Result<std::string> encryptLoginField(std::string_view value, const AuthPublicKey& key);
  Result<std::string> verifyPassport(const Context& ctx, const Session& s);
  Result<std::string> buildCookie(const Context& ctx, const Session& s);
  Result<std::string> cookieEndpoint(const Session& s, const std::string& sign_valid) const;

  Result<std::string> selfStockQueryEndpoint() const;

  Result<CloudResponse> pollCloudData(const Context& ctx, std::string_view app, std::string_view path,
                                      int64_t version, std::string_view request_type);
  Result<CloudResponse> pushCloudData(const Context& ctx, std::string_view app, std::string_view path,
                                      int64_t version, std::string_view file_name, std::string bytes);
  Status pushBlockMutation(const Context& ctx, const BlockSnapshot& snapshot, const BlockMutation& mutation);
  // Download, edit, upload, download again.
  template <typename Edit>
  Result<BlockSnapshot> changeBlocks(const Context& ctx, Edit edit);
  Result<BlockSnapshot> changeBlock(const Context& ctx, int64_t id,
                                    const std::function<Status(BlockEntry&)>& edit);

  Result<SpecificDataResponse> querySpecificData(const Context& ctx, const std::string& source_id,
                                                 const SpecificDataRequest* req, bool retry);
  Result<SpecificDataResponse> parseSpecificDataResponse(const Context& ctx, const std::string& source_id,
                                                         const SpecificDataRequest* req, Result<HttpReply> reply,
                                                         bool retry);
  Result<SpecificDataResponse> retrySpecificDataAfterRelogin(const Context& ctx, const std::string& source_id,
                                                             const SpecificDataRequest* req, std::string body,
                                                             int64_t status, bool retry);

  Config cfg_;
  std::shared_ptr<const HttpClient> http_;
  std::optional<URL> cookie_url_;
  std::optional<URL> self_stock_query_url_;
  mutable std::mutex session_mu_;  // held through a whole session acquisition
  std::optional<Session> auth_session_;
  std::optional<Session> seed_session_;
  mutable std::mutex cookie_mu_;  // taken inside session_mu_, never the other way
  std::string cookie_;
};

// Device id for the login: upper-case hex MD5 of the first hardware address
// ("AA-BB-..."; zeros when none) followed by thirty '0'.
std::string computeIMEI();
std::string firstMAC();

}  // namespace quote::cloud
