/*
 * Builds, connects and closes the client session. NewClient applies the options and validates
 * them, then builds either an offline client or a connected one. The connected path first tries a
 * saved session token and falls back to a full login, then saves the token and wipes the
 * credentials. Each request text is routed through transportForRequest, which returns the main
 * connection or opens and caches one extra connection per preferred address name under routeMu_.
 * Close disconnects the main connection and then the extra ones. The query-road lambdas capture
 * `this`, so they must not outlive the client.
 */
#include "quote/core/client.h"

#include "internal/protocol/routing.h"
#include "quote/core/session_file.h"

namespace quote {
namespace {

// A single error is returned unchanged; for several, their messages are joined one per line
// (errors "a" and "b" give "a\nb") and Join keeps the originals.
Error joinErrors(const std::vector<Error>& errs) {
  if (errs.size() == 1) return errs.front();
  std::string text;
  for (const Error& e : errs) {
    if (!text.empty()) text.push_back('\n');
    text.append(e.message());
  }
  return Error::Join(std::move(text), errs);
}

}  // namespace

Client::~Client() = default;

Result<Client*> Client::base(Client* c) {
  if (c == nullptr) return Error::New("nil Client");
  return c;
}

// Makes no connect call: it fills in the defaulted config, derives the protocol options from it
// and creates the main transport from those options.
std::shared_ptr<Client> Client::newOfflineClient(const Config& config) {
  std::shared_ptr<Client> c(new Client());
  c->config_ = config.withDefaults();
  c->options_ = c->config_.toProtocolClientOptions();
  c->transport_ = ProtocolClient::newProtocolClient(c->options_);
  return c;
}

Result<std::shared_ptr<Client>> Client::newConnectedClient(const Context& ctx, const Config& config) {
  const Config defaulted = config.withDefaults();
  QUOTE_TRY(defaulted.validate());
  std::shared_ptr<Client> c = newOfflineClient(defaulted);
  const std::string path = resolveTokenFilePath(c->config_.token_cache_dir, kSessionFileName);
  // Only an ErrSessionRejected failure falls through to a full login; any other failure of the
  // saved session aborts as "restore account session".
  if (auto saved = loadReusableAuthToken(c->transport_.get(), path, c->config_)) {
    Status st = c->transport_->connectWithSessionTokenContext(ctx, saved.get());
    if (st) {
      c->scrubSourceCredentials();
      return c;
    }
    if (!Is(st.error(), ErrSessionRejected)) return Error::Wrap("restore account session", st.error());
  }
  // Credentials are wiped only after a connect succeeds, because the full login still needs the
  // password and login source.
  QUOTE_TRY(c->transport_->connectContext(ctx));
  // A failed save (a full disk, an entry that cannot be replaced, a token too
  // large for the file) leaves an earlier file as it was, which still holds
  // its own login's session; the client reports that this login's was not saved.
  c->login_session_saved_ = c->transport_->saveAuthToken(path).has_value();
  c->scrubSourceCredentials();
  return c;
}

// Options run in order and null entries are skipped. An error recorded in o.err is returned before
// validation.
Result<std::shared_ptr<Client>> NewClient(const std::vector<ClientOptionPtr>& options) {
  ClientOptions o = ClientOptions::initial();
  for (const ClientOptionPtr& opt : options) {
    if (opt) opt->ApplyClientOption(&o);
  }
  if (o.err) return *o.err;
  QUOTE_TRY(o.config.validate());
  if (o.connect) return Client::newConnectedClient(o.context, o.config);
  return Client::newOfflineClient(o.config);
}

void Client::scrubSourceCredentials() {
  config_.password.Wipe();
  config_.login_source.reset();
  options_.password.Wipe();
  options_.login_source.reset();
  if (transport_) transport_->scrubCredentials();
}

// A failed main disconnect does not stop the loop, so the extra connections are still closed and
// all errors are reported together.
Status Client::Close() {
  std::vector<Error> errs;
  if (transport_) {
    if (Status st = transport_->disconnect(); !st) errs.push_back(st.error());
  }
  if (Status st = closeRouteTransports(); !st) errs.push_back(st.error());
  if (errs.empty()) return {};
  return joinErrors(errs);
}

// routesClosed_ is set under the lock before the map is taken, so a concurrent transportForRequest
// cannot cache a new connection afterwards. The disconnects then run outside the lock.
Status Client::closeRouteTransports() {
  std::unique_ptr<std::map<std::string, std::shared_ptr<ProtocolClient>, std::less<>>> routes;
  {
    std::lock_guard lock(routeMu_);
    routesClosed_ = true;
    routes = std::move(routeTransports_);
  }
  if (!routes) return {};
  std::vector<Error> errs;
  for (auto& [name, t] : *routes) {
    // Entries that share the main transport are skipped because Close disconnects it separately.
    if (!t || t == transport_) continue;
    if (Status st = t->disconnect(); !st) errs.push_back(st.error());
  }
  if (errs.empty()) return {};
  return joinErrors(errs);
}

// Returns the main connection when the text has no route, the route has no address constraints,
// the current address is unknown, or the preferred name is already the current one.
Result<std::shared_ptr<ProtocolClient>> Client::transportForRequest(const Context& ctx, std::string_view text) {
  if (!transport_) return ErrNotConnected;
  const auto route = protocol::ResolveRoute(text);
  if (!route || (route->addr_names.empty() && route->addr_families.empty())) return transport_;
  const protocol::CurrentAddrRoute current = protocol::ResolveCurrentAddrRoute(transport_->selectAddr());
  if (!current.known) return transport_;
  const std::string preferred = route->PreferredAddrName();
  if (preferred == current.name) return transport_;
  if (preferred.empty()) {
    if (route->MatchesCurrentAddr(current.name, current.family)) return transport_;
    return Error::New("request protocol \"" + route->key + "\" requires " + route->ExpectedAddrDisplay() +
                      " but has no routable address");
  }

  // The lock is held through the connect, so two concurrent requests for the same name open only
  // one extra connection. Other routed requests wait meanwhile.
  std::lock_guard lock(routeMu_);
  if (routesClosed_ || transport_->closed()) return ErrNotConnected;
  if (routeTransports_) {
    if (auto it = routeTransports_->find(preferred); it != routeTransports_->end()) return it->second;
  }
  auto token = transport_->authTokenSnapshot();
  if (!token) {
    return Error::WithId(ErrNotConnected,
                         std::string(ErrNotConnected.text()) + ": request protocol \"" + route->key + "\" requires " +
                             route->ExpectedAddrDisplay(),
                         Error(ErrNotConnected));
  }
  // The extra connection copies the main options but selects the preferred address and drops the
  // username and password. It authenticates with a snapshot of the main connection's token.
  ProtocolClientOptions opts = options_;
  opts.select_addr = preferred;
  opts.username.clear();
  opts.password.Wipe();
  opts.login_source.reset();
  auto extra = ProtocolClient::newProtocolClient(std::move(opts));
  // A failed connection is disconnected and not cached, so the next request for that name tries
  // again.
  if (Status st = extra->connectWithSessionTokenContext(ctx, token.get()); !st) {
    (void)extra->disconnect();
    return Error::Wrap("connect protocol route " + protocol::DisplayAddrName(preferred), st.error());
  }
  if (!routeTransports_) {
    routeTransports_ = std::make_unique<std::map<std::string, std::shared_ptr<ProtocolClient>, std::less<>>>();
  }
  (*routeTransports_)[preferred] = extra;
  return extra;
}

// The Pooled holder's destructor returns the packet to the pool on every exit, including routing
// and request errors.
Status Client::withPooledPacket(const Context& ctx, std::string_view text, const PacketReader& reader) {
  // The packet goes back to the pool however the query ends.
  struct Pooled {
    std::unique_ptr<marketwire::Packet> p = getPacket();
    ~Pooled() { putPacket(std::move(p)); }
  } packet;
  QUOTE_ASSIGN_OR_RETURN(std::shared_ptr<ProtocolClient> transport, transportForRequest(ctx, text));
  QUOTE_TRY(transport->requestPacketStringContext(ctx, text, *packet.p));
  return reader(*packet.p);
}

HxFileQuery Client::hxFileRoad() {
  return [this](const Context& ctx, std::string_view text) { return queryDataContext(ctx, text); };
}

HqFileQuery Client::hqFileRoad() {
  return [this](const Context& ctx, std::string_view text) { return queryDataHqFileContext(ctx, text); };
}

PacketQuery Client::packetRoad() {
  return [this](const Context& ctx, std::string_view text, const PacketReader& reader) {
    return withPooledPacket(ctx, text, reader);
  };
}

HttpGetQuery Client::httpGetRoad() {
  return [this](const Context& ctx, std::string_view url, const HeaderMap& headers) {
    return httpGetBytesWithHeadersContextClient(ctx, config_.http_client, url, headers);
  };
}

// A routing error is returned before anything is sent.
Result<marketwire::HxFile> Client::queryDataContext(const Context& ctx, std::string_view text) {
  auto t = transportForRequest(ctx, text);
  if (!t) return t.error();
  return (*t)->queryDataContext(ctx, text);
}

Result<marketwire::HqFile> Client::queryDataHqFileContext(const Context& ctx, std::string_view text) {
  auto t = transportForRequest(ctx, text);
  if (!t) return t.error();
  return (*t)->queryDataHqFileContext(ctx, text);
}

Result<std::shared_ptr<cloud::Client>> Client::cloudClient() const {
  if (!transport_ || !transport_->cloud()) return Error::New("nil cloud client");
  return transport_->cloud();
}

std::shared_ptr<const PermissionSnapshot> Client::permissionSnapshot() const {
  return transport_ ? transport_->permissionSnapshot() : nullptr;
}

// The count is 0 before the first extra connection is opened and after closeRouteTransports has
// taken the map.
size_t Client::routeTransportCount() const {
  std::lock_guard lock(routeMu_);
  return routeTransports_ ? routeTransports_->size() : 0;
}

}  // namespace quote
