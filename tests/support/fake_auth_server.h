// Loopback fakes of the authentication service (public key, unified login,
// verify) and of the QR-code login endpoints. Real HTTP servers on 127.0.0.1,
// each on its own thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quote::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;  // raw target after '?'
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  // multipart/form-data bodies arrive parsed: (name, filename, content type, content) per part.
  struct Part {
    std::string name, filename, content_type, content;
  };
  std::vector<Part> parts;
};

class FakeAuthServer {
 public:
  enum class Step { kPublicKey, kLogin, kVerify };
  enum class Fault {
    kNone,
    kBadXML,         // a reply that is not XML
    kStatus503,      // 503 with a body of several lines
    kOversize,       // a 200 body of 64 MiB + 1 bytes
    kGBKReply,       // the normal reply, declared and encoded as GBK, Chinese message
    kNegativeCode,   // the normal reply with ret code -1 and a message
    kMissingFields,  // ret code -1, no item
    kWideItem,       // the normal reply whose item also carries 200,000 attributes (about 2.5 MB)
  };

  // Generates a fresh RSA key and starts listening.
  FakeAuthServer();
  ~FakeAuthServer();
  FakeAuthServer(const FakeAuthServer&) = delete;
  FakeAuthServer& operator=(const FakeAuthServer&) = delete;

  int port() const { return port_; }
  std::string BaseURL() const;    // http://127.0.0.1:PORT
  std::string VerifyURL() const;  // BaseURL() + "/verify2"

  // The one account the service accepts (UTF-8; compared after decryption).
  void SetAccount(std::string account, std::string password);
  void SetFault(Step step, Fault fault);
  // Passport text and signature bytes of the verify reply.
  void SetPassport(std::string passport, std::string signature_bytes);
  // The public-key reply's pubkey text (carried into the token, never read).
  void SetPubkey(std::string pubkey);

  // What arrived.
  std::vector<RecordedRequest> Requests() const;
  std::string LastDecryptedAccount() const;
  std::string LastDecryptedPassword() const;
  std::string LastLoginRawBody() const;
  std::string LastVerifyBody() const;

  static constexpr const char* kSessionID = "S3SS10N";
  static constexpr const char* kUserID = "700001";
  static constexpr const char* kExpires = "2030-01-01 00:00:00";

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// Scripted QR-code login service: creatCode answers with the creation reply,
// getInfoNew with the next scripted reply (the last one repeats). The paths
// are also served under the prefix /api.
class FakeQRServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
  };

  FakeQRServer();
  ~FakeQRServer();
  FakeQRServer(const FakeQRServer&) = delete;
  FakeQRServer& operator=(const FakeQRServer&) = delete;

  std::string BaseURL() const;  // http://127.0.0.1:PORT

  void SetCreateReply(Reply reply);
  void SetPollReplies(std::vector<Reply> replies);
  void SetImage(std::string bytes);

  std::vector<RecordedRequest> Requests() const;
  int PollCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace quote::testing
