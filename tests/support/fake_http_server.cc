#include "support/fake_http_server.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "support/server_thread.h"

namespace quote::testing {

struct FakeHTTPServer::Impl {
  httplib::Server svr;
  std::unique_ptr<ServerThread> thread;
  int port = 0;
  mutable std::mutex mu;
  std::map<std::string, std::function<FakeHTTPReply(const RecordedRequest&)>> handlers;
  std::map<std::string, std::function<FakeHTTPReply(const RecordedRequest&)>> host_handlers;  // by first segment
  std::vector<RecordedRequest> requests;

  // `body` and `parts`: a POST's content as its reader delivered it (a GET
  // has none).
  void Serve(const httplib::Request& req, httplib::Response& res, std::string body = {},
             std::vector<RecordedRequest::Part> parts = {}) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    auto q = req.target.find('?');
    if (q != std::string::npos) rec.query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) {
      std::string lower = k;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      rec.headers[lower] = v;
    }
    rec.body = std::move(body);
    rec.parts = std::move(parts);
    std::function<FakeHTTPReply(const RecordedRequest&)> handler;
    {
      std::lock_guard lock(mu);
      requests.push_back(rec);
      auto it = handlers.find(req.path);
      if (it != handlers.end()) {
        handler = it->second;
      } else {
        // "/<kind>" or "/<kind>/...": the host kind's handler.
        std::string_view path = req.path;
        if (!path.empty() && path.front() == '/') path.remove_prefix(1);
        std::string kind(path.substr(0, path.find('/')));
        auto host = host_handlers.find(kind);
        if (host != host_handlers.end()) handler = host->second;
      }
    }
    if (!handler) {
      res.status = 404;
      return;
    }
    FakeHTTPReply reply = handler(rec);
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (reply.shared_body) {
      std::shared_ptr<const std::string> shared = reply.shared_body;
      res.set_content_provider(shared->size(), reply.content_type,
                               [shared](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(shared->data() + offset, std::min(length, shared->size() - offset));
                               });
      return;
    }
    res.set_content(reply.body, reply.content_type);
  }
};

FakeHTTPServer::FakeHTTPServer() : impl_(std::make_unique<Impl>()) {
  Impl* im = impl_.get();
  im->svr.Get(".*", [im](const httplib::Request& req, httplib::Response& res) { im->Serve(req, res); });
  // POST content is read here rather than by the HTTP library, which refuses
  // a url-encoded form beyond 8 KiB (status 413) before any handler sees it.
  im->svr.Post(".*", [im](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
    std::string body;
    std::vector<RecordedRequest::Part> parts;
    if (req.is_multipart_form_data()) {
      read(
          [&](const httplib::MultipartFormData& f) {
            parts.push_back({f.name, f.filename, f.content_type, {}});
            return true;
          },
          [&](const char* data, size_t n) {
            parts.back().content.append(data, n);
            return true;
          });
    } else {
      read([&](const char* data, size_t n) {
        body.append(data, n);
        return true;
      });
    }
    im->Serve(req, res, std::move(body), std::move(parts));
  });
  im->port = im->svr.bind_to_any_port("127.0.0.1");
  im->thread = std::make_unique<ServerThread>(im->svr);
}

FakeHTTPServer::~FakeHTTPServer() { impl_->thread->Stop(); }

std::string FakeHTTPServer::BaseURL() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void FakeHTTPServer::Set(const std::string& path, FakeHTTPReply reply) {
  SetHandler(path, [reply](const RecordedRequest&) { return reply; });
}

void FakeHTTPServer::SetHandler(const std::string& path, std::function<FakeHTTPReply(const RecordedRequest&)> handler) {
  std::lock_guard lock(impl_->mu);
  impl_->handlers[path] = std::move(handler);
}

void FakeHTTPServer::SetHostHandler(const std::string& kind,
                                    std::function<FakeHTTPReply(const RecordedRequest&)> handler) {
  std::lock_guard lock(impl_->mu);
  impl_->host_handlers[kind] = std::move(handler);
}

void FakeHTTPServer::ClearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->requests.clear();
}

std::vector<RecordedRequest> FakeHTTPServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

}  // namespace quote::testing
