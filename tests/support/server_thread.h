// Runs a bound httplib server on its own thread and stops it on request, also
// when the thread has not reached its accept loop yet: httplib's stop() does
// nothing before then, and the thread would listen for ever.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quote::testing {

class ServerThread {
 public:
  // `svr` must already be bound (bind_to_any_port).
  explicit ServerThread(httplib::Server& svr) : svr_(svr) {
    thread_ = std::thread([this] {
      svr_.listen_after_bind();
      ended_.store(true);
    });
  }
  ~ServerThread() { Stop(); }
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  void Stop() {
    if (!thread_.joinable()) return;
    // httplib has no signal for "listening"; the wait ends as soon as the
    // thread is scheduled, however long that takes on a loaded machine.
    while (!svr_.is_running() && !ended_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    svr_.stop();
    thread_.join();
  }

 private:
  httplib::Server& svr_;
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

}  // namespace quote::testing
