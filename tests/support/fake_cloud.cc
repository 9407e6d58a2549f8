/*
 * Fakes the cloud services behind the host kinds cloudauth, cloudcookie, usercontent, cloudstorage
 * and dataquery on one FakeHTTPServer. All state lives in one shared State under a mutex. A login
 * through cloudauth creates a session. cloudcookie turns a known session into a sid cookie.
 * usercontent and dataquery require that cookie. cloudstorage checks the session fields sent in
 * its forms. The self-stock list and the stored files carry versions that writes must match.
 * Setters let a test seed sessions, files, descriptions and one-shot failures.
 */
#include "support/fake_cloud.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "internal/auth/token.h"
#include "internal/cloud/encoding.h"
#include "internal/cloud/lists.h"
#include "internal/cloud/storage.h"
#include "internal/codec/gbk.h"
#include "internal/support/json_reader.h"
#include "internal/support/json_writer.h"
#include "internal/support/url.h"

namespace quote::testing {
namespace {

// Splits a&b pairs without decoding. Pieces without '=' are dropped, a later duplicate wins, and
// the empty piece in "a=1&&b=2" is skipped.
std::map<std::string, std::string> rawForm(std::string_view body) {
  std::map<std::string, std::string> out;
  while (!body.empty()) {
    size_t amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos) out[std::string(pair.substr(0, eq))] = std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    body.remove_prefix(amp + 1);
  }
  return out;
}

// Decodes through ParseQuery, keeping one value per name: the one written last.
std::map<std::string, std::string> urlForm(std::string_view body) {
  std::map<std::string, std::string> out;
  for (auto& [k, v] : ParseQuery(body)) out[k] = v;
  return out;
}

std::string quoted(std::string_view s) {
  std::string out;
  JsonWriter::AppendQuoted(out, s);
  return out;
}

// Prefixes a GBK XML declaration and encodes to GBK. The result is used directly, so the text must
// be one GBK can encode.
std::string gbkXML(std::string_view utf8) {
  return *codec::EncodeUTF8ToGBK(std::string("<?xml version=\"1.0\" encoding=\"GBK\"?>") + std::string(utf8));
}

FakeHTTPReply xmlReply(std::string body) {
  FakeHTTPReply r(200, std::move(body));
  r.content_type = "text/xml";
  return r;
}

FakeHTTPReply protoReply(std::string body) {
  FakeHTTPReply r(200, std::move(body));
  r.content_type = "application/octet-stream";
  return r;
}

// Deleter that lets unique_ptr free the key with EVP_PKEY_free when State is destroyed.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

}  // namespace

// Everything the handlers and FakeCloud's methods touch. Handlers run with mu held (see install),
// and every public method takes it too.
struct FakeCloud::State {
  mutable std::mutex mu;
  std::unique_ptr<EVP_PKEY, KeyFree> key;
  std::string modulus_hex;
  std::string account = "alice";
  std::string password = "secret";
  struct Sess {
    std::string user_id, expires, sign;
  };
  std::map<std::string, Sess> sessions;  // by session id
  std::map<std::string, std::string> cookies;  // cookie value to session id
  int logins = 0;
  int cookie_requests = 0;
  std::string issued_cookie;
  std::string self_stock = ",";
  // The self-stock list starts at version 1. A write must send the current version.
  int64_t self_stock_version = 1;
  EmptyStore empty = EmptyStore::kNone;
  int64_t store_version = 0;
  std::map<std::string, cloud::CloudFile> files;  // by id bytes
  int32_t refuse_upload = 0;
  // The first fail_after download requests pass; then fail_downloads of them answer
  // fail_download_status. See storage.
  int fail_downloads = 0;
  int fail_download_status = 0;
  int fail_after = 0;
  std::vector<std::string> uploads;
  std::map<int64_t, std::string> descriptions;
  // How many dataquery requests in a row get the cookie-expired reply, whatever their cookie.
  int expired = 0;
  // One-shot replies per host kind, served before that kind's handler runs.
  std::map<std::string, FakeHTTPReply> fail_next;

  // Erases the reply, so only the next request of that kind gets it.
  std::optional<FakeHTTPReply> takeFailure(const std::string& kind) {
    auto it = fail_next.find(kind);
    if (it == fail_next.end()) return std::nullopt;
    FakeHTTPReply r = it->second;
    fail_next.erase(it);
    return r;
  }

  // The field is still percent-encoded; wrapping it as v=... lets urlForm decode it. The first
  // EVP_PKEY_decrypt call, with a null buffer, asks for the output size; the second decrypts. Any
  // failure gives an empty string.
  std::string decrypt(std::string_view field) {
    std::string escaped(field);
    std::optional<std::string> cipher = auth::base64Decode(urlForm("v=" + escaped)["v"]);
    if (!cipher) return {};
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                              &EVP_PKEY_CTX_free);
    size_t len = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(cipher->data());
    if (EVP_PKEY_decrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &len, in, cipher->size()) != 1) {
      return {};
    }
    std::string out(len, '\0');
    if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, in, cipher->size()) != 1) {
      return {};
    }
    out.resize(len);
    return codec::DecodeGBKToUTF8String(out);
  }

  FakeHTTPReply auth(const RecordedRequest& r) {
    // GET is only the public-key request, matched against the exact query text, argument order
    // included.
    if (r.method == "GET") {
      if (r.query != "reqtype=do_rsa&type=get_pubkey") return FakeHTTPReply(400, "bad query");
      return xmlReply(gbkXML("<r><ret code=\"0\" msg=\"成功\"/><item rsa_version=\"v7\" pubkey=\"-\" modulus=\"" +
                             modulus_hex + "\" publicExponent=\"010001\"/></r>"));
    }
    // The whole POST body is decoded from GBK before splitting, so the encrypted fields are read
    // from the decoded text.
    std::string body = codec::DecodeGBKToUTF8String(r.body);
    auto form = rawForm(body);
    if (form["reqtype"] == "unified_login") {
      // logins counts every attempt, failed ones too.
      ++logins;
      if (form["rsa_version"] != "v7" || decrypt(form["account"]) != account ||
          decrypt(form["passwd"]) != password) {
        return xmlReply(gbkXML("<r><ret code=\"-1\" msg=\"密码错误\"/></r>"));
      }
      // Session ids take the attempt count, so after one failed and one good login the id is
      // login-session-2.
      std::string sid = "login-session-" + std::to_string(logins);
      // storage later compares this session's expires and sign with the form's expires and token
      // fields.
      sessions[sid] = Sess{"20002", "2031-05-06 07:08:09", "login-sign"};
      return xmlReply(gbkXML("<r><ret code=\"0\" msg=\"ok\"/><item userid=\"20002\" account=\"" + account +
                             "\" sessionid=\"" + sid +
                             "\" rsa_version=\"v7\" expires=\"2031-05-06 07:08:09\" third_sign=\"login-sign\"/></r>"));
    }
    if (form["reqtype"] == "verify") {
      // verify needs a known session, seeded or from a login, whose user id matches.
      auto it = sessions.find(form["sessionid"]);
      if (it == sessions.end() || it->second.user_id != form["userid"]) {
        return xmlReply(gbkXML("<r><ret code=\"-2\" msg=\"会话无效\"/></r>"));
      }
      return xmlReply(gbkXML("<r><ret code=\"0\" msg=\"ok\"/></r>"));
    }
    return FakeHTTPReply(400, "bad reqtype");
  }

  FakeHTTPReply cookie(const RecordedRequest& r) {
    // Every request, good or bad, raises cookie_requests, which makes each cookie unique: for
    // sess-1, the third request gets sid=sess-1-3. cookies only grows, so earlier cookies stay
    // accepted.
    ++cookie_requests;
    auto q = urlForm(r.query);
    auto it = sessions.find(q["sessionid"]);
    if (it == sessions.end() || it->second.user_id != q["userid"]) return FakeHTTPReply(403, "unknown session");
    std::string value = q["sessionid"] + "-" + std::to_string(cookie_requests);
    cookies[value] = q["sessionid"];
    issued_cookie = "sid=" + value;
    FakeHTTPReply reply(200, "ok");
    reply.headers.emplace_back("Set-Cookie", issued_cookie + "; Path=/");
    return reply;
  }

  // The session of a request's "sid" cookie, if it is one this fake issued.
  bool cookieOK(const RecordedRequest& r) {
    auto it = r.headers.find("cookie");
    // The whole header must be sid=<value>. A cookie header with other cookies before or after it
    // fails.
    if (it == r.headers.end() || !it->second.starts_with("sid=")) return false;
    return cookies.contains(it->second.substr(4));
  }

  std::string selfStockData(bool modify) {
    // num is the count of entries ParseSelfStockString finds. A modify reply carries the list as
    // current_selfstock, a query reply as selfstock, each with the version as it now stands.
    int64_t num = static_cast<int64_t>(cloud::ParseSelfStockString(self_stock).size());
    if (modify) {
      return "{\"rtime\":\"2026-01-02 03:04:05\",\"version\":" + std::to_string(self_stock_version) +
             ",\"num\":" + std::to_string(num) + ",\"current_selfstock\":" + quoted(self_stock) +
             ",\"current_tops\":\"\"}";
    }
    return "{\"selfstock\":" + quoted(self_stock) + ",\"rtime\":\"2026-01-02 03:04:05\",\"version\":" +
           std::to_string(self_stock_version) + ",\"num\":" + std::to_string(num) +
           ",\"merge_status\":0,\"alert_text\":\"\",\"tops\":\"\"}";
  }

  FakeHTTPReply userContent(const RecordedRequest& r) {
    // Without an issued cookie the reply is HTTP 401. A path ending in /query reads; anything else
    // writes.
    if (!cookieOK(r)) return FakeHTTPReply(401, "{\"status_code\":401,\"status_msg\":\"unauthorized\"}");
    if (r.path.ends_with("/query")) {
      return FakeHTTPReply(200, "{\"status_code\":0,\"status_msg\":\"ok\",\"data\":" + selfStockData(false) + "}");
    }
    auto form = urlForm(r.body);
    if (form["from"] != "qzvpc_zuno") return FakeHTTPReply(400, "bad from");
    // The form's version must equal the current one as text. A stale one gets status_code -3 and
    // leaves the list alone. Writing with version 1 while the list is at 1 stores it and moves it
    // to 2.
    if (form["version"] != std::to_string(self_stock_version)) {
      return FakeHTTPReply(200, "{\"status_code\":-3,\"status_msg\":\"version conflict\",\"data\":null}");
    }
    self_stock = form["selfstock"];
    ++self_stock_version;
    return FakeHTTPReply(200, "{\"status_code\":0,\"status_msg\":\"ok\",\"data\":" + selfStockData(true) + "}");
  }

  // Passes when sessionid names a known session whose user id, expires and sign equal the userid,
  // expires and token fields. A missing field reads as empty.
  bool storeSessionOK(const std::map<std::string, std::string>& f) {
    auto get = [&](const char* k) {
      auto it = f.find(k);
      return it == f.end() ? std::string() : it->second;
    };
    auto it = sessions.find(get("sessionid"));
    return it != sessions.end() && it->second.user_id == get("userid") && it->second.expires == get("expires") &&
           it->second.sign == get("token");
  }

  FakeHTTPReply storage(const RecordedRequest& r) {
    // A multipart request is an upload. Any other body is a download form, decoded from GBK before
    // it is split.
    if (!r.parts.empty()) return upload(r);
    auto form = rawForm(codec::DecodeGBKToUTF8String(r.body));
    if (form["reqtype"] != "download" || form["appname"] != "blockstock" || form["storepath"] != "/" ||
        form["storetype"] != "2" || form["clienttype"] != "zuno_pc" || form["version"] != "0") {
      return FakeHTTPReply(400, "bad download form");
    }
    if (!storeSessionOK(form)) return FakeHTTPReply(403, "bad session");
    // The failures follow the session check. With FailDownloads(2, 503, 1), downloads answer ok,
    // 503, 503, then ok again.
    if (fail_downloads > 0 && fail_after > 0) {
      --fail_after;
    } else if (fail_downloads > 0) {
      --fail_downloads;
      return FakeHTTPReply(fail_download_status, "unavailable");
    }
    // An empty store answers either a plain HTTP 404 or a 200 protobuf with 404 in field 1.
    // Otherwise field 1 is 200, field 2 the store version, and each file is one field 3, in order
    // of id bytes.
    if (empty == EmptyStore::kHTTP404) return FakeHTTPReply(404, "not found");
    std::string out;
    if (empty == EmptyStore::kCode404) {
      cloud::appendVarintField(out, 1, 404);
      return protoReply(out);
    }
    cloud::appendVarintField(out, 1, 200);
    cloud::appendVarintField(out, 2, static_cast<uint64_t>(store_version));
    for (const auto& [id, f] : files) cloud::appendBytesField(out, 3, cloud::marshalEntityFile(f));
    return protoReply(out);
  }

  FakeHTTPReply upload(const RecordedRequest& r) {
    std::map<std::string, std::string> fields;
    std::string file;
    for (const auto& p : r.parts) {
      if (p.name == "uploadFile") {
        if (p.filename != "testFileList" || p.content_type != "application/octet-stream") {
          return FakeHTTPReply(400, "bad file part");
        }
        file = p.content;
      } else {
        // Non-file parts must declare US-ASCII text, yet they are decoded as GBK.
        if (p.content_type != "text/plain;charset=US-ASCII") return FakeHTTPReply(400, "bad field part");
        fields[p.name] = codec::DecodeGBKToUTF8String(p.content);
      }
    }
    // Exactly twelve distinct field names must arrive. A field sent twice counts once and keeps
    // its last value.
    if (fields.size() != 12 || fields["reqtype"] != "upload" || fields["appname"] != "blockstock" ||
        fields["compresstype"] != "none" || fields["clienttype"] != "zuno_pc") {
      return FakeHTTPReply(400, "bad upload fields");
    }
    if (!storeSessionOK(fields)) return FakeHTTPReply(403, "bad session");
    // The body is recorded before any refusal, so Uploads() also holds refused and conflicting
    // uploads.
    uploads.push_back(file);
    std::string out;
    auto refuse = [&](int32_t code) {
      // A negative code goes in as its 32-bit unsigned value: -1 becomes 4294967295. Field 2 is 0.
      cloud::appendVarintField(out, 1, static_cast<uint64_t>(static_cast<uint32_t>(code)));
      cloud::appendVarintField(out, 2, 0);
      return protoReply(out);
    };
    // A RefuseNextUpload code is used by the first upload that gets this far, whatever its
    // version.
    if (refuse_upload != 0) {
      int32_t code = refuse_upload;
      refuse_upload = 0;
      return refuse(code);
    }
    // The store version must match as text. Then each incoming file's version must equal the
    // stored one, 0 for a new id. One mismatch refuses the whole upload before anything changes.
    if (fields["version"] != std::to_string(store_version)) return refuse(409);
    auto fields_of = cloud::parseWireFields(file);
    if (!fields_of) return FakeHTTPReply(400, "bad upload body");
    std::vector<cloud::CloudFile> incoming;
    for (const auto& f : *fields_of) {
      auto ef = cloud::unmarshalEntityFile(f.bytes);
      if (f.number != 1 || !ef) return FakeHTTPReply(400, "bad entity file");
      auto cur = files.find(ef->id);
      int64_t have = cur == files.end() ? 0 : cur->second.version;
      if (ef->version != have) return refuse(409);
      incoming.push_back(*ef);
    }
    // Files are stored only when all of them pass, each one version up: a file sent at 3 is stored
    // at 4. The store version rises by one per upload. Files left out of the upload stay as they
    // are.
    for (cloud::CloudFile& f : incoming) {
      f.version += 1;
      files[f.id] = f;
    }
    ++store_version;
    // A successful upload ends any empty-store mode, so later downloads see the files.
    if (empty != EmptyStore::kNone) empty = EmptyStore::kNone;
    cloud::appendVarintField(out, 1, 200);
    cloud::appendVarintField(out, 2, static_cast<uint64_t>(store_version));
    return protoReply(out);
  }

  FakeHTTPReply dataQuery(const RecordedRequest& r) {
    auto h = [&](const char* k) {
      auto it = r.headers.find(k);
      return it == r.headers.end() ? std::string() : it->second;
    };
    // Header names are lower-case in RecordedRequest.
    if (h("platform") != "zuno" || h("content-type") != "application/json" ||
        h("source-id") != "zuno-block-brief-info") {
      return FakeHTTPReply(400, "bad headers");
    }
    // While expired is above zero, each request uses one and gets the cookie-expired reply, even
    // with a good cookie. A request with no valid cookie gets the same reply without using one.
    if (expired > 0 || !cookieOK(r)) {
      if (expired > 0) --expired;
      return FakeHTTPReply(200, "{\"status_code\":10001,\"status_msg\":\"Cookie expired\",\"data\":null}");
    }
    std::string rows;
    auto root = json::ParseReply(r.body);
    if (!root) return FakeHTTPReply(400, "bad json");
    std::vector<std::string> codes;
    // code_selectors.include[].values
    auto members = [](const json::RawValue& v) {
      auto m = json::Members(v);
      return m ? std::move(*m) : std::vector<json::Member>{};
    };
    auto elements = [](const json::RawValue& v) {
      auto e = json::Elements(v);
      return e ? std::move(*e) : std::vector<json::RawValue>{};
    };
    // Codes are gathered in request order from the values array of every include filter. Other
    // members are skipped.
    for (const auto& m : members(*root)) {
      if (m.name != "code_selectors") continue;
      for (const auto& sel : members(m.value)) {
        if (sel.name != "include") continue;
        for (const auto& filter : elements(sel.value)) {
          for (const auto& fm : members(filter)) {
            if (fm.name != "values") continue;
            for (const auto& v : elements(fm.value)) codes.push_back(*json::GetString(v));
          }
        }
      }
    }
    for (const std::string& code : codes) {
      // The block id is the number after ':', so "x:123" gives 123. Ids with no description are
      // left out of data but still counted in total.
      size_t colon = code.find(':');
      int64_t id = std::stoll(code.substr(colon + 1));
      auto it = descriptions.find(id);
      if (it == descriptions.end()) continue;
      if (!rows.empty()) rows += ",";
      rows += "{\"code\":" + quoted(code) + ",\"values\":[{\"idx\":0,\"value\":" + quoted(it->second) + "}]}";
    }
    return FakeHTTPReply(200, "{\"status_code\":0,\"status_msg\":\"success\",\"data\":{\"indexes\":[{\"index_id\":"
                              "\"F10-ind_decription\",\"value_type\":\"STRING\"}],\"data\":[" +
                                  rows + "],\"total\":" + std::to_string(codes.size()) + "}}");
  }
};

FakeCloud::FakeCloud(FakeHTTPServer& http) : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.key.reset(EVP_RSA_gen(1024));
  BIGNUM* n = nullptr;
  EVP_PKEY_get_bn_param(s.key.get(), OSSL_PKEY_PARAM_RSA_N, &n);
  char* hex = BN_bn2hex(n);
  s.modulus_hex = hex;
  OPENSSL_free(hex);
  BN_free(n);
  // Two sessions exist from the start: the seed session and sess-1 with user 10001.
  s.sessions[std::string(kSeedSessionID)] = State::Sess{std::string(kSeedUserID), "2030-01-02 03:04:05", "sign"};
  s.sessions["sess-1"] = State::Sess{"10001", "2030-01-02 03:04:05", "sign"};
  // Each handler holds a weak_ptr to State, so a request that arrives after the FakeCloud is gone
  // gets 503. Otherwise it locks mu, serves any pending FailNext reply for its kind, then calls
  // the State member for that kind.
  auto install = [&](const std::string& kind, FakeHTTPReply (State::*fn)(const RecordedRequest&)) {
    std::weak_ptr<State> weak = state_;
    http.SetHostHandler(kind, [weak, kind, fn](const RecordedRequest& r) {
      auto st = weak.lock();
      if (!st) return FakeHTTPReply(503, "gone");
      std::lock_guard lock(st->mu);
      if (auto f = st->takeFailure(kind)) return *f;
      return ((*st).*fn)(r);
    });
  };
  install("cloudauth", &State::auth);
  install("cloudcookie", &State::cookie);
  install("usercontent", &State::userContent);
  install("cloudstorage", &State::storage);
  install("dataquery", &State::dataQuery);
}

FakeCloud::~FakeCloud() = default;

void FakeCloud::SetAccount(std::string account, std::string password) {
  std::lock_guard lock(state_->mu);
  state_->account = std::move(account);
  state_->password = std::move(password);
}

// Adds or replaces a session that the store, cookie and verify checks accept, with no login.
void FakeCloud::SeedSession(std::string user_id, std::string session_id, std::string expires, std::string sign) {
  std::lock_guard lock(state_->mu);
  state_->sessions[std::move(session_id)] = State::Sess{std::move(user_id), std::move(expires), std::move(sign)};
}

void FakeCloud::SetSelfStock(std::string list, int64_t version) {
  std::lock_guard lock(state_->mu);
  state_->self_stock = std::move(list);
  state_->self_stock_version = version;
}

std::string FakeCloud::SelfStock() const {
  std::lock_guard lock(state_->mu);
  return state_->self_stock;
}

int64_t FakeCloud::SelfStockVersion() const {
  std::lock_guard lock(state_->mu);
  return state_->self_stock_version;
}

void FakeCloud::SetEmptyStore(EmptyStore mode) {
  std::lock_guard lock(state_->mu);
  state_->empty = mode;
}

void FakeCloud::PutGroup(int32_t id, std::string name, std::string context, int64_t version, std::string xn) {
  std::string idmsg;
  // The file id is a message holding the group id as varint field 1, after sign extension to 64
  // bits.
  cloud::appendVarintField(idmsg, 1, static_cast<uint64_t>(static_cast<int64_t>(id)));
  // name and xn are stored as base64 of their GBK encoding. Each put raises the store version by
  // one, so an upload that still carries the old version gets 409.
  cloud::EntityFileValue v{*cloud::base64GBKEncode(name), *cloud::base64GBKEncode(xn), std::move(context)};
  std::lock_guard lock(state_->mu);
  state_->files[idmsg] = cloud::CloudFile{idmsg, cloud::marshalEntityFileValue(v), version};
  ++state_->store_version;
}

void FakeCloud::PutOrder(std::string text, int64_t version) {
  // The order file always uses the id cloud::kOrderFileID. Like PutGroup, this raises the store
  // version.
  std::string id(cloud::kOrderFileID);
  std::lock_guard lock(state_->mu);
  state_->files[id] = cloud::CloudFile{id, cloud::marshalBlockOrderValue(text), version};
  ++state_->store_version;
}

int64_t FakeCloud::StoreVersion() const {
  std::lock_guard lock(state_->mu);
  return state_->store_version;
}

void FakeCloud::RefuseNextUpload(int32_t code) {
  std::lock_guard lock(state_->mu);
  state_->refuse_upload = code;
}

void FakeCloud::FailDownloads(int n, int status, int after) {
  // Replaces any earlier setting. The passing requests (after) come first, then the n failures.
  std::lock_guard lock(state_->mu);
  state_->fail_after = after;
  state_->fail_downloads = n;
  state_->fail_download_status = status;
}

std::vector<std::string> FakeCloud::Uploads() const {
  std::lock_guard lock(state_->mu);
  return state_->uploads;
}

void FakeCloud::SetDescription(int64_t block_id, std::string text) {
  std::lock_guard lock(state_->mu);
  state_->descriptions[block_id] = std::move(text);
}

// Sets how many dataquery replies claim an expired cookie.
void FakeCloud::ExpireCookies(int n) {
  std::lock_guard lock(state_->mu);
  state_->expired = n;
}

void FakeCloud::FailNext(const std::string& kind, FakeHTTPReply reply) {
  std::lock_guard lock(state_->mu);
  // Replaces any pending reply for the same kind.
  state_->fail_next.insert_or_assign(kind, std::move(reply));
}

int FakeCloud::Logins() const {
  std::lock_guard lock(state_->mu);
  return state_->logins;
}

int FakeCloud::CookieRequests() const {
  std::lock_guard lock(state_->mu);
  return state_->cookie_requests;
}

std::string FakeCloud::IssuedCookie() const {
  std::lock_guard lock(state_->mu);
  return state_->issued_cookie;
}

}  // namespace quote::testing
