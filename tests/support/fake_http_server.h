// A loopback HTTP server for tests of the HTTP endpoints: each path answers
// with a scripted status, headers and body; every request is recorded.
// Request targets may be as long as a request head of 2 MiB allows (httplib
// alone refuses more than 8 KiB).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_auth_server.h"  // RecordedRequest

namespace quote::testing {

struct FakeHTTPReply {
  FakeHTTPReply(int status_code = 200, std::string body_text = {}) : status(status_code), body(std::move(body_text)) {}
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // When set, the body sent instead of `body`: shared by every reply that
  // carries it and written without a copy (large pages in benchmarks).
  std::shared_ptr<const std::string> shared_body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class FakeHTTPServer {
 public:
  FakeHTTPServer();
  ~FakeHTTPServer();
  FakeHTTPServer(const FakeHTTPServer&) = delete;
  FakeHTTPServer& operator=(const FakeHTTPServer&) = delete;

  std::string BaseURL() const;  // http://127.0.0.1:PORT
  // GET and POST of `path` answer with `reply` (unknown paths: 404).
  void Set(const std::string& path, FakeHTTPReply reply);
  // Or compute the reply from the request.
  void SetHandler(const std::string& path, std::function<FakeHTTPReply(const RecordedRequest&)> handler);
  // Every request under "/<kind>" (a host kind of the host table, whose base
  // tests point at BaseURL() + "/<kind>") that has no path handler of its own.
  void SetHostHandler(const std::string& kind, std::function<FakeHTTPReply(const RecordedRequest&)> handler);
  std::vector<RecordedRequest> Requests() const;
  void ClearRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quote::testing
