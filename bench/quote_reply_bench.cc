// Hostile quote replies through CallAlloc against the fake quote server, each
// at timeout_ms 1000 (goal: an answer within 1.5 s and a peak of resident
// memory at most 20 times the body or 300 MB, whichever is larger):
//   hx_page_streams   many compressed hx pages of one reply, each declaring a
//                     row stream of 64 MiB (the reply's decoded bytes pass
//                     their limit on the second page);
//   hx_page_records   many compressed hx pages of 65,536 rows each (the
//                     reply's records pass their limit on the fifth page);
//   ini_sections      a zlib-compressed INI text of 300,000 sections;
//   name_entries      a zlib-compressed security-name segment of 300,000 entries.
// The peak is the process's high-water mark during the call (reset just before
// it) over its resident size before; the server runs in a child process so its
// copy of the reply is not counted. Run each case in a fresh process
// (--benchmark_filter=<case>) so one case's heap does not hide the next one's
// growth. Each case reports elapsed_ms, peak_mb, body_mb, peak_per_body and,
// as its label, the start of the answer.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostile_call.h"
#include "quote_c.h"
#include "support/capi_helpers.h"
#include "support/codec_encoders.h"
#include "support/fake_quote_server.h"
#include "support/fake_reference.h"
#include "support/fake_series.h"
#include "support/wire_fixtures.h"

namespace {

using namespace quote;
using namespace quote::testing;

// A compressed page of one tick row whose unzip3 stream declares `decoded`
// bytes of zeros (the page's own rows take the first 34).
std::string StreamPageItem(size_t decoded) {
  const std::vector<HxFieldSpec> fields = TickFields(false);
  uint16_t width = 0;
  for (const HxFieldSpec& f : fields) width += f.length;
  std::string payload;
  payload += LE32(1);                                                  // records
  payload += LE32(static_cast<uint32_t>(16 + 8 * fields.size() + 6));  // head size with the version bytes
  payload += std::string{static_cast<char>(width & 0xFF), static_cast<char>(width >> 8)};
  payload += std::string{static_cast<char>(fields.size()), '\0'};
  payload += LE32(0);  // extension bytes
  for (const HxFieldSpec& f : fields) {
    payload += LE32(f.id);
    payload += static_cast<char>(f.type);
    payload += static_cast<char>(f.format);
    payload += std::string{static_cast<char>(f.length & 0xFF), static_cast<char>(f.length >> 8)};
  }
  const std::string zeros(decoded, '\0');
  const std::string stream = EncodeUnzip3(AsBytes(zeros));
  payload += LE32(static_cast<uint32_t>(stream.size()));
  payload += stream;
  return EncodeHxItem('1', payload);
}

std::string PagesReply(const std::string& item, size_t pages) {
  return EncodeReplyBody(ReplyHead{}, std::vector<std::string>(pages, item));
}

std::string RecordPageItem(uint32_t rows) {
  HxPageSpec spec;
  spec.fields = TickFields(false);
  spec.row_count = rows;
  spec.rows.assign(size_t{rows} * HxRowWidth(spec), '\0');
  return EncodeHxPageItem(spec, HxRows::kUnzip3Runs);
}

// One zlib-compressed item of the given kind (2 text, 3 binary) holding `data`.
std::string ZlibItemReply(uint8_t kind, const std::string& data) {
  const std::string z = ZlibCompress(AsBytes(data), 9);
  ReplyHead head;
  head.data_format = static_cast<uint16_t>(0x0200 | kind);
  head.data_length = static_cast<uint32_t>(4 + z.size());
  head.data_count = 1;
  return EncodePacketHead(head, *head.data_length, 1) + LE32(static_cast<uint32_t>(data.size())) + z;
}

std::string IniReply(size_t sections) {
  std::string text = "[Market]\nmarket1=USHA\n";
  char line[64];
  for (size_t i = 0; i < sections; ++i) {
    std::snprintf(line, sizeof line, "[Market_%zu_1]\nFullName=m\n", i);
    text += line;
  }
  return ZlibItemReply(2, text);
}

std::string NamesReply(size_t entries) {
  const std::string payload =
      EncodeSecurityNamesPayload("upnametype=real_full", {SyntheticNameTable("name_33_17", "1", entries), "", ""});
  return ZlibItemReply(3, payload);
}

struct Shape {
  const char* key;  // the request field the reply answers
  const char* method;
  const char* params;
  std::string (*body)();
};

const Shape kShapes[] = {
    {"id=205", "list_security_ticks", R"({"security":{"code":"600000","market":"USHA"},"window":{"count":3}})",
     [] { return PagesReply(StreamPageItem(67'000'000), 200); }},
    {"id=205", "list_security_ticks", R"({"security":{"code":"600000","market":"USHA"},"window":{"count":3}})",
     [] { return PagesReply(RecordPageItem(65536), 200); }},
    {"id=240", "get_market_metadata", R"({"market":"USHA"})", [] { return IniReply(300'000); }},
    {"id=241", "get_market_security_names", R"({"market":"USHA"})", [] { return NamesReply(300'000); }},
};

// The quote server answering the shape's requests with one prebuilt frame, in
// a child process. Reports the port and body size.
pid_t StartServer(const Shape& s, uint16_t* port, size_t* bodySize) {
  std::array<uint64_t, 2> report{};
  const pid_t pid = ForkServer(
      [&s](auto publish) {
        const std::string body = s.body();
        auto frame = std::make_shared<const std::string>(EncodeReplyFrame(body));
        FakeQuoteServer quote;
        quote.SetRecordRequests(false);
        const std::string key = s.key;
        quote.SetResponder([frame, key](const std::string& text) -> std::optional<FakeStep> {
          if (text.find(key) == std::string::npos) return std::nullopt;
          return FakeStep::Frame(frame);
        });
        publish(std::array<uint64_t, 2>{quote.port(), body.size()});
      },
      &report);
  *port = static_cast<uint16_t>(report[0]);
  *bodySize = report[1];
  return pid;
}

void BM_HostileQuoteReply(benchmark::State& state, const Shape& s) {
  uint16_t port = 0;
  size_t body = 0;
  const pid_t server = StartServer(s, &port, &body);
  if (server <= 0) {
    state.SkipWithError("cannot start the server process");
    return;
  }
  double elapsed_ms = 0, peak = 0;
  std::string head;
  {
    LoggedInLibrary library(port);
    if (!library.ok()) state.SkipWithError(("cannot log in: " + library.failure()).c_str());
    const std::string req =
        std::string(R"({"method":")") + s.method + R"(","timeout_ms":1000,"params":)" + s.params + "}";
    for (auto _ : state) {
      const CallFigures f = MeasureCall(req, 100);
      if (!f.peak_reset) state.SkipWithError("cannot reset the resident high-water mark");
      elapsed_ms = f.elapsed_ms;
      peak = f.peak_bytes;
      head = f.head;
    }
  }
  StopServer(server);
  state.counters["elapsed_ms"] = elapsed_ms;
  state.counters["peak_mb"] = peak / 1e6;
  state.counters["body_mb"] = static_cast<double>(body) / 1e6;
  state.counters["peak_per_body"] = peak / static_cast<double>(body);
  state.SetLabel(head);
}

BENCHMARK_CAPTURE(BM_HostileQuoteReply, hx_page_streams, kShapes[0])->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileQuoteReply, hx_page_records, kShapes[1])->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileQuoteReply, ini_sections, kShapes[2])->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileQuoteReply, name_entries, kShapes[3])->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
