/*
 * Keeps one authenticated TCP session to a quote server and runs request/reply exchanges on it.
 * prepareTCPConnection dials the address taken from the passport, sends the auth pack through a
 * bare exchange record, and accepts the socket only when VerifyCode is 0. establishWithTokenLocked
 * then installs that socket with replaceConn, and applyAuthToken stores the token, permission
 * snapshot and cloud session. requestPacketContext serializes exchanges under requestMu_, lets a
 * context watcher close the socket, and after a failure that dropped the connection reconnects
 * once and retries. A process-wide packet pool reuses reply buffers within byte and count caps.
 */
#include "quote/core/transport.h"

#include <charconv>
#include <map>
#include <vector>

#include "internal/auth/device.h"
#include "internal/codec/gbk.h"
#include "internal/marketwire/hx_page.h"
#include "internal/protocol/frame.h"
#include "internal/protocol/request_text.h"
#include "internal/protocol/response.h"
#include "internal/protocol/routing.h"
#include "internal/support/budget.h"
#include "internal/support/kept_bytes.h"
#include "internal/support/text.h"
#include "internal/windowsauth/client.h"
#include "quote/core/errors.h"

namespace quote {
namespace {

// Matched case-sensitively; only an occurrence at the start of the text or after a boundary
// character counts.
constexpr std::string_view kVerifyCodeKey = "VerifyCode=";
// Packets the pool keeps at most; more are freed when given back.
constexpr size_t kPacketPoolMax = 32;

// Wall-clock nanoseconds, used for lastRxAt_, which is compared and stored as a plain int64_t.
int64_t unixNanosNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Characters that may come before a VerifyCode key. NUL is not among them, although it does end
// the value.
bool isVerifyCodeBoundary(char c) {
  return c == '|' || c == '&' || c == ';' || c == '\r' || c == '\n' || c == ' ' || c == '\t';
}

// Always returns at least one piece. "" gives [""], and "a,,b" gives ["a","","b"], so callers must
// skip empty or short pieces themselves.
std::vector<std::string_view> splitAll(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

// Returns the first source that is not blank, trimmed. When every source is blank the result is
// empty, and callers treat that as unset.
std::string firstNonBlank(std::initializer_list<std::string_view> sources) {
  for (std::string_view s : sources) {
    std::string_view t = TrimSpace(s);
    if (!t.empty()) return std::string(t);
  }
  return {};
}

// Free list of reset packets. bytes mirrors the packetBytes sum of the list and changes only under
// mu.
struct PacketPool {
  std::mutex mu;
  std::vector<std::unique_ptr<marketwire::Packet>> free;
  size_t bytes = 0;  // buffer capacity of the pooled packets
};

// Pooled packets keep their buffers so repeated large replies land in mapped
// memory; the pool holds at most this much of them, within the process's
// total of kept memory (kept::kMaxBytes).
constexpr size_t kPacketPoolMaxBytes = size_t{32} << 20;

// Everything a pooled packet keeps: its buffers and its page's scratch (the
// decoded rows of a compressed page).
size_t packetBytes(const marketwire::Packet& p) {
  // Measured as capacity rather than size, because Reset keeps the allocations and capacity is
  // what the pool actually holds.
  return p.body.capacity() + p.snappy_data.capacity() + p.page_data.capacity() +
         (p.page ? p.page->ScratchBytes() : 0);
}

PacketPool& packetPool() {
  // Leaked on purpose: putPacket may run during static destruction, and a destroyed pool would
  // then be touched.
  static PacketPool* pool = new PacketPool();  // never destroyed: threads may return packets at exit
  return *pool;
}

}  // namespace

// Example: "a|VerifyCode= 0;x" yields 0. "xVerifyCode=1|VerifyCode=2" skips the first key, which
// follows 'x', and yields 2. "VerifyCode=abc" yields nullopt, and no later key is tried after a
// bad value.
std::optional<int64_t> tcpVerifyCode(std::string_view text) {
  size_t from = 0;
  for (;;) {
    const size_t pos = text.find(kVerifyCodeKey, from);
    if (pos == std::string_view::npos) return std::nullopt;
    // A key glued to other text, such as "XVerifyCode=", is not this field, so the search
    // continues past it.
    if (pos != 0 && !isVerifyCodeBoundary(text[pos - 1])) {
      from = pos + kVerifyCodeKey.size();
      continue;
    }
    std::string_view value = text.substr(pos + kVerifyCodeKey.size());
    // Nine characters including the embedded NUL. The explicit length keeps the NUL from ending
    // the literal.
    const size_t end = value.find_first_of(std::string_view("|&;\0\r\n \t", 9));
    if (end != std::string_view::npos) value = value.substr(0, end);
    value = TrimSpace(value);
    // from_chars rejects a leading '+', so one is stripped here. "+7" gives 7 and "-7" gives -7,
    // but "+-7" is refused rather than read as negative.
    if (!value.empty() && value.front() == '+') {
      value.remove_prefix(1);
      if (!value.empty() && value.front() == '-') return std::nullopt;
    }
    if (value.empty()) return std::nullopt;
    int64_t code = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), code, 10);
    // The whole value must parse. "12a" and values that overflow int64_t give nullopt.
    if (ec != std::errc() || ptr != value.data() + value.size()) return std::nullopt;
    return code;
  }
}

// Pops the most recently returned packet and releases its bytes from both the pool count and the
// process-wide kept total. It falls back to a fresh packet when the list is empty.
std::unique_ptr<marketwire::Packet> getPacket() {
  PacketPool& pool = packetPool();
  {
    std::lock_guard lock(pool.mu);
    if (!pool.free.empty()) {
      auto p = std::move(pool.free.back());
      pool.free.pop_back();
      // The size is measured again on the way out; the packet's capacity has not changed since
      // putPacket counted it.
      const size_t bytes = packetBytes(*p);
      pool.bytes -= bytes;
      kept::Unreserve(bytes);
      return p;
    }
  }
  return std::make_unique<marketwire::Packet>();
}

// Takes ownership. A packet that would exceed the count cap, the byte cap or the kept reservation
// is simply destroyed when this function returns.
void putPacket(std::unique_ptr<marketwire::Packet> packet) {
  if (!packet) return;
  // Reset keeps the buffers, and n is cleared so a reused packet reports no body until it is read
  // again.
  packet->Reset();
  packet->n = 0;
  const size_t bytes = packetBytes(*packet);
  PacketPool& pool = packetPool();
  std::lock_guard lock(pool.mu);
  // Reserve is tried last, so the process-wide reservation is taken only when the pool's own caps
  // already allow the packet. Example: with 30 MiB pooled, a 4 MiB packet fails the 32 MiB cap and
  // is freed.
  if (pool.free.size() < kPacketPoolMax && pool.bytes + bytes <= kPacketPoolMaxBytes && kept::Reserve(bytes)) {
    pool.bytes += bytes;
    pool.free.push_back(std::move(packet));
  }
}

void releasePooledPackets() {
  std::vector<std::unique_ptr<marketwire::Packet>> dropped;
  PacketPool& pool = packetPool();
  std::lock_guard lock(pool.mu);
  // dropped is declared before the lock, so the packets are freed after the mutex is released.
  dropped.swap(pool.free);
  kept::Unreserve(pool.bytes);
  pool.bytes = 0;
}

// ---------------------------------------------------------------- creation

ProtocolClient::ProtocolClient(ProtocolClientOptions options) : options_(std::move(options)) {
  // Defaults are applied before the copies below, so the cached fields see the defaulted values.
  options_.applyDefaults();
  selectAddr_ = options_.select_addr;
  mac_ = options_.mac;
  username_ = options_.username;
  password_ = options_.password;
  maxBodyLen_ = options_.max_body_len;
  dialTimeout_ = options_.dial_timeout;
  readTimeout_ = options_.read_timeout;
  writeTimeout_ = options_.write_timeout;
}

// Copies only the read and write limits and installs conn, so requests on this record use the new
// socket with the parent's size and time limits.
ProtocolClient::ProtocolClient(AuthExchangeTag, const ProtocolClient& parent, TcpConnPtr conn) {
  maxBodyLen_ = parent.maxBodyLen_;
  readTimeout_ = parent.readTimeout_;
  writeTimeout_ = parent.writeTimeout_;
  replaceConn(std::move(conn));
}

ProtocolClient::~ProtocolClient() = default;

std::shared_ptr<ProtocolClient> ProtocolClient::newProtocolClient(ProtocolClientOptions options) {
  // The cloud client is built after construction because it reads the stored credentials and
  // options.
  std::shared_ptr<ProtocolClient> p(new ProtocolClient(std::move(options)));
  p->cloud_ = p->newCloudClient();
  return p;
}

std::shared_ptr<cloud::Client> ProtocolClient::newCloudClient() const {
  cloud::Config c;
  c.account = username_;
  c.password = password_;
  c.auth_center_url = options_.auth_center_url;
  c.cookie_url = options_.cookie_url;
  c.cloud_base_url = options_.cloud_base_url;
  c.self_stock_query_url = options_.self_stock_query_url;
  c.self_stock_modify_url = options_.self_stock_modify_url;
  c.qsid = options_.qsid;
  c.version = options_.version;
  c.product_name = options_.product_name;
  c.http_client = options_.http_client;
  // Priority: imei option, then auth_imei, then a value derived from the MAC address. It stays
  // empty when all three are missing.
  c.imei = firstNonBlank({options_.imei, options_.auth_imei});
  if (c.imei.empty() && !mac_.empty()) c.imei = auth::ComputeAuthIMEI(mac_);
  return cloud::Client::New(std::move(c));
}

// M_hqdns holds comma-separated "host:port:tip;tip" entries. Each address name mapped from an
// entry's tips gets that host:port. When entries overlap, a later one overwrites an earlier one,
// and parts after the third are ignored.
std::string ProtocolClient::getAddrForPassport(std::string_view addrName, std::string_view passport) const {
  std::map<std::string, std::string, std::less<>> fromPassport;
  const auto fields = parsePassportFields(passport);
  if (auto it = fields.find("M_hqdns"); it != fields.end()) {
    for (std::string_view entry : splitAll(it->second, ',')) {
      const auto parts = splitAll(entry, ':');
      // Entries without a tips part, such as "host:port", name no address and are skipped.
      if (parts.size() < 3) continue;
      std::string addr = std::string(parts[0]) + ":" + std::string(parts[1]);
      std::vector<std::string> tips;
      for (std::string_view t : splitAll(parts[2], ';')) tips.emplace_back(t);
      for (const std::string& name : protocol::AddrNamesForPassportTips(tips)) fromPassport[name] = addr;
    }
  }
  if (auto it = fromPassport.find(addrName); it != fromPassport.end()) return it->second;
  return protocol::DefaultAddrByName(addrName);
}

Result<PreparedTCPConnection> ProtocolClient::prepareTCPConnection(const Context& ctx, const auth::AuthToken* token) {
  // A null token, or one whose auth pack cannot be built, fails before any socket is opened.
  if (token == nullptr) return Error::New("missing login session");
  auto pack = token->AuthPackBytes(authConfig());
  if (!pack) return pack.error();
  DialOptions dial;
  dial.timeout = dialTimeout_;
  dial.keep_alive_period = kConnKeepAlivePeriod;
  dial.no_delay = true;
  const std::string addr = getAddrForPassport(selectAddr_, token->PassportValue());
  auto sock = Socket::Dial(ctx, addr, dial);
  // Dial errors come back unchanged, and nothing is published to pending_ yet.
  if (!sock) return sock.error();
  (void)(*sock)->SetNoDelay(true);
  (void)(*sock)->SetReadBuffer(kConnReceiveBuffer);
  (void)(*sock)->SetWriteBuffer(kConnSendBuffer);
  (void)(*sock)->SetKeepAlive(true, kConnKeepAlivePeriod);
  // The option setters are best effort; a failure there does not stop the connection.
  auto conn = std::make_shared<TcpConn>(std::move(*sock));
  // Visible to disconnect while the auth pack is exchanged, so closing the
  // client never waits on a server that does not answer it.
  {
    std::unique_lock lock(connMu_);
    // Checked under connMu_, the same lock disconnect uses to read pending_. So either this sees
    // closed_ set, or disconnect sees the socket and closes it. The socket is closed after
    // unlocking to keep I/O out of connMu_.
    if (closed()) {
      lock.unlock();
      conn->conn->Close();
      return ErrNotConnected;
    }
    pending_ = conn;
  }
  // Clears pending_ on every return path, after the socket has been either closed or handed back.
  struct PendingClear {
    ProtocolClient* self;
    ~PendingClear() {
      std::unique_lock lock(self->connMu_);
      self->pending_.reset();
    }
  } pendingClear{this};

  // The auth pack goes out as an ordinary request on a record without a
  // token, so its failure is never retried.
  ProtocolClient exchange(AuthExchangeTag{}, *this, conn);
  // The exchange record has no token, so requestPacketContext does not reconnect when this fails.
  auto reply = exchange.requestContext(ctx, AsBytes(*pack));
  if (!reply) {
    conn->conn->Close();
    return reply.error();
  }
  // The reply is GBK text; it is converted to UTF-8 before the VerifyCode search.
  auto verify = codec::DecodeGBKToUTF8Text(*reply);
  if (!verify) {
    conn->conn->Close();
    return verify.error();
  }
  const auto code = tcpVerifyCode(*verify);
  if (!code) {
    conn->conn->Close();
    return Error::New("TCP authentication returned an invalid verification response");
  }
  // Any nonzero code is a refusal. It is tagged ErrSessionRejected so callers can tell it apart
  // from transport errors.
  if (*code != 0) {
    conn->conn->Close();
    return Error::WithId(ErrSessionRejected, "quote: session rejected: TCP authentication was refused",
                         Error(ErrSessionRejected));
  }
  // The returned connection is authenticated but not yet installed, so requests still use conn_.
  return conn;
}

Status ProtocolClient::establishWithTokenLocked(const Context& ctx, const auth::QuoteAuthToken* token) {
  if (closed()) return ErrNotConnected;
  if (token == nullptr) return Error::New("auth token is nil");
  // The caller's token is cloned, so the stored token is independent of the argument's lifetime.
  std::unique_ptr<auth::QuoteAuthToken> clone = token->CloneAuthToken();
  if (!clone) return Error::New("auth token is incomplete");
  auto core = coreAuthToken(clone.get());
  if (!core) return core.error();
  auto prepared = prepareTCPConnection(ctx, core->get());
  if (!prepared) return prepared.error();
  // A context that ended during the dial or auth exchange discards the new socket rather than
  // installing it.
  if (auto e = ctx.Err()) {
    (*prepared)->conn->Close();
    return *e;
  }
  // Checked again because disconnect sets closed_ without lifecycleMu_ and may have raced the
  // exchange.
  if (closed()) {
    (*prepared)->conn->Close();
    return ErrNotConnected;
  }
  installAuthenticatedTCPConnectionLocked(clone.get(), std::move(*prepared));
  return {};
}

void ProtocolClient::installAuthenticatedTCPConnectionLocked(const auth::QuoteAuthToken* token,
                                                             PreparedTCPConnection prepared) {
  // writeMu_ keeps writers from sending between the token change and the socket swap.
  std::lock_guard w(writeMu_);
  applyAuthToken(token);
  installPreparedTCPConnectionLocked(std::move(prepared));
}

void ProtocolClient::installPreparedTCPConnectionLocked(PreparedTCPConnection prepared) {
  if (!prepared) return;
  // The previous socket is closed after replaceConn releases connMu_. The identity check keeps a
  // reinstall of the same connection from closing it.
  TcpConnPtr old = replaceConn(prepared);
  if (old && old != prepared) old->conn->Close();
}

TcpConnPtr ProtocolClient::replaceConn(TcpConnPtr next) {
  std::unique_lock lock(connMu_);
  TcpConnPtr old = std::move(conn_);
  conn_ = std::move(next);
  // Every install restarts the receive clock at the current time and clears the heartbeat send
  // time. Both then describe the new socket only.
  lastRxAt_.store(unixNanosNow(), std::memory_order_release);
  lastTxHeartbeatAt_.store(0, std::memory_order_release);
  return old;
}

TcpConnPtr ProtocolClient::currentConn() const {
  std::shared_lock lock(connMu_);
  return conn_;
}

Status ProtocolClient::disconnectConn(const TcpConn* conn) {
  TcpConnPtr detached;
  {
    std::unique_lock lock(connMu_);
    // A watcher or failed read that holds a replaced connection leaves the current one alone and
    // still reports success.
    if (conn != nullptr && conn != conn_.get()) return {};
    detached = std::move(conn_);
    conn_.reset();
  }
  if (detached) detached->conn->Close();
  return {};
}

Status ProtocolClient::connectContext(const Context& ctx) {
  if (closed()) return ErrNotConnected;
  // requestMu_ is taken before the login so no exchange runs while the connection is replaced.
  // lifecycleMu_ comes after the HTTP login, so disconnect is not kept waiting by it.
  std::lock_guard req(requestMu_);
  auto token = loginAuthToken(ctx);
  if (!token) return token.error();
  std::lock_guard life(lifecycleMu_);
  return establishWithTokenLocked(ctx, token->get());
}

Status ProtocolClient::connectWithSessionTokenContext(const Context& ctx, const auth::QuoteAuthToken* token) {
  // The null check comes before the locks so a bad argument fails without waiting behind an
  // exchange.
  if (closed()) return ErrNotConnected;
  if (token == nullptr) return Error::New("auth token is nil");
  std::lock_guard req(requestMu_);
  std::lock_guard life(lifecycleMu_);
  return establishWithTokenLocked(ctx, token);
}

Status ProtocolClient::disconnect() {
  // Set before waiting for lifecycleMu_, and a connection still exchanging its
  // auth pack is shut down, so a connect in progress ends instead of holding
  // the lock until its server answers.
  closed_.store(true, std::memory_order_release);
  // pending_ is copied under connMu_ and closed outside it; the auth exchange blocked on it then
  // fails and releases lifecycleMu_.
  TcpConnPtr pending;
  {
    std::unique_lock lock(connMu_);
    pending = pending_;
  }
  if (pending) pending->conn->Close();
  TcpConnPtr detached;
  {
    // connMu_ is taken inside lifecycleMu_, matching the lock order, so no install can slip in
    // after the detach.
    std::lock_guard life(lifecycleMu_);
    std::unique_lock lock(connMu_);
    detached = std::move(conn_);
    conn_.reset();
  }
  if (detached) detached->conn->Close();
  return {};
}

void ProtocolClient::scrubCredentials() {
  // Clears both stored copies of the password. The login source is dropped, so later logins use
  // the now-empty fields and fail with ErrLoginRequired.
  password_.Wipe();
  options_.password.Wipe();
  options_.login_source.reset();
  if (cloud_) cloud_->ClearSourceCredentials();
}

// ---------------------------------------------------------------- token holder

bool ProtocolClient::hasAuthToken() const {
  std::shared_lock lock(authMu_);
  return authToken_ != nullptr;
}

std::shared_ptr<const PermissionSnapshot> ProtocolClient::permissionSnapshot() const {
  std::shared_lock lock(authMu_);
  return sid_;
}

std::unique_ptr<auth::AuthToken> ProtocolClient::authTokenSnapshot() const {
  std::unique_ptr<auth::QuoteAuthToken> clone;
  {
    std::shared_lock lock(authMu_);
    // Cloning happens under the shared lock; splitting and merging the config run outside it.
    if (authToken_) clone = authToken_->CloneAuthToken();
  }
  if (!clone) return nullptr;
  std::unique_ptr<auth::AuthToken> core = clone->CoreToken();
  if (!core) return nullptr;
  // The token's own config is merged with the client's options, the same way as in coreAuthToken.
  core->config = auth::MergeAuthConfig(core->config, authConfig());
  return core;
}

Result<std::unique_ptr<auth::AuthToken>> ProtocolClient::currentAuthToken() const {
  auto t = authTokenSnapshot();
  if (!t) return Error::New("auth token is incomplete");
  return t;
}

Result<std::unique_ptr<auth::AuthToken>> ProtocolClient::coreAuthToken(const auth::QuoteAuthToken* token) const {
  if (token == nullptr) return Error::New("auth token is nil");
  std::unique_ptr<auth::AuthToken> core = token->CoreToken();
  if (!core) return Error::New("auth token is incomplete");
  core->config = auth::MergeAuthConfig(core->config, authConfig());
  return core;
}

auth::AuthConfig ProtocolClient::authConfig() const {
  const ProtocolClientOptions& o = options_;
  auth::AuthConfig c;
  // Each field takes the auth_-specific option first, then the general option where one exists.
  // For example, qsid comes from auth_qsid, otherwise from qsid.
  c.public_key_url = firstNonBlank({o.auth_public_key_url});
  c.verify_url = firstNonBlank({o.auth_verify_url, o.auth_center_url});
  c.product = firstNonBlank({o.auth_product});
  c.product_value = firstNonBlank({o.auth_product_value});
  c.qsid = firstNonBlank({o.auth_qsid, o.qsid});
  c.version = firstNonBlank({o.auth_version, o.version});
  c.securities = firstNonBlank({o.auth_securities, o.product_name});
  c.mac_address = firstNonBlank({o.auth_mac, mac_});
  c.imei = firstNonBlank({o.auth_imei, o.imei});
  c.language = firstNonBlank({o.auth_language});
  c.user_agent = firstNonBlank({o.auth_user_agent});
  return c;
}

Result<LoginCredentials> ProtocolClient::acquireLoginCredentials(const Context& ctx) const {
  LoginCredentials creds;
  if (options_.login_source) {
    auto got = options_.login_source->Acquire(ctx, options_.http_client);
    if (!got) return got.error();
    creds = std::move(*got);
  } else {
    creds = LoginCredentials(username_, password_.str());
  }
  // Only the account is trimmed; the password is passed on exactly as acquired.
  if (auth::isBlank(creds.account) || auth::isBlank(creds.password)) return ErrLoginRequired;
  creds.account = std::string(TrimSpace(creds.account));
  return creds;
}

Result<std::unique_ptr<auth::QuoteAuthToken>> ProtocolClient::loginAuthToken(const Context& ctx) const {
  auto creds = acquireLoginCredentials(ctx);
  if (!creds) return creds.error();
  return loginAuthTokenWithCredentials(ctx, creds->account, creds->password);
}

Result<std::unique_ptr<auth::QuoteAuthToken>> ProtocolClient::loginAuthTokenWithCredentials(
    const Context& ctx, std::string_view account, std::string_view password) const {
  auto client = windowsauth::NewAuthClient(options_.http_client, authConfig());
  auto token = client.Login(ctx, account, password);
  if (!token) return token.error();
  // The login result is an AuthToken, returned through its QuoteAuthToken interface.
  return std::unique_ptr<auth::QuoteAuthToken>(std::make_unique<auth::AuthToken>(std::move(*token)));
}

void ProtocolClient::applyAuthToken(const auth::QuoteAuthToken* token) {
  // A null token clears the held token and the snapshot, and resets the cloud client without
  // seeding a session.
  std::unique_ptr<auth::QuoteAuthToken> clone = token ? token->CloneAuthToken() : nullptr;
  std::unique_ptr<auth::AuthToken> core = clone ? clone->CoreToken() : nullptr;
  const std::string passport = clone ? clone->PassportValue() : std::string();
  std::shared_ptr<const PermissionSnapshot> snapshot;
  // A passport that cannot be parsed leaves the snapshot null rather than failing the install.
  if (!passport.empty()) {
    if (auto parsed = parseSIDFromPassport(passport)) {
      snapshot = std::make_shared<const PermissionSnapshot>(std::move(*parsed));
    }
  }
  {
    std::unique_lock lock(authMu_);
    authToken_ = std::move(clone);
    sid_ = std::move(snapshot);
  }
  // The cloud client is reset outside authMu_, and its session is seeded from the core token's
  // account, user id, session id, expiry and sign.
  if (cloud_) {
    cloud_->Reset();
    if (core) {
      cloud_->SeedSession(cloud::Session{core->info.account, core->info.user_id, core->info.session_id,
                                         core->info.expires, core->info.third_sign, std::string()});
    }
  }
}

// ---------------------------------------------------------------- exchange

Result<std::string> ProtocolClient::encodeRequest(std::string_view text) const {
  // A request whose route does not fit this connection's address name fails before encoding.
  QUOTE_TRY(protocol::ValidateRequestRouteForAddr(text, selectAddr_));
  return protocol::EncodeRequestText(text);
}

Status ProtocolClient::requestPacketStringContext(const Context& ctx, std::string_view text,
                                                  marketwire::Packet& packet) {
  auto payload = encodeRequest(text);
  if (!payload) return payload.error();
  return requestPacketContext(ctx, AsBytes(*payload), packet);
}

Status ProtocolClient::requestPacketContext(const Context& ctx, Bytes payload, marketwire::Packet& packet) {
  // A reply starts with its request: the per-reply counts begin again here and
  // stay for the decodes of this packet that follow.
  budget::ReplyScope reply;
  // Checked before the lock, so an ended context does not queue behind a running exchange.
  if (auto e = ctx.Err()) return *e;
  std::lock_guard req(requestMu_);
  // Checked again: a request whose context ended while it waited for the lock
  // must not let its watcher close a healthy socket.
  if (auto e = ctx.Err()) return *e;
  Status result;
  {
    Context::Registration watchA = closeConnOnContextDone(ctx);
    result = requestPacketOnceContext(ctx, payload, packet);
    // A reconnect is tried only when the failure dropped the connection, which write and read
    // failures do. The client must also be open and hold a token, so the auth exchange record
    // never retries.
    if (!result && !closed() && hasAuthToken() && !isConnected()) {
      if (Status rc = reconnectWithCurrentTokenContext(ctx); !rc) {
        const Error& first = result.error();
        const Error& second = rc.error();
        // Both errors are kept in the joined error, with a message that names both.
        result = Error::Join("request failed: " + std::string(first.message()) +
                                 "; reconnect failed: " + std::string(second.message()),
                             {first, second});
      } else {
        // Partial data from the failed attempt is cleared before the retry reads into the same
        // packet.
        packet.Reset();
        // The retry runs on the new socket; watch it like the first attempt.
        Context::Registration watchRetry = closeConnOnContextDone(ctx);
        result = requestPacketOnceContext(ctx, payload, packet);
        // Clears the deadlines on the new socket while the retry watcher is still registered.
        clearContextDeadlines(ctx);
      }
    }
    // Deadlines set from ctx would otherwise stay on the socket and fail the next request that has
    // no deadline.
    clearContextDeadlines(ctx);
  }
  return result;
}

Status ProtocolClient::requestPacketOnceContext(const Context& ctx, Bytes payload, marketwire::Packet& packet) {
  // Runs under requestPacketContext, whose watcher covers the socket.
  QUOTE_TRY(writeBytes(ctx, payload, nullptr, false));
  // Read after the write; reads stay on this socket even if conn_ is replaced meanwhile.
  const TcpConnPtr conn = currentConn();
  for (;;) {
    QUOTE_TRY(readOn(ctx, conn, packet));
    // Unsolicited pushes can arrive between a request and its reply. Each one is skipped by
    // resetting the packet and reading again.
    protocol::MarketAutoPush push = protocol::ParseMarketAutoPushPacket(&packet);
    if (push.err) {
      // The reply may still be in transit: drop the connection so the next
      // request cannot take it as its own.
      (void)disconnectConn(conn.get());
      return *push.err;
    }
    if (!push.is_push) return {};
    packet.Reset();
  }
}

Result<std::string> ProtocolClient::requestContext(const Context& ctx, Bytes payload) {
  marketwire::Packet packet;
  QUOTE_TRY(requestPacketContext(ctx, payload, packet));
  // Only the first n bytes of the body are the reply; the buffer may be larger.
  return std::string(AsText(packet.body.bytes().first(static_cast<size_t>(packet.n))));
}

Status ProtocolClient::writeBytesContextAfterFlush(const Context& ctx, Bytes payload,
                                                   const std::function<void(Socket*)>& afterFlush) {
  return writeBytes(ctx, payload, afterFlush, true);
}

Status ProtocolClient::writeBytes(const Context& ctx, Bytes payload, const std::function<void(Socket*)>& afterFlush,
                                  bool watch) {
  if (auto e = ctx.Err()) return *e;
  Status result;
  {
    // A default Registration watches nothing, so the request exchange relies on its own watcher.
    Context::Registration watchB = watch ? closeConnOnContextDone(ctx) : Context::Registration();
    {
      std::lock_guard w(writeMu_);
      result = [&]() -> Status {
        const TcpConnPtr c = currentConn();
        if (!c) return Error::New("write 当前连接是空连接 nil");
        // A failed deadline setup drops the socket, because a write without a deadline could block
        // indefinitely.
        if (Status st = protocol::SetWriteDeadline(&ctx, c->conn.get(), writeTimeout_); !st) {
          (void)disconnectConn(c.get());
          return Error::Wrap("set write deadline error", st.error());
        }
        // The frame is built into reqScratch_, which writeMu_ guards.
        auto frame = protocol::BuildRequestFrame(reqScratch_, payload);
        if (!frame) return frame.error();
        if (Status st = c->writer.Write(*frame); !st) {
          (void)disconnectConn(c.get());
          return st;
        }
        // Nothing reaches the server until Flush; a flush failure drops the socket as well.
        if (Status st = c->writer.Flush(); !st) {
          (void)disconnectConn(c.get());
          return st;
        }
        // Runs while writeMu_ is still held, so no other write can go out between the flush and
        // the callback.
        if (afterFlush) afterFlush(c->conn.get());
        return {};
      }();
    }
    clearContextDeadlines(ctx);
  }
  return result;
}

Status ProtocolClient::tcpReadContext(const Context& ctx, marketwire::Packet& packet) {
  return readOn(ctx, currentConn(), packet);
}

Status ProtocolClient::readOn(const Context& ctx, const TcpConnPtr& conn, marketwire::Packet& packet) {
  // A zero or negative configured limit means the default body limit.
  const int64_t limit = maxBodyLen_ > 0 ? maxBodyLen_ : kDefaultMaxBodyLen;
  const TcpConn* raw = conn.get();
  auto got = protocol::ReadPacket(&ctx, conn ? conn->conn.get() : nullptr, conn ? &conn->reader : nullptr, &packet,
                                  limit, readTimeout_,
                                  [this, raw](protocol::ReceiveClock::time_point) {
                                    recordInboundActivityForConn(raw, unixNanosNow());
                                  });
  if (!got) {
    // A read failure leaves the stream at an unknown point, so the connection is dropped to keep
    // later replies from being mismatched.
    if (conn) (void)disconnectConn(conn.get());
    return got.error();
  }
  return {};
}

void ProtocolClient::recordInboundActivityForConn(const TcpConn* conn, int64_t unixNanos) {
  if (conn == nullptr || unixNanos == 0) return;
  std::shared_lock lock(connMu_);
  // Only moves forward. With lastRxAt_ at 100 and a report of 90, nothing changes; a report of 120
  // stores 120.
  if (conn != conn_.get()) return;
  int64_t cur = lastRxAt_.load(std::memory_order_acquire);
  while (cur < unixNanos && !lastRxAt_.compare_exchange_weak(cur, unixNanos, std::memory_order_acq_rel)) {
  }
}

Context::Registration ProtocolClient::closeConnOnContextDone(const Context& ctx) {
  TcpConnPtr conn = currentConn();
  if (!conn) return {};
  // Holds the connection object, so the identity compared at firing time
  // cannot be reused by a newer connection.
  return ctx.OnDone([this, conn = std::move(conn)] { (void)disconnectConn(conn.get()); });
}

void ProtocolClient::clearContextDeadlines(const Context& ctx) {
  // Nothing to clear when the context set no deadline.
  if (!protocol::ContextHasDeadline(&ctx)) return;
  const TcpConnPtr c = currentConn();
  if (!c) return;
  (void)c->conn->SetReadDeadline(std::nullopt);
  (void)c->conn->SetWriteDeadline(std::nullopt);
}

Status ProtocolClient::reconnectWithCurrentTokenContext(const Context& ctx) {
  if (closed()) return ErrNotConnected;
  // Holds lifecycleMu_ so disconnect cannot detach the socket in the middle of the reconnect.
  std::lock_guard life(lifecycleMu_);
  auto token = authTokenSnapshot();
  if (!token) return Error::New("missing login session");
  return establishWithTokenLocked(ctx, token.get());
}

bool ProtocolClient::isConnected() const {
  std::shared_lock lock(connMu_);
  return conn_ != nullptr;
}

Result<marketwire::HxFile> ProtocolClient::queryDataContext(const Context& ctx, std::string_view text) {
  marketwire::HxFile hx;
  // The loader captures text as a view; it is used only within LoadHxFile, while the caller's text
  // is alive.
  const protocol::PacketLoader loader = [this, text](const Context& cx, marketwire::Packet& p) {
    return requestPacketStringContext(cx, text, p);
  };
  QUOTE_TRY(protocol::LoadHxFile(ctx, loader, &hx, false));
  return hx;
}

Result<marketwire::HqFile> ProtocolClient::queryDataHqFileContext(const Context& ctx, std::string_view text) {
  marketwire::HqFile hq;
  QUOTE_TRY(queryDataWithHqFileContext(ctx, text, hq));
  return hq;
}

Status ProtocolClient::queryDataWithHqFileContext(const Context& ctx, std::string_view text,
                                                  marketwire::HqFile& hq) {
  // The pooled packet goes back to the pool whether the load succeeds or fails; hq holds the
  // decoded result.
  std::unique_ptr<marketwire::Packet> packet = getPacket();
  const protocol::PacketLoader loader = [this, text](const Context& cx, marketwire::Packet& p) {
    return requestPacketStringContext(cx, text, p);
  };
  Status st = protocol::LoadHqFileInto(ctx, loader, packet.get(), &hq);
  putPacket(std::move(packet));
  return st;
}

}  // namespace quote
