// quote_sim: a local quote server for trying the library without the service.
//
//   quote_sim --session-dir DIR [--account NAME]
//
// It listens on a loopback port, accepts any well-formed auth pack, and serves
// deterministic synthetic K-lines (request ids 210 and 213); other requests get
// an empty reply (no data). It writes DIR/account.session: a saved session
// whose passport points the library's quote, information and block server
// connections at this server, so
//   {"method":"auth","params":{"session_dir":"DIR"}}
// logs in without any password. It runs until SIGINT or SIGTERM.
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "internal/codec/gbk.h"
#include "internal/protocol/request_text.h"
#include "support/fake_quote_server.h"
#include "support/kline_fixtures.h"
#include "support/session_fixtures.h"

namespace {

using namespace quote;
using quote::testing::FakeStep;

std::atomic<bool> g_stop{false};

void onSignal(int) { g_stop = true; }

constexpr size_t kMaxBars = 100000;
constexpr size_t kRowsPerPage = 10000;

int64_t fieldInt(const protocol::FieldMap& f, const char* key, int64_t def) {
  auto it = f.find(key);
  if (it == f.end() || it->second.empty()) return def;
  char* end = nullptr;
  long long v = std::strtoll(it->second.c_str(), &end, 10);
  return (end != nullptr && *end == '\0') ? v : def;
}

// Bars for the requested window: -N..0 means the latest N; a start and end in
// Unix seconds mean every bar between them. One bar per period step.
std::vector<quote::testing::KLineBar> barsFor(const protocol::FieldMap& f) {
  int64_t start = fieldInt(f, "start", -10);
  int64_t end = fieldInt(f, "end", 0);
  int64_t period = fieldInt(f, "period", 0x4000);
  int64_t step = 86400;
  if ((period & 0xF000) == 0x3000) step = 60 * (period & 0x0FFF);
  if (step <= 0) step = 60;
  const int64_t now = static_cast<int64_t>(std::time(nullptr)) / step * step;
  size_t count;
  int64_t first;
  if (start < 0) {
    count = static_cast<size_t>(std::min<int64_t>(-start, kMaxBars));
    first = now - static_cast<int64_t>(count - 1) * step;
  } else {
    if (end < start) return {};
    count = static_cast<size_t>(std::min<int64_t>((end - start) / step + 1, kMaxBars));
    first = start;
  }
  auto bars = quote::testing::SyntheticKLineBars(count, static_cast<uint32_t>(first));
  for (size_t i = 0; i < bars.size(); ++i) bars[i].time = static_cast<uint32_t>(first + static_cast<int64_t>(i) * step);
  return bars;
}

std::optional<FakeStep> respond(const std::string& gbk_text) {
  std::string text = codec::DecodeGBKToUTF8String(AsBytes(gbk_text));
  protocol::FieldMap fields = protocol::ParseKeyValue(text);
  int64_t id = fieldInt(fields, "id", 0);
  if (id != 210 && id != 213) {
    return FakeStep::Reply(quote::testing::EncodeReplyBody(quote::testing::ReplyHead{}, {}));
  }
  auto bars = barsFor(fields);
  std::vector<std::vector<quote::testing::KLineBar>> pages;
  for (size_t i = 0; i < bars.size(); i += kRowsPerPage) {
    pages.emplace_back(bars.begin() + static_cast<ptrdiff_t>(i),
                       bars.begin() + static_cast<ptrdiff_t>(std::min(bars.size(), i + kRowsPerPage)));
  }
  if (id == 213) return FakeStep::Reply(quote::testing::DailyPrevCloseReplyBody(pages));
  return FakeStep::Reply(quote::testing::KLineReplyBody(pages));
}

int usage() {
  std::fprintf(stderr, "usage: quote_sim --session-dir DIR [--account NAME]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  std::string account = "demo";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--session-dir") == 0 && i + 1 < argc) {
      dir = argv[++i];
    } else if (std::strcmp(argv[i], "--account") == 0 && i + 1 < argc) {
      account = argv[++i];
    } else {
      return usage();
    }
  }
  if (dir.empty()) return usage();

  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);

  quote::testing::FakeQuoteServer server;
  server.SetResponder(respond);

  // The passport's server list sends the connections of every server group it
  // can name here: the main and auxiliary quote servers (16, 48), the
  // information server (zx) and the block server (block).
  std::string hqdns = "M_hqdns=127.0.0.1:" + std::to_string(server.port()) + ":16;32;48;zx;block";
  std::string path = dir + "/account.session";
  if (auto st = quote::testing::WriteSavedSession(dir, account, hqdns); !st) {
    std::fprintf(stderr, "quote_sim: write %s: %s\n", path.c_str(), std::string(st.error().message()).c_str());
    return 1;
  }
  std::printf("quote_sim listening on 127.0.0.1:%u; session saved in %s\n", server.port(), path.c_str());
  std::fflush(stdout);
  while (!g_stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.Stop();
  return 0;
}
