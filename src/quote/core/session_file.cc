/*
 * Stores the connection's login token as a JSON session file and reads it back. The DecodeValue
 * tables and encodeAuthToken use the same keys in the same order, so a written file decodes to the
 * same record. Reading opens the file with openAuthTokenCacheFile, which checks type, owner and
 * mode on the open descriptor, then decodeAuthToken reads it within kAuthTokenFileLimit. Writing
 * goes through atomicWriteFile, which writes a temporary file and renames it over the target. The
 * ProtocolClient methods at the end connect these steps to the connection's current token;
 * SetAuthTokenFromBytes installs a decoded token only while holding lifecycleMu_.
 */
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

// Each entry binds a member pointer to its JSON key, and DecodeObject matches the keys. The key
// order is the one encodeAuthToken writes.
static Status DecodeValue(const json::RawValue& v, AuthPublicKey& out) {
  static constexpr std::array<json::Field<AuthPublicKey>, 6> kFields{{
      json::F<&AuthPublicKey::error_code>("error_code"),
      json::F<&AuthPublicKey::error_message>("error_message"),
      json::F<&AuthPublicKey::rsa_version>("rsa_version"),
      json::F<&AuthPublicKey::modulus>("modulus"),
      json::F<&AuthPublicKey::pubkey>("pubkey"),
      json::F<&AuthPublicKey::public_exponent>("public_exponent"),
  }};
  return json::DecodeObject(v, out, kFields);
}

static Status DecodeValue(const json::RawValue& v, AuthSession& out) {
  static constexpr std::array<json::Field<AuthSession>, 8> kFields{{
      json::F<&AuthSession::error_code>("error_code"),
      json::F<&AuthSession::error_message>("error_message"),
      json::F<&AuthSession::rsa_version>("rsa_version"),
      json::F<&AuthSession::user_id>("user_id"),
      json::F<&AuthSession::account>("account"),
      json::F<&AuthSession::session_id>("session_id"),
      json::F<&AuthSession::expires>("expires"),
      json::F<&AuthSession::third_sign>("third_sign"),
  }};
  return json::DecodeObject(v, out, kFields);
}

static Status DecodeValue(const json::RawValue& v, AuthPassport& out) {
  static constexpr std::array<json::Field<AuthPassport>, 5> kFields{{
      json::F<&AuthPassport::error_code>("error_code"),
      json::F<&AuthPassport::error_message>("error_message"),
      json::F<&AuthPassport::passport_value_string>("passport_value_string"),
      json::F<&AuthPassport::signature>("signature"),
      json::F<&AuthPassport::need_fix_passport>("need_fix_passport"),
  }};
  return json::DecodeObject(v, out, kFields);
}

static Status DecodeValue(const json::RawValue& v, AuthConfig& out) {
  static constexpr std::array<json::Field<AuthConfig>, 11> kFields{{
      json::F<&AuthConfig::public_key_url>("public_key_url"),
      json::F<&AuthConfig::verify_url>("verify_url"),
      json::F<&AuthConfig::product>("product"),
      json::F<&AuthConfig::product_value>("product_value"),
      json::F<&AuthConfig::qsid>("qsid"),
      json::F<&AuthConfig::version>("version"),
      json::F<&AuthConfig::securities>("securities"),
      json::F<&AuthConfig::mac_address>("mac_address"),
      json::F<&AuthConfig::imei>("imei"),
      json::F<&AuthConfig::language>("language"),
      json::F<&AuthConfig::user_agent>("user_agent"),
  }};
  return json::DecodeObject(v, out, kFields);
}

// The nested members auth_public_key, info, auth_passport and config are decoded through the
// overloads above. The keys encodeAuthToken writes under info are the AuthSession table's keys.
static Status DecodeValue(const json::RawValue& v, AuthToken& out) {
  static constexpr std::array<json::Field<AuthToken>, 5> kFields{{
      json::F<&AuthToken::flavor>("flavor"),
      json::F<&AuthToken::auth_public_key>("auth_public_key"),
      json::F<&AuthToken::info>("info"),
      json::F<&AuthToken::auth_passport>("auth_passport"),
      json::F<&AuthToken::config>("config"),
  }};
  return json::DecodeObject(v, out, kFields);
}

}  // namespace auth

namespace {

// The errno value is passed in rather than read here, so callers can also report a chosen code
// such as ENOTDIR or EEXIST. The message is "op path: " followed by the system's text for that
// code.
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
  // The recursion ends at an empty parent (a bare relative name) or at a path that already exists.
  // For "a/b/c" with nothing present, it creates a, then a/b, then a/b/c. An existing
  // non-directory on the way fails with ENOTDIR.
  if (dir.empty()) return {};
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return pathError("mkdir", dir.string(), ENOTDIR);
  }
  QUOTE_TRY(makeDirs(dir.parent_path()));
  // EEXIST is accepted because the directory may appear between the stat and the mkdir, for
  // example when another process creates it.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return pathError("mkdir", dir.string(), errno);
  return {};
}

Status writeAll(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    // write may store fewer bytes than asked. The loop drops what was written and retries the
    // rest, and it retries after a signal interruption (EINTR).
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
  // The self-check keeps a self-move from closing the descriptor it is about to keep. Otherwise
  // the old descriptor is closed before the other one is taken over.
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
  // With O_NOFOLLOW, a symbolic link at the path makes the open fail instead of reading the link's
  // target.
  if (!fd) return pathError("open", path, errno);
  struct stat st{};
  // Every check uses fstat on the opened descriptor, so the file checked is the file later read,
  // even if the name is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return pathError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Error::New("session file " + path + " is not a regular file");
  if (st.st_uid != owner) return Error::New("session file " + path + " is not owned by the current user");
  // Group or other bits are tightened, not refused. A 0644 file is set to 0600, and the re-stat
  // then finds no 0077 bits and accepts it. If the mode still shows such bits after the chmod, the
  // file is refused.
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
  // The descriptor closes when the temporary UniqueFd dies and any error is dropped. A chmod to
  // 0600 done by the check stays in effect.
  return openAuthTokenCacheFile(path, ::geteuid()).has_value();
}

bool authTokenMatchesConfig(const auth::AuthToken* token, const Config& config) {
  if (token == nullptr) return false;
  // Both sides are trimmed. A stored " alice " matches a configured "alice", a blank configured
  // name accepts any non-blank stored account, and a blank stored account never matches.
  const std::string_view stored = TrimSpace(token->info.account);
  if (stored.empty()) return false;
  const std::string_view wanted = TrimSpace(config.username);
  return wanted.empty() || wanted == stored;
}

std::unique_ptr<auth::AuthToken> loadReusableAuthToken(const ProtocolClient* transport, const std::string& path,
                                                       const Config& config) {
  if (transport == nullptr) return nullptr;
  // A missing file, a failed check and malformed JSON all end the same way: no token, and the
  // caller logs in normally.
  auto token = transport->loadAuthToken(path);
  if (!token || !authTokenMatchesConfig(token->get(), config)) return nullptr;
  return std::move(*token);
}

// need_fix_passport is the only boolean member and the error_code members are the only integers.
// Every other field is written as a string.
void encodeAuthToken(JsonWriter& w, const auth::AuthToken& t) {
  w.BeginObject();
  text(w, "flavor", t.flavor);
  w.Key("auth_public_key");
  w.BeginObject();
  integer(w, "error_code", t.auth_public_key.error_code);
  text(w, "error_message", t.auth_public_key.error_message);
  text(w, "rsa_version", t.auth_public_key.rsa_version);
  text(w, "modulus", t.auth_public_key.modulus);
  text(w, "pubkey", t.auth_public_key.pubkey);
  text(w, "public_exponent", t.auth_public_key.public_exponent);
  w.EndObject();
  w.Key("info");
  w.BeginObject();
  integer(w, "error_code", t.info.error_code);
  text(w, "error_message", t.info.error_message);
  text(w, "rsa_version", t.info.rsa_version);
  text(w, "user_id", t.info.user_id);
  text(w, "account", t.info.account);
  text(w, "session_id", t.info.session_id);
  text(w, "expires", t.info.expires);
  text(w, "third_sign", t.info.third_sign);
  w.EndObject();
  w.Key("auth_passport");
  w.BeginObject();
  integer(w, "error_code", t.auth_passport.error_code);
  text(w, "error_message", t.auth_passport.error_message);
  text(w, "passport_value_string", t.auth_passport.passport_value_string);
  text(w, "signature", t.auth_passport.signature);
  w.Key("need_fix_passport");
  w.Bool(t.auth_passport.need_fix_passport);
  w.EndObject();
  w.Key("config");
  w.BeginObject();
  text(w, "public_key_url", t.config.public_key_url);
  text(w, "verify_url", t.config.verify_url);
  text(w, "product", t.config.product);
  text(w, "product_value", t.config.product_value);
  text(w, "qsid", t.config.qsid);
  text(w, "version", t.config.version);
  text(w, "securities", t.config.securities);
  text(w, "mac_address", t.config.mac_address);
  text(w, "imei", t.config.imei);
  text(w, "language", t.config.language);
  text(w, "user_agent", t.config.user_agent);
  w.EndObject();
  w.EndObject();
}

Result<std::string> encodeAuthTokenBytes(const auth::AuthToken* token) {
  if (token == nullptr) return Error::New("auth token is incomplete");
  JsonWriter w;
  encodeAuthToken(w, *token);
  // The final newline is written with the rest: added to the taken text, it
  // would copy the whole file again into twice its room.
  w.Frame("\n");
  return w.Take();
}

// The data must be a single JSON object fitting the AuthToken table above, and the decoded record
// is returned on the heap.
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
  // This uses the same limit saveAuthToken checks before writing, so any file it writes can be
  // read back.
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
  // Up to 100 names are tried, each ending in 10 random decimal digits. For "/d/account.session" a
  // name looks like "/d/.account.session.tmp-" followed by the digits: hidden, and in the target's
  // directory so the rename stays on one filesystem. With O_EXCL, an existing name (EEXIST) leads
  // to another try, and any other error stops.
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    auto digits = codec::randDecimalString(10, false);
    if (!digits) return digits.error();
    tmp = (dir / ("." + base + ".tmp-" + *digits)).string();
    fd = UniqueFd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd && errno != EEXIST) return pathError("open", tmp, errno);
  }
  if (!fd) return pathError("open", tmp, EEXIST);
  bool renamed = false;
  // Every return before the rename removes the temporary file. The cleanup holds references, so it
  // sees the final name and the renamed flag.
  struct Cleanup {
    const std::string& name;
    bool& done;
    ~Cleanup() {
      if (!done) ::unlink(name.c_str());
    }
  } cleanup{tmp, renamed};

  // The umask may remove bits from the open mode, so the mode is set to exactly 0600 here.
  if (::fchmod(fd.get(), 0600) != 0) return pathError("chmod", tmp, errno);
  QUOTE_TRY(writeAll(fd.get(), data, tmp));
  // The data reaches the disk before the rename, so the name never points at a file whose contents
  // are not yet stored.
  if (::fsync(fd.get()) != 0) return pathError("sync", tmp, errno);
  // release() keeps the UniqueFd from closing the descriptor a second time. A close error is
  // reported because close can report a failed write.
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
  // unlink removes the name, never a link's target, and a file that is already gone counts as
  // success.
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
  // Surrounding blanks are trimmed from the path, and the trimmed path is the one written to.
  const std::string_view p = TrimSpace(path);
  if (p.empty()) return Error::New("auth token filename is empty");
  // Written from the encoder's own buffer: a token refused for its size is
  // never copied.
  JsonWriter w;
  encodeAuthToken(w, **token);
  w.Frame("\n");
  // A file the reader refuses would only stand in for a session that cannot
  // be restored.
  if (w.size() > static_cast<size_t>(kAuthTokenFileLimit)) {
    return Error::New("auth token of " + std::to_string(w.size()) + " bytes exceeds the session file limit " +
                      std::to_string(kAuthTokenFileLimit));
  }
  return atomicWriteFile(std::string(p), w.view());
}

Result<std::string> ProtocolClient::GetAuthTokenBytes() const {
  auto token = currentAuthToken();
  if (!token) return token.error();
  return encodeAuthTokenBytes(token->get());
}

Status ProtocolClient::SetAuthTokenFromBytes(std::string_view data) {
  if (data.empty()) return Error::New("empty session data");
  // Bytes given by the caller pass through the same bounded reader as a file, so data over
  // kAuthTokenFileLimit is refused the same way.
  boundedio::BytesReader reader(AsBytes(data));
  auto bounded = boundedio::ReadAll(&reader, kAuthTokenFileLimit);
  if (!bounded) return bounded.error();
  auto token = decodeAuthTokenBytes(*bounded);
  if (!token) return token.error();
  // Decoding finishes before the lock is taken, so lifecycleMu_ covers only installing the token,
  // and a decode failure leaves the current token unchanged.
  std::lock_guard life(lifecycleMu_);
  applyAuthToken(token->get());
  return {};
}

}  // namespace quote
