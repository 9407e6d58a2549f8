// The sweep over the method table: every public method, called through
// CallAlloc in a child process of its own (under a memory limit) against the
// test fakes, with long request texts and a reply scaled to many records with
// long texts and numbers that format long. Each call must end within its
// timeout plus half a second, and an ok answer must stay within a fixed
// multiple of what was received and requested.
//
// The runner (sweep_test.cc) takes the methods from the library's own table,
// so a method added later without a shape fails the sweep. Each area lists its
// shapes in a file of its own (<area>_shapes.cc).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/fake_http_server.h"
#include "support/fake_quote_server.h"
#include "support/wire_fixtures.h"

namespace quote::testing::sweep {

// What a shape scripts in the child: the fake quote server, which every
// server address name points at, and the fake HTTP server, which stands for
// every HTTP host kind (base BaseURL() + "/<kind>"). The client has logged in
// from a saved session ("alice") in session_dir before the shape's serve runs
// (unless the shape is a login's: Shape::logged_in).
struct Fakes {
  FakeQuoteServer& quote;
  FakeHTTPServer& http;
  std::string session_dir;
  // What a shape's serve keeps until the call has ended (a FakeCloud, state
  // of a responder): Keep<FakeCloud>(http) makes one and returns it.
  std::vector<std::shared_ptr<void>> kept;
  std::string HostBase(std::string_view kind) const { return http.BaseURL() + "/" + std::string(kind); }
  template <typename T, typename... Args>
  T& Keep(Args&&... args) {
    auto p = std::make_shared<T>(std::forward<Args>(args)...);
    T& out = *p;
    kept.push_back(std::move(p));
    return out;
  }
};

struct Shape {
  std::string method;  // the wire name, as in the method table
  std::string what;    // one line for the report: what the request and the reply hold
  // The params JSON of the call, its texts long where the method takes them
  // (LongText). Empty: the call sends no params member.
  std::function<std::string()> params;
  // Scripts the fakes with the scaled reply (or replies); returns the bytes
  // they serve, which bound what the answer may hold. A large HTTP reply goes
  // in FakeHTTPReply::shared_body: a `body` is compressed by the HTTP server
  // for the client (brotli, slow under the sanitizers), which the call's time
  // would then include.
  std::function<size_t(Fakes&)> serve;
  // The answer a sound library gives: "ok"; "query_failed", with `limit`
  // naming what the library's own error says it reached ("reply record
  // count", "reply text size", "reply field count", "reply decoded size", or
  // the text of a refusal); or "timeout", only for a shape about the clock.
  // A session method answers its own codes (auth_failed, session_unavailable,
  // qr_auth_failed), its `limit` again a piece of the library's own error;
  // with "ok", a `limit` is a text the answer must hold (a login whose session
  // file would pass its limit answers "session_saved":false).
  std::string expect = "ok";
  std::string limit{};
  // The call's timeout_ms in a release build (ten times as long under the
  // sanitizers); 0: the sweep's own (kTimeoutMs).
  int timeout_ms = 0;
  // The answer of the method's long-params call, which runs after its first
  // shape with that shape's replies (read only on a method's first shape).
  std::string long_expect = "ok";
  std::string long_limit{};
  // Whether the library counts the reply's own texts as it puts them into the
  // result (hx text columns, texts it makes: true), or takes each of them once
  // uncounted (the news services' JSON texts: false), which the answer may
  // then hold up to what was received. An ok answer's text beyond what the
  // budget counted (and, for false, what was received) fails the shape.
  bool reply_text_counted = true;
  // The reply arrives close to the deadline: the call's deadline falls just
  // as the answer's writing starts (the shape's own call only).
  bool late_answer = false;
  // A shape about the clock: 0, the call's deadline is its timeout; else the
  // share of a sound call's CPU at which the deadline falls. The child first
  // makes the same call with its deadline far off (it must answer ok) and
  // records where it looked at the clock; the shape's call then meets its
  // deadline at the first look past that share of the sound call's CPU (the
  // same place on any machine), and must answer `expect` ("timeout") and end
  // promptly after it.
  double deadline_falls_at = 0;
  // The guard the shape stands just past (a row of Guards(), guards.h) and
  // the path it takes there (one of that row's paths); empty for a shape of
  // scale, order or volume that expects its call to answer.
  std::string guard{};
  std::string path{};
  // How many times the shape's call is made in its child (each with fresh
  // fakes and the same replies): the process must not keep more memory with
  // each call.
  int calls = 1;

  // ---- the session methods (auth, auth_qrcode, _close, logout) ----
  // Whether the child logs in (from its saved session) before serve runs: a
  // login's shape starts logged out.
  bool logged_in = true;
  // Calls made after serve and before the shape's own, not measured: a login
  // before _close or logout, a first login that finds the size of its
  // session file.
  std::function<void(Fakes&)> before{};
  // A call that starts a job on a thread of the library's own: the call is
  // made again while its answer holds this text (auth_qrcode: the first call
  // creates the QR login, each later one polls it while `"state":"` shows it
  // going). The shape's call is every call up to the first answer without
  // it, timed and held to its checks as one, the job thread's allocations,
  // counts and failure with it.
  std::string again_while{};
};

// Long texts for requests and replies: `n` bytes of printable ASCII that
// no JSON writer has to escape, distinct per `seed` so texts do not compare
// equal by accident.
std::string LongText(size_t n = 64 * 1024, int seed = 0);
// Number cells that format long.
inline constexpr std::string_view kLongNumbers[] = {"1e308", "-1e-308", "123456789012345678901234567890"};
// The JSON string literal of `s` (quotes and escapes included).
std::string Quoted(std::string_view s);
// `width` base-36 digits of i: distinct short codes of one length (so that
// compares of them run to their end), never a full code (four bytes or fewer).
std::string ShortCode(size_t i, size_t width);
// A JSON list of `n` distinct securities of three-byte codes, taking turns in
// `markets`: tens of thousands of them fill a request.
std::string ShortSecurities(size_t n, const std::vector<std::string>& markets);
// Short distinct names: i in base 36 (one to four characters below 1.7 M).
std::string Base36(size_t i);
// One hx page of `rows` rows of `fields`, each appended in field order by
// fill(row, bytes).
HxPageSpec RowsPage(std::vector<HxFieldSpec> fields, size_t rows,
                    const std::function<void(size_t, std::string&)>& fill);

// Every request under the HTTP host kind is answered with `body`, shared and
// sent as it is with `headers` (a JSON type with a charset parameter, which
// the fake does not compress); returns its size.
size_t ServeHttp(Fakes& f, std::string_view kind, std::shared_ptr<const std::string> body,
                 std::vector<std::pair<std::string, std::string>> headers = {});
size_t ServeHttp(Fakes& f, std::string_view kind, std::string body,
                 std::vector<std::pair<std::string, std::string>> headers = {});
// The cloud's data query (specific data, block descriptions) answers its next
// request with `body`; returns its size.
size_t ServeDataQuery(Fakes& f, std::string body);

// A shape's answer set in place: `code` (and the `limit` its error names),
// `counted` false where the method puts the reply's own texts into its result
// uncounted; expectLong also gives the method's long-params call's answer.
Shape expect(Shape s, std::string code, std::string limit = {}, bool counted = true);
Shape expectLong(Shape s, std::string code, std::string limit, bool counted, std::string long_code,
                 std::string long_limit = {});
// The shape's call (or its long-params call) fails at `limit`.
void Fails(Shape& s, std::string limit);
void LongFails(Shape& s, std::string limit);

// The shape set at the guard `guard` on `path` (the shape's answer is the
// guard row's).
Shape AtGuard(Shape s, std::string guard, std::string path);

// Names the guard and path a shape whose answer is already set stands past.
void Tag(Shape& s, std::string guard, std::string path);
inline Shape Tagged(Shape s, std::string guard, std::string path) {
  Tag(s, std::move(guard), std::move(path));
  return s;
}

// Each area's shapes.
std::vector<Shape> AccountShapes();
std::vector<Shape> BlocksShapes();
std::vector<Shape> EventsShapes();
std::vector<Shape> ListsShapes();
std::vector<Shape> NewsShapes();
std::vector<Shape> ReferenceShapes();
std::vector<Shape> ScreeningShapes();
std::vector<Shape> SeriesShapes();
// Shapes that stand past the guards (guards.h), by reply format: hx pages and
// files, frames and pushes; hq files, text payloads and INI; JSON and loose
// JSON; XML and the cloud's files; the session methods' replies.
std::vector<Shape> HxGuardShapes();
std::vector<Shape> HqTextGuardShapes();
std::vector<Shape> JsonGuardShapes();
std::vector<Shape> XmlCloudGuardShapes();
std::vector<Shape> SessionShapes();
// Rows and items served in descending and shuffled key order to the methods
// that merge, sort, de-duplicate, match or rank them.
std::vector<Shape> OrderShapes();
// Reply data made into answer text on every path, at volume.
std::vector<Shape> TextVolumeShapes();
// Calls made several times in one child (memory kept between calls).
std::vector<Shape> RepeatShapes();

}  // namespace quote::testing::sweep
