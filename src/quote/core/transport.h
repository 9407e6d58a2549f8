// One authenticated TCP connection to a quote server (the main connection of
// a client and every extra per-address-name connection): dial, TCP
// authentication with the auth pack, the held token and permission snapshot,
// and the request exchange with its watcher, reconnect and single retry.
//
// Lock order, outermost first: requestMu_, lifecycleMu_, writeMu_, authMu_
// (then the cloud client's locks), connMu_. disconnect takes lifecycleMu_ and
// connMu_ without requestMu_, so it interrupts a running exchange by closing
// its socket; watchers and read/write failures take connMu_ alone.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "internal/auth/token.h"
#include "internal/cloud/client.h"
#include "internal/marketwire/hq_file.h"
#include "internal/marketwire/hx_file.h"
#include "internal/marketwire/packet.h"
#include "internal/support/context.h"
#include "internal/support/io.h"
#include "internal/support/socket.h"
#include "quote/core/config.h"
#include "quote/core/permissions.h"

namespace quote {

inline constexpr size_t kConnBufferSize = 65536;
inline constexpr int kConnReceiveBuffer = 4194304;
inline constexpr int kConnSendBuffer = 262144;
inline constexpr std::chrono::seconds kConnKeepAlivePeriod{30};

// An installed TCP connection: the socket with its buffered reader and writer.
// Compared by object identity; the socket's Close is idempotent.
struct TcpConn {
  explicit TcpConn(std::shared_ptr<Socket> s)
      : conn(std::move(s)), reader(conn.get(), kConnBufferSize), writer(conn.get(), kConnBufferSize) {}
  std::shared_ptr<Socket> conn;
  BufferedReader reader;  // used under the connection's requestMu_
  BufferedWriter writer;  // used under the connection's writeMu_
};
using TcpConnPtr = std::shared_ptr<TcpConn>;

// A dialled and authenticated connection not yet installed.
using PreparedTCPConnection = TcpConnPtr;

// The code of the first "VerifyCode=" that starts the text or follows one of
// | & ; CR LF space tab; nullopt when there is none or its value is no integer.
std::optional<int64_t> tcpVerifyCode(std::string_view text);

// The shared packet pool of the typed-row and hq paths.
std::unique_ptr<marketwire::Packet> getPacket();
void putPacket(std::unique_ptr<marketwire::Packet> packet);
// Frees every pooled packet (the session closes).
void releasePooledPackets();

class ProtocolClient {
 public:
  // Defaults applied to the options, then the record and its cloud client.
  static std::shared_ptr<ProtocolClient> newProtocolClient(ProtocolClientOptions options);
  ~ProtocolClient();
  ProtocolClient(const ProtocolClient&) = delete;
  ProtocolClient& operator=(const ProtocolClient&) = delete;

  // ---- dial, authenticate, install ----
  std::shared_ptr<cloud::Client> newCloudClient() const;
  // host:port for the address name: the passport's M_hqdns entries over the
  // default table; "" when the name is in neither.
  std::string getAddrForPassport(std::string_view addrName, std::string_view passport) const;
  Result<PreparedTCPConnection> prepareTCPConnection(const Context& ctx, const auth::AuthToken* token);
  // Caller holds requestMu_ and lifecycleMu_.
  Status establishWithTokenLocked(const Context& ctx, const auth::QuoteAuthToken* token);
  // Caller holds lifecycleMu_.
  void installAuthenticatedTCPConnectionLocked(const auth::QuoteAuthToken* token, PreparedTCPConnection prepared);
  void installPreparedTCPConnectionLocked(PreparedTCPConnection prepared);
  TcpConnPtr replaceConn(TcpConnPtr next);
  TcpConnPtr currentConn() const;
  // Detaches and closes conn when it is the installed one (null: whatever is
  // installed); a stale connection is left alone.
  Status disconnectConn(const TcpConn* conn);

  // Full login (credentials, HTTP login) and connect.
  Status connectContext(const Context& ctx);
  Status connectWithSessionTokenContext(const Context& ctx, const auth::QuoteAuthToken* token);
  // Closes for good; wakes a request blocked on the socket.
  Status disconnect();

  // ---- token holder ----
  std::unique_ptr<auth::AuthToken> authTokenSnapshot() const;
  Result<std::unique_ptr<auth::AuthToken>> currentAuthToken() const;
  Result<std::unique_ptr<auth::AuthToken>> coreAuthToken(const auth::QuoteAuthToken* token) const;
  auth::AuthConfig authConfig() const;
  Result<LoginCredentials> acquireLoginCredentials(const Context& ctx) const;
  Result<std::unique_ptr<auth::QuoteAuthToken>> loginAuthToken(const Context& ctx) const;
  Result<std::unique_ptr<auth::QuoteAuthToken>> loginAuthTokenWithCredentials(const Context& ctx,
                                                                               std::string_view account,
                                                                               std::string_view password) const;
  void applyAuthToken(const auth::QuoteAuthToken* token);
  bool hasAuthToken() const;
  // The permission snapshot of the held token; null when there is none.
  std::shared_ptr<const PermissionSnapshot> permissionSnapshot() const;

  // ---- session export and import, session file ----
  Result<std::unique_ptr<auth::AuthToken>> loadAuthToken(const std::string& path) const;
  Status saveAuthToken(const std::string& path) const;
  Result<std::string> GetAuthTokenBytes() const;
  Status SetAuthTokenFromBytes(std::string_view data);

  // ---- request exchange ----
  Status requestPacketStringContext(const Context& ctx, std::string_view text, marketwire::Packet& packet);
  Result<std::string> encodeRequest(std::string_view text) const;
  Status requestPacketContext(const Context& ctx, Bytes payload, marketwire::Packet& packet);
  Status requestPacketOnceContext(const Context& ctx, Bytes payload, marketwire::Packet& packet);
  Result<std::string> requestContext(const Context& ctx, Bytes payload);
  Status writeBytesContextAfterFlush(const Context& ctx, Bytes payload,
                                     const std::function<void(Socket*)>& afterFlush);
  Status tcpReadContext(const Context& ctx, marketwire::Packet& packet);
  void recordInboundActivityForConn(const TcpConn* conn, int64_t unixNanos);
  // The watcher: shuts the socket installed now when ctx ends. Dropping the
  // registration stops it; once dropped the callback never runs again.
  Context::Registration closeConnOnContextDone(const Context& ctx);
  void clearContextDeadlines(const Context& ctx);
  // Caller holds requestMu_.
  Status reconnectWithCurrentTokenContext(const Context& ctx);
  bool isConnected() const;

  Result<marketwire::HxFile> queryDataContext(const Context& ctx, std::string_view text);
  Result<marketwire::HqFile> queryDataHqFileContext(const Context& ctx, std::string_view text);
  Status queryDataWithHqFileContext(const Context& ctx, std::string_view text, marketwire::HqFile& hq);

  // ---- state ----
  bool closed() const { return closed_.load(std::memory_order_acquire); }
  const std::string& selectAddr() const { return selectAddr_; }
  const ProtocolClientOptions& options() const { return options_; }
  const std::shared_ptr<cloud::Client>& cloud() const { return cloud_; }
  int64_t lastRxAt() const { return lastRxAt_.load(std::memory_order_acquire); }
  int64_t lastTxHeartbeatAt() const { return lastTxHeartbeatAt_.load(std::memory_order_acquire); }
  // Empties the password of the connection, its options and its cloud client,
  // and the options' login source. Only before the client is shared.
  void scrubCredentials();
  const std::string& username() const { return username_; }
  bool hasPassword() const { return !password_.empty() || !options_.password.empty(); }

 private:
  struct AuthExchangeTag {};
  explicit ProtocolClient(ProtocolClientOptions options);
  // The bare record of the auth-pack exchange: the socket, its limits, no
  // token, options or cloud client.
  ProtocolClient(AuthExchangeTag, const ProtocolClient& parent, TcpConnPtr conn);

  Status readOn(const Context& ctx, const TcpConnPtr& conn, marketwire::Packet& packet);
  // The write; `watch` false when the caller's watcher already covers the
  // installed socket (the request exchange), so no second watcher is started.
  Status writeBytes(const Context& ctx, Bytes payload, const std::function<void(Socket*)>& afterFlush, bool watch);

  TcpConnPtr conn_;     // guarded by connMu_
  TcpConnPtr pending_;  // dialled, authenticating; guarded by connMu_ (closed by disconnect)
  std::unique_ptr<auth::QuoteAuthToken> authToken_;  // guarded by authMu_
  std::shared_ptr<const PermissionSnapshot> sid_;     // guarded by authMu_
  std::shared_ptr<cloud::Client> cloud_;
  std::string selectAddr_;
  std::string mac_;
  std::string username_;
  SecretString password_;
  ProtocolClientOptions options_;
  marketwire::ByteBuffer reqScratch_;  // guarded by writeMu_
  int64_t maxBodyLen_ = 0;
  std::chrono::nanoseconds dialTimeout_{0};
  std::chrono::nanoseconds readTimeout_{0};
  std::chrono::nanoseconds writeTimeout_{0};

  std::mutex lifecycleMu_;
  mutable std::shared_mutex authMu_;
  mutable std::shared_mutex connMu_;
  std::mutex requestMu_;
  std::mutex writeMu_;
  std::atomic<int64_t> lastRxAt_{0};
  std::atomic<int64_t> lastTxHeartbeatAt_{0};
  std::atomic<bool> closed_{false};
};

}  // namespace quote
