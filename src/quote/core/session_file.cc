#include "quote/core/session_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "internal/boundedio/boundedio.h"
#include "internal/codec/random.h"
#include "internal/support/json_reader.h"
#include "internal/support/text.h"
#include "quote/core/transport.h"

namespace quote {

// The record's JSON form: one member per field, in the token's field order.
// These overloads live in the token's namespace so the field tables find them.
namespace auth {

static Status DecodeValue(const json::RawValue& v, AuthPublicKey& out) {
  static constexpr std::array<json::Field<AuthPublicKey>, 6> kFields{{
      json::F<&AuthPublicKey::ErrorCode>("error_code"),
      json::F<&AuthPublicKey::ErrorMessage>("error_message"),
      json::F<&AuthPublicKey::RSAVersion>("rsa_version"),
      json::F<&AuthPublicKey::Modulus>("modulus"),
      json::F<&AuthPublicKey::Pubkey>("pubkey"),
      json::F<&AuthPublicKey::PublicExponent>("public_exponent"),
  }};
  return json::DecodeObject(v, out, kFields);
}

static Status DecodeValue(const json::RawValue& v, AuthSession& out) {
  static constexpr std::array<json::Field<AuthSession>, 8> kFields{{
      json::F<&AuthSession::ErrorCode>("error_code"),
      json::F<&AuthSession::ErrorMessage>("error_message"),
      json::F<&AuthSession::RSAVersion>("rsa_version"),
      json::F<&AuthSession::UserID>("user_id"),
      json::F<&AuthSession::Account>("account"),
      json::F<&AuthSession::SessionID>("session_id"),
      json::F<&AuthSession::Expires>("expires"),
      json::F<&AuthSession::ThirdSign>("third_sign"),
  }};
  return json::DecodeObject(v, out, kFields);
}

static Status DecodeValue(const json::RawValue& v, AuthPassport& out) {
  static constexpr std::array<json::Field<AuthPassport>, 5> kFields{{
      json::F<&AuthPassport::ErrorCode>("error_code"),
      json::F<&AuthPassport::ErrorMessage>("error_message"),
      json::F<&AuthPassport::PassportValueString>("passport_value_string"),
      json::F<&AuthPassport::Signature>("signature"),
      json::F<&AuthPassport::NeedFixPassport>("need_fix_passport"),
  }};
  return json::DecodeObject(v, out, kFields);
}

static Status DecodeValue(const json::RawValue& v, AuthConfig& out) {
  static constexpr std::array<json::Field<AuthConfig>, 11> kFields{{
      json::F<&AuthConfig::PublicKeyURL>("public_key_url"),
      json::F<&AuthConfig::VerifyURL>("verify_url"),
      json::F<&AuthConfig::Product>("product"),
      json::F<&AuthConfig::ProductValue>("product_value"),
      json::F<&AuthConfig::QSID>("qsid"),
      json::F<&AuthConfig::Version>("version"),
      json::F<&AuthConfig::Securities>("securities"),
      json::F<&AuthConfig::MacAddress>("mac_address"),
      json::F<&AuthConfig::IMEI>("imei"),
      json::F<&AuthConfig::Language>("language"),
      json::F<&AuthConfig::UserAgent>("user_agent"),
  }};
  return json::DecodeObject(v, out, kFields);
}

static Status DecodeValue(const json::RawValue& v, AuthToken& out) {
  static constexpr std::array<json::Field<AuthToken>, 5> kFields{{
      json::F<&AuthToken::Flavor>("flavor"),
      json::F<&AuthToken::AuthPublicKey>("auth_public_key"),
      json::F<&AuthToken::Info>("info"),
      json::F<&AuthToken::AuthPassport>("auth_passport"),
      json::F<&AuthToken::Config>("config"),
  }};
  return json::DecodeObject(v, out, kFields);
}

}  // namespace auth

namespace {

Error pathError(std::string_view op, const std::string& path, int err) {
  return Error::New(std::string(op) + " " + path + ": " + std::strerror(err));
}

void text(JsonWriter& w, std::string_view key, std::string_view value) {
  w.Key(key);
  w.String(value);
}

void integer(JsonWriter& w, std::string_view key, int64_t value) {
  w.Key(key);
  w.Int(value);
}

// mkdir -p with mode 0700 for the missing directories; existing ones stay.
Status makeDirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return pathError("mkdir", dir.string(), ENOTDIR);
  }
  QUOTE_TRY(makeDirs(dir.parent_path()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return pathError("mkdir", dir.string(), errno);
  return {};
}

Status writeAll(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("write", name, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

Result<UniqueFd> openAuthTokenCacheFile(const std::string& path, uid_t owner) {
  // O_NONBLOCK: a FIFO planted under the name must not block the open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return pathError("open", path, errno);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return pathError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Error::New("session file " + path + " is not a regular file");
  if (st.st_uid != owner) return Error::New("session file " + path + " is not owned by the current user");
  if ((st.st_mode & 0077) != 0) {
    if (::fchmod(fd.get(), 0600) != 0) return pathError("chmod", path, errno);
    if (::fstat(fd.get(), &st) != 0) return pathError("stat", path, errno);
    if (!S_ISREG(st.st_mode) || (st.st_mode & 0077) != 0) {
      return Error::New("session file " + path + " is readable by others");
    }
  }
  return fd;
}

bool prepareAuthTokenCacheFile(const std::string& path) {
  return openAuthTokenCacheFile(path, ::geteuid()).has_value();
}

bool authTokenMatchesConfig(const auth::AuthToken* token, const Config& config) {
  if (token == nullptr) return false;
  const std::string_view stored = TrimSpace(token->Info.Account);
  if (stored.empty()) return false;
  const std::string_view wanted = TrimSpace(config.Username);
  return wanted.empty() || wanted == stored;
}

std::unique_ptr<auth::AuthToken> loadReusableAuthToken(const ProtocolClient* transport, const std::string& path,
                                                       const Config& config) {
  if (transport == nullptr) return nullptr;
  auto token = transport->loadAuthToken(path);
  if (!token || !authTokenMatchesConfig(token->get(), config)) return nullptr;
  return std::move(*token);
}

void encodeAuthToken(JsonWriter& w, const auth::AuthToken& t) {
  w.BeginObject();
  text(w, "flavor", t.Flavor);
  w.Key("auth_public_key");
  w.BeginObject();
  integer(w, "error_code", t.AuthPublicKey.ErrorCode);
  text(w, "error_message", t.AuthPublicKey.ErrorMessage);
  text(w, "rsa_version", t.AuthPublicKey.RSAVersion);
  text(w, "modulus", t.AuthPublicKey.Modulus);
  text(w, "pubkey", t.AuthPublicKey.Pubkey);
  text(w, "public_exponent", t.AuthPublicKey.PublicExponent);
  w.EndObject();
  w.Key("info");
  w.BeginObject();
  integer(w, "error_code", t.Info.ErrorCode);
  text(w, "error_message", t.Info.ErrorMessage);
  text(w, "rsa_version", t.Info.RSAVersion);
  text(w, "user_id", t.Info.UserID);
  text(w, "account", t.Info.Account);
  text(w, "session_id", t.Info.SessionID);
  text(w, "expires", t.Info.Expires);
  text(w, "third_sign", t.Info.ThirdSign);
  w.EndObject();
  w.Key("auth_passport");
  w.BeginObject();
  integer(w, "error_code", t.AuthPassport.ErrorCode);
  text(w, "error_message", t.AuthPassport.ErrorMessage);
  text(w, "passport_value_string", t.AuthPassport.PassportValueString);
  text(w, "signature", t.AuthPassport.Signature);
  w.Key("need_fix_passport");
  w.Bool(t.AuthPassport.NeedFixPassport);
  w.EndObject();
  w.Key("config");
  w.BeginObject();
  text(w, "public_key_url", t.Config.PublicKeyURL);
  text(w, "verify_url", t.Config.VerifyURL);
  text(w, "product", t.Config.Product);
  text(w, "product_value", t.Config.ProductValue);
  text(w, "qsid", t.Config.QSID);
  text(w, "version", t.Config.Version);
  text(w, "securities", t.Config.Securities);
  text(w, "mac_address", t.Config.MacAddress);
  text(w, "imei", t.Config.IMEI);
  text(w, "language", t.Config.Language);
  text(w, "user_agent", t.Config.UserAgent);
  w.EndObject();
  w.EndObject();
}

Result<std::string> encodeAuthTokenBytes(const auth::AuthToken* token) {
  if (token == nullptr) return Error::New("auth token is incomplete");
  JsonWriter w;
  encodeAuthToken(w, *token);
  std::string out = w.Take();
  out.push_back('\n');
  return out;
}

Result<std::unique_ptr<auth::AuthToken>> decodeAuthTokenBytes(std::string_view data) {
  // Trailing blanks (the final newline) are part of valid JSON whitespace.
  auto token = std::make_unique<auth::AuthToken>();
  if (json::DecodeStrict(data, *token)) return token;
  auto fresh = std::make_unique<auth::AuthToken>();
  QUOTE_TRY(json::DecodeStrict(data, *fresh));
  return fresh;
}

Result<std::unique_ptr<auth::AuthToken>> decodeAuthToken(int fd) {
  boundedio::FdReader reader(fd);
  auto data = boundedio::ReadAll(&reader, kAuthTokenFileLimit);
  if (!data) return data.error();
  return decodeAuthTokenBytes(*data);
}

Status atomicWriteFile(const std::string& path, std::string_view data, const std::function<Status()>& beforeRename) {
  const std::filesystem::path target(path);
  const std::filesystem::path dir = target.parent_path();
  QUOTE_TRY(makeDirs(dir));
  const std::string base = target.filename().string();
  std::string tmp;
  UniqueFd fd;
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    auto digits = codec::randDecimalString(10, false);
    if (!digits) return digits.error();
    tmp = (dir / ("." + base + ".tmp-" + *digits)).string();
    fd = UniqueFd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd && errno != EEXIST) return pathError("open", tmp, errno);
  }
  if (!fd) return pathError("open", tmp, EEXIST);
  bool renamed = false;
  struct Cleanup {
    const std::string& name;
    bool& done;
    ~Cleanup() {
      if (!done) ::unlink(name.c_str());
    }
  } cleanup{tmp, renamed};

  if (::fchmod(fd.get(), 0600) != 0) return pathError("chmod", tmp, errno);
  QUOTE_TRY(writeAll(fd.get(), data, tmp));
  if (::fsync(fd.get()) != 0) return pathError("sync", tmp, errno);
  if (::close(fd.release()) != 0) return pathError("close", tmp, errno);
  if (beforeRename) QUOTE_TRY(beforeRename());
  if (::rename(tmp.c_str(), path.c_str()) != 0) return pathError("rename", tmp, errno);
  renamed = true;
  // Make the rename itself durable; a failure here changes nothing for readers.
  UniqueFd dfd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd) (void)::fsync(dfd.get());
  return {};
}

Status deleteAuthTokenFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return pathError("remove", path, errno);
  return {};
}

// ---- the connection's side ----

Result<std::unique_ptr<auth::AuthToken>> ProtocolClient::loadAuthToken(const std::string& path) const {
  auto fd = openAuthTokenCacheFile(path, ::geteuid());
  if (!fd) return fd.error();
  return decodeAuthToken(fd->get());
}

Status ProtocolClient::saveAuthToken(const std::string& path) const {
  auto token = currentAuthToken();
  if (!token) return token.error();
  const std::string_view p = TrimSpace(path);
  if (p.empty()) return Error::New("auth token filename is empty");
  auto bytes = encodeAuthTokenBytes(token->get());
  if (!bytes) return bytes.error();
  return atomicWriteFile(std::string(p), *bytes);
}

Result<std::string> ProtocolClient::GetAuthTokenBytes() const {
  auto token = currentAuthToken();
  if (!token) return token.error();
  return encodeAuthTokenBytes(token->get());
}

Status ProtocolClient::SetAuthTokenFromBytes(std::string_view data) {
  if (data.empty()) return Error::New("empty session data");
  boundedio::BytesReader reader(AsBytes(data));
  auto bounded = boundedio::ReadAll(&reader, kAuthTokenFileLimit);
  if (!bounded) return bounded.error();
  auto token = decodeAuthTokenBytes(*bounded);
  if (!token) return token.error();
  std::lock_guard life(lifecycleMu_);
  applyAuthToken(token->get());
  return {};
}

}  // namespace quote
