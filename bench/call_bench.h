// The set-up of a benchmark of one call through the C interface: a library
// logged in to a loopback quote server that answers with reply frames built
// before any timing, the call through CallAlloc timed alone, and the call
// against a hand-assembled reference of the same work, alternating.
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "alternating.h"
#include "internal/marketwire/packet.h"
#include "quote/decode/rows_packet.h"
#include "quote_c.h"
#include "reference_peer.h"
#include "support/capi_helpers.h"
#include "support/fake_quote_server.h"
#include "support/rows_fixtures.h"

namespace quote::bench {

using Frame = std::shared_ptr<const std::string>;

// A reply body encoded once as a frame, shared by every request it answers.
inline Frame FrameOf(const std::string& body) {
  return std::make_shared<const std::string>(quote::testing::EncodeReplyFrame(body));
}

// A logged-in library whose quote server answers each request with the frame
// `pick` chooses for its text. The frames are built by the caller, before any
// timing, not by the server on a first request.
struct LoggedIn {
  quote::testing::FakeQuoteServer server;
  std::optional<quote::testing::LoggedInLibrary> library;
  bool ok = false;

  explicit LoggedIn(std::function<Frame(const std::string& text)> pick) {
    server.SetRecordRequests(false);
    server.SetResponder([pick = std::move(pick)](const std::string& text) {
      return std::optional<quote::testing::FakeStep>(quote::testing::FakeStep::Frame(pick(text)));
    });
    library.emplace(server.port());
    ok = library->ok();
  }
};

// One untimed call: the connection, the pooled packets and the kept result
// blocks are set up before the first timed one. Its response size, or 0 when
// it failed.
inline size_t WarmUp(const char* request) {
  char* out = CallAlloc(request);
  const size_t n = std::strncmp(out, R"({"ok":true)", 10) == 0 ? std::strlen(out) : 0;
  FreeResult(out);
  return n;
}

inline void CallAllocOnce(const char* request) {
  char* out = CallAlloc(request);
  benchmark::DoNotOptimize(out);
  FreeResult(out);
}

// The call through CallAlloc, timed, each reply `reply_bytes` long holding
// `items` rows; json_bytes is the response's size.
inline void TimeCallAlloc(benchmark::State& state, const LoggedIn& session, const char* request, size_t items,
                          size_t reply_bytes) {
  if (!session.ok) state.SkipWithError("cannot log in");
  const size_t out_bytes = WarmUp(request);
  if (out_bytes == 0) state.SkipWithError("the call failed");
  for (auto _ : state) CallAllocOnce(request);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * items));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply_bytes));
  state.counters["json_bytes"] = static_cast<double>(out_bytes);
}

// The decoding share of the call: the reply body into Decoder's rows, no
// network.
template <typename Decoder>
void TimeDecodeShare(benchmark::State& state, const std::string& body) {
  auto packet = quote::testing::PacketFromBytes(body);
  for (auto _ : state) {
    Decoder decoder;
    if (!parseRowsPacket(*packet, decoder)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(decoder.Result().data());
  }
}

// The call through CallAlloc against the JsonReference of the same work on
// the same frame, alternating: lib_ms and ref_ms per call, and their ratio.
template <typename Decoder, typename WriteRow>
void CallAllocVsReference(benchmark::State& state, const LoggedIn& session, const char* request, Frame frame,
                          WriteRow write_row) {
  if (!session.ok) state.SkipWithError("cannot log in");
  const size_t bytes = WarmUp(request);
  if (bytes == 0) state.SkipWithError("the call failed");
  JsonReference<Decoder, WriteRow> reference(std::move(frame), bytes, std::move(write_row));
  marketwire::Packet packet;
  if (reference.Run(packet) == 0) state.SkipWithError("the reference failed");
  Alternating t;
  for (auto _ : state) {
    t.Step([&] { CallAllocOnce(request); }, [&] { benchmark::DoNotOptimize(reference.Run(packet)); });
  }
  t.Report(state, "lib_ms", "ref_ms");
}

}  // namespace quote::bench
