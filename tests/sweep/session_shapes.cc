// The sweep's shapes of the session methods: auth (a password login through
// the authentication service's HTTP endpoints, or a saved session restored
// from session_dir), auth_qrcode (a QR login created, then polled until it
// ends), _close and logout after a login, version and methods.
//
// The authentication and QR services are the fake HTTP host's, under "/auth"
// and "/qr" (the library pointed at them through its service URL override).
// Their replies are shared and sent as they are: the fake compresses a plain
// body, which for a reply of 1 MiB would cost the call seconds. The service
// takes any credentials; its public key is a modulus of 16,384 bits, the
// largest a login accepts.
//
// Sizes. A login accepts a passport of 1 MiB; the part before "|signlength"
// (the signed part) goes into the auth pack, at most 32,767 bytes with the
// signature. The largest passport here is 1 MiB of about 150,000 fields of
// seven bytes, its signed part filling the auth pack to its last byte: a
// walk that copies the rest of the text for each field copies some 80 GB and
// runs far past the deadline, a sound login takes a few tens of milliseconds.
// A session file holds at most 4 MiB: its JSON writes each '<' as six bytes,
// so a passport just under 1 MiB of 63,500 fields of ten '<' fills it. QR
// replies hold at most 1 MiB each.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "internal/auth/endpoints.h"
#include "internal/auth/token.h"
#include "internal/support/bytes.h"
#include "internal/support/limits.h"
#include "internal/support/xml_read.h"
#include "internal/windowsauth/client.h"
#include "quote/core/qrcode_login.h"
#include "quote/core/session_file.h"
#include "support/capi_helpers.h"
#include "support/fake_quote_server.h"
#include "sweep/sweep.h"

namespace quote::testing::sweep {
namespace {

constexpr size_t kPassportLimit = auth::kMaxPassportBytes;                            // 1 MiB
constexpr size_t kLoginFieldLimit = auth::kMaxLoginFieldBytes;                        // 64 KiB
constexpr size_t kAuthPackLimit = 32767;                                              // the Passport64 payload
constexpr size_t kSessionFileLimit = static_cast<size_t>(kAuthTokenFileLimit);        // 4 MiB
constexpr size_t kQRReplyLimit = static_cast<size_t>(kQRCodeReplyLimit);              // 1 MiB
constexpr size_t kLoginBodyLimit = static_cast<size_t>(windowsauth::kMaxReplyBytes);  // 64 MiB
constexpr int kXMLAttributes = kMaxXMLAttributes;                                     // 1,000
constexpr int kXMLDepth = kMaxXMLDepth;                                               // 256
// A reply's signature: four bytes, sent letter-hex.
constexpr std::string_view kSignature{"\x01\xFF\x10\x7F", 4};
// Keys of the passport's fields after its signed part (those before count
// from 0): distinct from them.
constexpr size_t kLaterKeys = 100'000;

std::string SessionFilePath(const Fakes& f) { return f.session_dir + "/" + std::string(kSessionFileName); }

// ---- the authentication service ----

std::string XMLEscaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string Attr(std::string_view name, std::string_view value) {
  return " " + std::string(name) + "=\"" + XMLEscaped(value) + "\"";
}

// A reply of the service: its code, and the item's attributes.
std::string Reply(const std::string& item_attributes) {
  return R"(<root><ret code="0" msg="ok"/><item)" + item_attributes + "/></root>";
}

// 16,384 bits of hexadecimal digits, top bit and bottom bit set.
const std::string& Modulus() {
  static const std::string modulus = [] {
    static constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string out(4096, '0');
    uint32_t x = 12345;
    for (char& c : out) {
      x = x * 1664525u + 1013904223u;
      c = kHex[(x >> 16) & 15];
    }
    out.front() = 'C';
    out.back() = 'F';
    return out;
  }();
  return modulus;
}

// The public key's attributes (four of them).
std::string PublicKeyAttrs(std::string_view pubkey = "unused") {
  return Attr("rsa_version", "v7") + Attr("modulus", Modulus()) + Attr("pubkey", pubkey) +
         Attr("publicExponent", "10001");
}

std::string PublicKeyReply(std::string_view pubkey = "unused") { return Reply(PublicKeyAttrs(pubkey)); }

// n namespace declarations from prefix number `first`.
std::string Namespaces(int first, int n) {
  std::string out;
  for (int i = first; i < first + n; ++i) out += " xmlns:n" + std::to_string(i) + "=\"u\"";
  return out;
}

std::string LoginReply(std::string_view third_sign = {}) {
  return Reply(Attr("rsa_version", "v7") + Attr("userid", "700001") + Attr("account", "trader") +
               Attr("sessionid", "S3SS10N") + Attr("expires", "2030-01-01 00:00:00") +
               (third_sign.empty() ? std::string() : Attr("third_sign", third_sign)));
}

std::string PassportReply(std::string_view passport,
                          const std::string& signature = auth::encodeLetterHex(AsBytes(kSignature))) {
  return Reply(Attr("passport", passport) + Attr("signature", signature));
}

// The service's three replies (public key, login, passport), each sent as it
// is; a shape's serve sets them, its `before` may change them between calls.
struct AuthService {
  std::mutex mu;
  std::shared_ptr<const std::string> public_key, login, passport;

  void Set(std::string key, std::string session, std::string pass) {
    std::lock_guard lock(mu);
    public_key = std::make_shared<const std::string>(std::move(key));
    login = std::make_shared<const std::string>(std::move(session));
    passport = std::make_shared<const std::string>(std::move(pass));
  }
  void SetPassport(std::string pass) {
    std::lock_guard lock(mu);
    passport = std::make_shared<const std::string>(std::move(pass));
  }
  size_t Bytes() {
    std::lock_guard lock(mu);
    return public_key->size() + login->size() + passport->size();
  }
};

// Points the library at the fake services (authentication under "/auth", QR
// under "/qr"); the runner clears the override after the call.
void PointAtServices(Fakes& f) {
  auth::ServiceURLOverride o;
  o.auth_base_url = f.HostBase("auth");
  o.qr_base_url = f.HostBase("qr");
  o.qr_scan_url_base = f.HostBase("scan") + "/";
  auth::SetServiceURLOverrideForTesting(o);
}

// Serves the service's replies from `svc` (GET: the public key; POST: the
// login or the passport, by the request's type); the bytes of one login.
size_t ServeAuth(Fakes& f, const std::shared_ptr<AuthService>& svc) {
  PointAtServices(f);
  f.http.SetHandler("/auth/verify2", [svc](const RecordedRequest& req) {
    FakeHTTPReply r(200);
    r.content_type = "text/xml";
    std::lock_guard lock(svc->mu);
    if (req.method == "GET") {
      r.shared_body = svc->public_key;
    } else if (req.body.find("reqtype=unified_login") != std::string::npos) {
      r.shared_body = svc->login;
    } else {
      r.shared_body = svc->passport;
    }
    return r;
  });
  return svc->Bytes();
}

// ---- passports and session files ----

// The text before "|signlength" whose Passport64 payload (the signature, the
// text with "\r\n" for each '|' and after it, six bytes of head) is `total`
// bytes: short fields "|kkkk=1", the last one's value filling the rest.
std::string SignedPart(size_t total) {
  std::string s = "userid=700001|sid=36,1;88,1";
  const size_t want = total - kSignature.size() - 2 - 6;  // bytes + bars of the text
  size_t units = s.size() + 1;
  for (size_t i = 0; units + 8 <= want; ++i) {
    s += "|" + ShortCode(i, 4) + "=1";
    units += 8;
  }
  s.append(want - units, '1');
  return s;
}

// A passport of `size` bytes (or just the signed part and its mark when that
// is longer) whose signed part makes an auth pack of `auth_pack` bytes: after
// the mark, fields "|kkkk=1", the last one's value filling the rest.
std::string Passport(size_t size, size_t auth_pack = kAuthPackLimit) {
  std::string p = SignedPart(auth_pack) + "|signlength=4";
  p.reserve(size);
  for (size_t j = kLaterKeys; p.size() + 7 <= size; ++j) p += "|" + ShortCode(j, 4) + "=1";
  if (p.size() < size) p.append(size - p.size(), '1');
  return p;
}

// Fields "|kkkk=<<<<<<<<<<" whose JSON text (each '<' written as \u003c) is
// `json_bytes` long, the last one's value filling the rest with plain
// letters: a session file grows by `json_bytes` out of a quarter as much
// passport.
std::string EscapedFields(size_t json_bytes) {
  std::string out;
  size_t n = 0;
  for (size_t j = kLaterKeys;; ++j) {
    const std::string field = "|" + ShortCode(j, 4) + "=" + std::string(10, '<');
    const size_t cost = Quoted(field).size() - 2;
    if (n + cost > json_bytes) break;
    out += field;
    n += cost;
  }
  out.append(json_bytes - n, '1');
  return out;
}

// A session file of exactly `size` bytes, as the library writes it: the
// saved token of "alice" whose passport (signed part short) ends in escaped
// fields.
std::string SessionFileOf(size_t size) {
  auth::AuthToken token = MakeTestToken("alice");
  token.auth_passport.passport_value_string = "userid=10001|sid=36,1;51,1;88,1|signlength=6";
  token.auth_passport.need_fix_passport = true;
  const size_t base = encodeAuthTokenBytes(&token)->size();
  token.auth_passport.passport_value_string += EscapedFields(size - base);
  std::string bytes = *encodeAuthTokenBytes(&token);
  EXPECT_EQ(bytes.size(), size) << "the session file's size";
  return bytes;
}

// Writes the session file into the shape's directory; its size.
size_t WriteSessionFile(Fakes& f, size_t size) {
  const std::string bytes = SessionFileOf(size);
  EXPECT_TRUE(atomicWriteFile(SessionFilePath(f), bytes).has_value());
  return bytes.size();
}

// ---- requests ----

std::string DirParams(const Fakes& f) { return R"({"session_dir":)" + Quoted(f.session_dir) + "}"; }

// The password login's params (the service takes any credentials).
std::string LoginParams(const std::string& dir) {
  return R"({"username":"trader","password":"secret","session_dir":)" + Quoted(dir) + "}";
}

std::string Call(std::string_view method, const std::string& params) {
  return CallJson(R"({"method":)" + Quoted(method) + R"(,"params":)" + params + R"(,"timeout_ms":60000})");
}

// A login made before the shape's own call: it must succeed.
void LogIn(const std::string& params) {
  const std::string got = Call("auth", params);
  EXPECT_EQ(got.rfind(R"({"ok":true,)", 0), 0u) << "the login before the call: " << got;
}

// The shape's directory at run time: params are made after serve, in the
// same child, so the shape's serve leaves it here.
struct Dir {
  std::string path;
};

// ---- QR replies ----

// A JSON object of exactly `size` bytes: `head` (its first members, without
// the closing brace), then short members ,"kkkk":1 and blanks.
std::string QRReply(std::string head, size_t size) {
  head.reserve(size);
  for (size_t i = 0; head.size() + 10 + 1 <= size; ++i) head += ",\"" + ShortCode(i, 4) + "\":1";
  head.append(size - 1 - head.size(), ' ');
  head.push_back('}');
  return head;
}

// The QR service: the creation reply, then the status replies in turn (the
// last one repeats).
struct QRService {
  std::mutex mu;
  std::shared_ptr<const std::string> create;
  std::vector<std::shared_ptr<const std::string>> polls;
  size_t next = 0;
};

size_t ServeQR(Fakes& f, std::string create, std::vector<std::string> polls) {
  auto svc = std::make_shared<QRService>();
  size_t n = create.size();
  svc->create = std::make_shared<const std::string>(std::move(create));
  for (std::string& p : polls) {
    n += p.size();
    svc->polls.push_back(std::make_shared<const std::string>(std::move(p)));
  }
  f.kept.push_back(svc);
  f.http.SetHandler("/qr/scan/creatCode", [svc](const RecordedRequest&) {
    FakeHTTPReply r(200);
    r.shared_body = svc->create;
    return r;
  });
  f.http.SetHandler("/qr/scan/getInfoNew", [svc](const RecordedRequest&) {
    FakeHTTPReply r(200);
    std::lock_guard lock(svc->mu);
    r.shared_body = svc->polls[std::min(svc->next, svc->polls.size() - 1)];
    if (svc->next < svc->polls.size()) ++svc->next;
    return r;
  });
  return n;
}

constexpr std::string_view kQRCreated = R"({"errorCode":0,"qrid":"Q1")";
constexpr std::string_view kQRConfirmed = R"({"status":3,"account":"trader","password":"secret")";

// ---- the shapes ----

// A login shape: logged out first, the services served.
Shape LoginShape(std::string method, std::string what, std::function<std::string()> params,
                 std::function<size_t(Fakes&)> serve) {
  Shape s{std::move(method), std::move(what), std::move(params), std::move(serve)};
  s.logged_in = false;
  return s;
}

}  // namespace

std::vector<Shape> SessionShapes() {
  std::vector<Shape> out;
  // The shape's directory, known once its serve has run (params are made
  // after it, in the same child).
  auto dir = std::make_shared<Dir>();
  auto dirParams = [dir] { return R"({"session_dir":)" + Quoted(dir->path) + "}"; };
  auto loginParams = [dir] { return LoginParams(dir->path); };
  // Serves the service with the given replies (and keeps the directory).
  auto serveAuth = [dir](std::string key, std::string session, std::string passport) {
    return [dir, key = std::move(key), session = std::move(session), passport = std::move(passport)](Fakes& f) {
      dir->path = f.session_dir;
      auto svc = std::make_shared<AuthService>();
      f.kept.push_back(svc);
      svc->Set(key, session, passport);
      return ServeAuth(f, svc);
    };
  };

  // auth: the largest passport a login accepts, 1 MiB of short fields, its
  // signed part filling the auth pack. First of auth's shapes: the
  // long-params call follows it, whose password of 4,096 bytes no key of
  // the service encrypts (PKCS#1 v1.5 takes at most the key's bytes less
  // 11: 2,037 for the largest key a login accepts).
  out.push_back(LoginShape("auth",
                           "password login; passport of 1 MiB (about 150,000 fields of 7 bytes), its signed part "
                           "an auth pack of 32,767 bytes; 16,384-bit key",
                           loginParams, [dir](Fakes& f) {
                             dir->path = f.session_dir;
                             auto svc = std::make_shared<AuthService>();
                             f.kept.push_back(svc);
                             svc->Set(PublicKeyReply(), LoginReply(), PassportReply(Passport(kPassportLimit)));
                             return ServeAuth(f, svc);
                           }));
  out.back().limit = R"("session_saved":true)";
  out.back().long_expect = "auth_failed";
  out.back().long_limit = "encrypt password";

  // auth: a saved session from a file of 4 MiB (the largest the library
  // reads), a passport of 1 MiB of escaped fields.
  out.push_back(LoginShape("auth", "saved session: a session file of 4 MiB (its passport 63,500 fields of ten '<')",
                           dirParams, [dir](Fakes& f) {
                             dir->path = f.session_dir;
                             return WriteSessionFile(f, kSessionFileLimit);
                           }));

  // The guards of the login's replies, each past its limit by one.
  struct LoginGuard {
    const char* guard;
    const char* path;
    const char* what;
    std::string key, session, passport;
  };
  const std::string letterHex(kLoginFieldLimit + 1, 'B');
  const LoginGuard guards[] = {
      // Each reply the login would take but for the guard.
      {"XML attributes", "login XML", "public key reply: its item of 1,001 attributes (the key's 4 and 997 more)",
       [] {
         std::string attrs = PublicKeyAttrs();
         for (int i = 4; i <= kXMLAttributes; ++i) attrs += " a" + std::to_string(i) + "=\"1\"";
         return Reply(attrs);
       }(),
       LoginReply(), PassportReply(Passport(0))},
      {"XML namespace declarations", "login XML",
       "public key reply: 1,001 namespace declarations in scope (500 on the root, 501 on the item)",
       "<root" + Namespaces(0, 500) + R"(><ret code="0" msg="ok"/><item)" + PublicKeyAttrs() +
           Namespaces(500, kXMLAttributes + 1 - 500) + "/></root>",
       LoginReply(), PassportReply(Passport(0))},
      {"XML depth", "login XML", "public key reply: the key's item, then 256 nested elements in the root (257 levels)",
       [] {
         std::string doc = R"(<root><ret code="0" msg="ok"/><item)" + PublicKeyAttrs() + "/>";
         for (int i = 0; i < kXMLDepth; ++i) doc += "<e>";
         for (int i = 0; i < kXMLDepth; ++i) doc += "</e>";
         return doc + "</root>";
       }(),
       LoginReply(), PassportReply(Passport(0))},
      {"login reply texts", "login replies", "public key reply: pubkey of 65,537 bytes",
       PublicKeyReply(std::string(kLoginFieldLimit + 1, 'k')), LoginReply(), PassportReply(Passport(0))},
      {"login reply texts", "login replies", "login reply: third_sign of 65,537 bytes", PublicKeyReply(),
       LoginReply(std::string(kLoginFieldLimit + 1, 's')), PassportReply(Passport(0))},
      {"login reply texts", "login replies", "passport reply: signature of 65,537 bytes", PublicKeyReply(),
       LoginReply(), PassportReply(Passport(0), letterHex)},
      {"passport", "login replies", "passport of 1 MiB + 1 (about 150,000 fields of 7 bytes)", PublicKeyReply(),
       LoginReply(), PassportReply(Passport(kPassportLimit + 1))},
      {"auth pack", "password login", "passport whose signed part makes an auth pack of 32,768 bytes", PublicKeyReply(),
       LoginReply(), PassportReply(Passport(0, kAuthPackLimit + 1))},
  };
  for (const LoginGuard& g : guards) {
    out.push_back(
        AtGuard(LoginShape("auth", g.what, loginParams, serveAuth(g.key, g.session, g.passport)), g.guard, g.path));
  }

  // HTTP body: a public key reply of 64 MiB + 1 bytes.
  out.push_back(AtGuard(LoginShape("auth", "public key reply of 64 MiB + 1 bytes", loginParams,
                                   [dir](Fakes& f) {
                                     dir->path = f.session_dir;
                                     auto svc = std::make_shared<AuthService>();
                                     f.kept.push_back(svc);
                                     static const std::string body(kLoginBodyLimit + 1, ' ');
                                     svc->Set(body, LoginReply(), PassportReply(Passport(0)));
                                     return ServeAuth(f, svc);
                                   }),
                        "HTTP body", "login"));

  // The session file, read: one byte past 4 MiB (a file the library would
  // restore but for its size), and a file far past it (sparse: 256 MiB read
  // whole would be many times what a sound read makes).
  out.push_back(AtGuard(
      LoginShape("auth", "saved session: a session file of 4 MiB + 1 (as the restored one, a byte longer)", dirParams,
                 [dir](Fakes& f) {
                   dir->path = f.session_dir;
                   return WriteSessionFile(f, kSessionFileLimit + 1);
                 }),
      "session file", "read"));
  out.push_back(AtGuard(LoginShape("auth", "saved session: a sparse session file of 256 MiB", dirParams,
                                   [dir](Fakes& f) {
                                     dir->path = f.session_dir;
                                     const std::string path = SessionFilePath(f);
                                     { std::ofstream(path, std::ios::binary) << "{"; }
                                     ::chmod(path.c_str(), 0600);
                                     EXPECT_EQ(::truncate(path.c_str(), off_t{256} << 20), 0);
                                     // What a sound read takes of it.
                                     return kSessionFileLimit + 1;
                                   }),
                        "session file", "read"));

  // The session file, written: a login whose token's file would be 4 MiB + 1
  // (a passport under 1 MiB of escaped fields). A first login with the short
  // passport finds the file's size without them.
  {
    auto svc = std::make_shared<AuthService>();
    Shape s =
        LoginShape("auth", "password login whose session file would be 4 MiB + 1 (passport: 63,500 fields of ten '<')",
                   loginParams, [dir, svc](Fakes& f) {
                     dir->path = f.session_dir;
                     svc->Set(PublicKeyReply(), LoginReply(), PassportReply(Passport(0)));
                     // The call's passport reply (set by `before`) holds
                     // at most these escaped fields beside the short one.
                     return ServeAuth(f, svc) + XMLEscaped(EscapedFields(kSessionFileLimit)).size();
                   });
    s.before = [dir, svc](Fakes& f) {
      const std::string base = Passport(0);
      LogIn(LoginParams(dir->path));
      struct stat st {};
      ASSERT_EQ(::stat(SessionFilePath(f).c_str(), &st), 0);
      Call("_close", DirParams(f));
      ::unlink(SessionFilePath(f).c_str());
      const size_t room = kSessionFileLimit + 1 - static_cast<size_t>(st.st_size);
      svc->SetPassport(PassportReply(base + EscapedFields(room)));
    };
    out.push_back(AtGuard(std::move(s), "session file", "write"));
  }

  // auth_qrcode: created and polled until the login ends. Replies of 1 MiB
  // (the largest the library reads) of short members.
  auto qrParams = [dir] {
    return R"({"session_dir":)" + Quoted(dir->path) + R"(,"timeout_seconds":60,"poll_interval_ms":500})";
  };
  auto qrShape = [&](std::string what, std::string create, std::vector<std::string> polls) {
    Shape s = LoginShape("auth_qrcode", std::move(what), qrParams,
                         [dir, create = std::move(create), polls = std::move(polls)](Fakes& f) {
                           dir->path = f.session_dir;
                           auto svc = std::make_shared<AuthService>();
                           f.kept.push_back(svc);
                           svc->Set(PublicKeyReply(), LoginReply(), PassportReply(Passport(0)));
                           return ServeAuth(f, svc) + ServeQR(f, create, polls);
                         });
    s.again_while = R"("state":")";
    return s;
  };
  out.push_back(qrShape("QR login: creation and status replies of 1 MiB (100,000 members each), then a password login",
                        QRReply(std::string(kQRCreated), kQRReplyLimit),
                        {QRReply(std::string(kQRConfirmed), kQRReplyLimit)}));
  out.push_back(
      AtGuard(qrShape("QR login: a creation reply of 1 MiB + 1", QRReply(std::string(kQRCreated), kQRReplyLimit + 1),
                      {QRReply(std::string(kQRConfirmed), 256)}),
              "QR replies", "QR creation"));
  out.push_back(AtGuard(qrShape("QR login: a status reply of 1 MiB + 1", QRReply(std::string(kQRCreated), 256),
                                {QRReply(R"({"status":1)", kQRReplyLimit + 1)}),
                        "QR replies", "QR status"));

  // _close after the largest password login; logout after the largest
  // saved session (its file removed).
  {
    Shape s = LoginShape("_close", "after a password login with a passport of 1 MiB of short fields", dirParams,
                         [dir](Fakes& f) {
                           dir->path = f.session_dir;
                           auto svc = std::make_shared<AuthService>();
                           f.kept.push_back(svc);
                           svc->Set(PublicKeyReply(), LoginReply(), PassportReply(Passport(kPassportLimit)));
                           ServeAuth(f, svc);
                           return size_t{0};
                         });
    s.before = [dir](Fakes&) { LogIn(LoginParams(dir->path)); };
    s.limit = R"("authenticated":false)";
    out.push_back(std::move(s));
  }
  {
    Shape s = LoginShape("logout", "after a saved session from a session file of 4 MiB", dirParams, [dir](Fakes& f) {
      dir->path = f.session_dir;
      WriteSessionFile(f, kSessionFileLimit);
      return size_t{0};
    });
    s.before = [dir](Fakes&) { LogIn(R"({"session_dir":)" + Quoted(dir->path) + "}"); };
    s.limit = R"("session_deleted":true)";
    out.push_back(std::move(s));
  }

  // The fixed answers.
  out.push_back({"version", "the library's version", [] { return std::string(); }, nullptr});
  out.push_back({"methods", "the public method names", [] { return std::string(); }, nullptr});
  return out;
}

}  // namespace quote::testing::sweep
