/*
 * Serves the login flow over loopback HTTP for tests. FakeAuthServer answers the public-key GET
 * and the login and verify POSTs on /verify2 with XML. It decrypts the account and password with
 * an RSA key generated at construction. FakeQRServer plays back scripted JSON replies on the
 * QR-code paths. Each handler locks its Impl's mutex, records the request, then builds the reply,
 * and the setters and getters take the same mutex, so a test can use them while the server runs. A
 * fault set for one step changes only that step's reply.
 */
#include "support/fake_auth_server.h"

#include <httplib.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

#include "internal/auth/token.h"
#include "internal/codec/gbk.h"
#include "support/server_thread.h"

namespace quote::testing {
namespace {

// Lowers ASCII letters only. Recorded header names then do not depend on the case the client sent.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Keeps the query as the raw text after the first '?' of the target, undecoded, and empty when
// there is none. Multipart parts are not filled here.
RecordedRequest record(const httplib::Request& req) {
  RecordedRequest r;
  r.method = req.method;
  r.path = req.path;
  size_t q = req.target.find('?');
  if (q != std::string::npos) r.query = req.target.substr(q + 1);
  for (const auto& [k, v] : req.headers) r.headers[lower(k)] = v;
  r.body = req.body;
  return r;
}

// Raw "k=v&k=v" pairs without any decoding (the verify body is raw GBK).
std::map<std::string, std::string> rawPairs(const std::string& body) {
  std::map<std::string, std::string> out;
  size_t pos = 0;
  // pos may equal size, so an empty piece after a final '&' still makes an entry: "a=1&" yields
  // a=1 plus an empty key with an empty value. A piece without '=' maps its whole text to an empty
  // value. A repeated key keeps its last value.
  while (pos <= body.size()) {
    size_t amp = body.find('&', pos);
    std::string part = body.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    size_t eq = part.find('=');
    out[part.substr(0, eq)] = eq == std::string::npos ? "" : part.substr(eq + 1);
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return out;
}

std::string percentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A '%' needs two characters after it; otherwise it is kept as is. stoi reads those two as
    // hex, and text with no hex digit makes it throw. '+' becomes a space.
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else if (s[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Escapes what could end a double-quoted attribute or start markup, so test-set values can go
// inside the attributes of the replies.
std::string xmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

void startServer(httplib::Server& svr, std::unique_ptr<ServerThread>& thread, int& port) {
  port = svr.bind_to_any_port("127.0.0.1");
  thread = std::make_unique<ServerThread>(svr);
}

}  // namespace

// Shared by the handlers and the test's setters and getters. Every access after construction holds
// mu. The destructor frees key.
struct FakeAuthServer::Impl {
  httplib::Server svr;
  std::unique_ptr<ServerThread> thread;
  mutable std::mutex mu;
  EVP_PKEY* key = nullptr;
  std::string modulus_hex;
  std::string account = "trader";
  std::string password = "secret";
  std::map<Step, Fault> faults;
  std::string passport = "userid=700001|sid=36,1;88,1|M_hqdns=127.0.0.1:9601|signlength=4";
  std::string signature = std::string("\x01\xFF\x10\x7F", 4);
  std::string pubkey = "unused";
  std::vector<RecordedRequest> requests;
  std::string last_account, last_password, last_login_body, last_verify_body;

  ~Impl() { EVP_PKEY_free(key); }

  // A step with no fault set answers normally.
  Fault fault(Step s) {
    auto it = faults.find(s);
    return it == faults.end() ? Fault::kNone : it->second;
  }

  // Undoes the client's encoding of a form field in four steps: percent-decoding, base64, RSA with
  // PKCS#1 v1.5 padding, then GBK to UTF-8. Failures return marker text in angle brackets instead
  // of throwing, so a test sees them through LastDecryptedAccount or LastDecryptedPassword. The
  // 1024-byte buffer is larger than any plaintext of the 1024-bit key.
  std::string decrypt(const std::string& field) {
    std::string b64 = percentDecode(field);
    auto raw = auth::base64Decode(b64);
    if (!raw) return "<bad base64>";
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    std::string out(1024, '\0');
    size_t len = out.size();
    bool ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                               reinterpret_cast<const unsigned char*>(raw->data()), raw->size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return "<bad ciphertext>";
    out.resize(len);
    return codec::DecodeGBKToUTF8String(out);
  }

  // Applies the step's fault to a well-formed UTF-8 reply.
  void respond(Step step, httplib::Response& res, const std::string& ret_attrs, const std::string& item) {
    // Faults that keep the XML layout go through doc. The others replace the whole reply in the
    // switch. kNegativeCode swaps only the ret attributes, so the item still follows.
    Fault f = fault(step);
    std::string ret = ret_attrs;
    if (f == Fault::kNegativeCode) ret = "code=\"-1\" msg=\"account &quot;locked&quot;\"";
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><ret " + ret + "/>" +
                      (f == Fault::kMissingFields ? "" : item) + "</root>";
    // kMissingFields also drops the XML declaration.
    if (f == Fault::kMissingFields) doc = "<root><ret code=\"-1\" msg=\"no\"/></root>";
    switch (f) {
      case Fault::kBadXML:
        res.set_content("<root><ret code=\"0\"><unclosed></root>\nmore", "text/xml");
        return;
      case Fault::kStatus503:
        res.status = 503;
        res.set_content("service down\nsecond line\nthird line", "text/plain");
        return;
      case Fault::kOversize:
        // One byte past 64 MiB.
        res.set_content(std::string((size_t{64} << 20) + 1, 'x'), "text/xml");
        return;
      case Fault::kWideItem: {
        std::string many;
        // Each added attribute takes 7 to 12 bytes, about 2.4 MB in all. They are inserted right
        // after "<item", so the item's own attributes follow them. This reply carries no XML
        // declaration.
        for (int i = 0; i < 200'000; ++i) many += " a" + std::to_string(i) + "=\"\"";
        std::string attrs_item = item;
        attrs_item.insert(attrs_item.find("<item") + 5, many);
        // Not a text type: the server would spend seconds compressing it.
        res.set_content("<root><ret " + ret + "/>" + attrs_item + "</root>", "application/octet-stream");
        return;
      }
      case Fault::kGBKReply: {
        // The ret attributes here are fixed, whatever ret_attrs holds. If GBK encoding fails, the
        // body becomes a plain marker text.
        std::string utf8 = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<root><ret code=\"0\" msg=\"登录成功\"/>" +
                           item + "</root>";
        auto gbk = codec::EncodeUTF8ToGBK(utf8);
        res.set_content(gbk ? *gbk : std::string("gbk failed"), "text/xml; charset=GBK");
        return;
      }
      default:
        res.set_content(doc, "text/xml");
        return;
    }
  }
};

// EVP_RSA_gen uses exponent 65537, which is hex 10001, the publicExponent the key reply sends. The
// key must exist before the handlers, since the key reply carries modulus_hex.
FakeAuthServer::FakeAuthServer() : impl_(std::make_unique<Impl>()) {
  impl_->key = EVP_RSA_gen(1024);
  BIGNUM* n = nullptr;
  EVP_PKEY_get_bn_param(impl_->key, OSSL_PKEY_PARAM_RSA_N, &n);
  char* hex = BN_bn2hex(n);
  impl_->modulus_hex = hex;
  OPENSSL_free(hex);
  BN_free(n);

  // Handlers capture the raw Impl pointer. The destructor calls Stop in its body, before impl_ is
  // destroyed.
  Impl* im = impl_.get();
  im->svr.Get("/verify2", [im](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(im->mu);
    im->requests.push_back(record(req));
    // Any other GET is still recorded, then answered with a bare 400.
    if (req.get_param_value("reqtype") != "do_rsa" || req.get_param_value("type") != "get_pubkey") {
      res.status = 400;
      return;
    }
    im->respond(Step::kPublicKey, res, "code=\"0\" msg=\"ok\"",
                "<item rsa_version=\"v7\" modulus=\"" + im->modulus_hex +
                    "\" pubkey=\"" + xmlEscape(im->pubkey) + "\" publicExponent=\"10001\"/>");
  });
  im->svr.Post("/verify2", [im](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(im->mu);
    im->requests.push_back(record(req));
    auto pairs = rawPairs(req.body);
    // operator[] makes a missing field read as empty. The fields stay percent-encoded until
    // decrypt.
    if (pairs["reqtype"] == "unified_login") {
      im->last_login_body = req.body;
      im->last_account = im->decrypt(pairs["account"]);
      im->last_password = im->decrypt(pairs["passwd"]);
      bool good = im->last_account == im->account && im->last_password == im->password &&
                  pairs["rsa_version"] == "v7";
      // Wrong credentials get code -2 only while no login fault is set. With a fault, the fault
      // reply is sent even when the account does not match.
      if (!good && im->fault(Step::kLogin) == Fault::kNone) {
        res.set_content("<root><ret code=\"-2\" msg=\"wrong password\"/></root>", "text/xml");
        return;
      }
      im->respond(Step::kLogin, res, "code=\"0\" msg=\"ok\"",
                  std::string("<item rsa_version=\"v7\" userid=\"") + kUserID + "\" account=\"" +
                      xmlEscape(im->account) + "\" sessionid=\"" + kSessionID + "\" expires=\"" + kExpires +
                      "\"/>");
      return;
    }
    if (pairs["reqtype"] == "verify") {
      im->last_verify_body = req.body;
      // verify accepts only the fixed session and user ids that login hands out, compared raw.
      if (pairs["sessionid"] != kSessionID || pairs["userid"] != kUserID) {
        res.set_content("<root><ret code=\"-3\" msg=\"bad session\"/></root>", "text/xml");
        return;
      }
      // The signature bytes are encoded with auth::encodeLetterHex before going into the
      // attribute.
      std::string sig = auth::encodeLetterHex(AsBytes(im->signature));
      im->respond(Step::kVerify, res, "code=\"0\" msg=\"ok\"",
                  "<item passport=\"" + xmlEscape(im->passport) + "\" signature=\"" + sig + "\"/>");
      return;
    }
    // Any other reqtype, or none, gets a 400.
    res.status = 400;
  });
  startServer(im->svr, im->thread, port_);
}

FakeAuthServer::~FakeAuthServer() {
  // Only the thread is stopped here. The Impl and its key go with impl_ after this body.
  impl_->thread->Stop();
}

std::string FakeAuthServer::BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string FakeAuthServer::VerifyURL() const { return BaseURL() + "/verify2"; }

void FakeAuthServer::SetAccount(std::string account, std::string password) {
  std::lock_guard lock(impl_->mu);
  impl_->account = std::move(account);
  impl_->password = std::move(password);
}

void FakeAuthServer::SetFault(Step step, Fault fault) {
  std::lock_guard lock(impl_->mu);
  impl_->faults[step] = fault;
}

void FakeAuthServer::SetPassport(std::string passport, std::string signature_bytes) {
  std::lock_guard lock(impl_->mu);
  impl_->passport = std::move(passport);
  impl_->signature = std::move(signature_bytes);
}

void FakeAuthServer::SetPubkey(std::string pubkey) {
  std::lock_guard lock(impl_->mu);
  impl_->pubkey = std::move(pubkey);
}

// Getters return copies taken under the lock.
std::vector<RecordedRequest> FakeAuthServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}
std::string FakeAuthServer::LastDecryptedAccount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->last_account;
}
std::string FakeAuthServer::LastDecryptedPassword() const {
  std::lock_guard lock(impl_->mu);
  return impl_->last_password;
}
std::string FakeAuthServer::LastLoginRawBody() const {
  std::lock_guard lock(impl_->mu);
  return impl_->last_login_body;
}
std::string FakeAuthServer::LastVerifyBody() const {
  std::lock_guard lock(impl_->mu);
  return impl_->last_verify_body;
}

struct FakeQRServer::Impl {
  httplib::Server svr;
  std::unique_ptr<ServerThread> thread;
  mutable std::mutex mu;
  // Defaults: a creation reply whose qrid has spaces around it, and a single poll reply with
  // status 1 and expired 1.
  Reply create{200, R"({"errorCode":0,"qrid":" QR123 "})"};
  std::vector<Reply> polls{{200, R"({"status":1,"expired":1})"}};
  size_t next_poll = 0;
  int poll_count = 0;
  std::string image = "\x89PNG fake";
  std::vector<RecordedRequest> requests;
};

FakeQRServer::FakeQRServer() : impl_(std::make_unique<Impl>()) {
  Impl* im = impl_.get();
  // The pattern matches the path with or without the /api prefix.
  im->svr.Get(R"((/api)?/scan/creatCode)", [im](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(im->mu);
    im->requests.push_back(record(req));
    res.status = im->create.status;
    res.set_content(im->create.body, "application/json");
  });
  im->svr.Get(R"((/api)?/scan/creatImg)", [im](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(im->mu);
    im->requests.push_back(record(req));
    res.set_content(im->image, "image/png");
  });
  im->svr.Post(R"((/api)?/scan/getInfoNew)", [im](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(im->mu);
    im->requests.push_back(record(req));
    // poll_count counts every poll, repeats of the last reply included.
    ++im->poll_count;
    // The reply at next_poll is served, clamped to the last one. next_poll stops at size, so a
    // script [a,b,c] answers a, b, c, c, c.
    const Reply& r = im->polls[std::min(im->next_poll, im->polls.size() - 1)];
    if (im->next_poll < im->polls.size()) ++im->next_poll;
    res.status = r.status;
    res.set_content(r.body, "application/json");
  });
  startServer(im->svr, im->thread, port_);
}

FakeQRServer::~FakeQRServer() {
  impl_->thread->Stop();
}

std::string FakeQRServer::BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeQRServer::SetCreateReply(Reply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->create = std::move(reply);
}
void FakeQRServer::SetPollReplies(std::vector<Reply> replies) {
  std::lock_guard lock(impl_->mu);
  impl_->polls = std::move(replies);
  // Restarts the script from its first reply. poll_count is kept.
  impl_->next_poll = 0;
}
void FakeQRServer::SetImage(std::string bytes) {
  std::lock_guard lock(impl_->mu);
  impl_->image = std::move(bytes);
}
std::vector<RecordedRequest> FakeQRServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}
int FakeQRServer::PollCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->poll_count;
}

}  // namespace quote::testing
