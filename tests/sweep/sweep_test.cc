// The sweep's runner: every public method of the library's own table and
// every session method, each of its shapes and one call whose every text
// parameter is long, each in a child process of its own under a memory limit
// and a wall clock.
//
// The parent (the test instance) forks and execs this binary with a filter
// that selects the child-mode test (registered only when QUOTE_SWEEP_CASE is
// set) and reads back one report file: the child starts the fakes, logs in
// from a saved session as the end-to-end tests do, lets the shape script the
// fakes, and times CallAlloc alone.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capi/envelope.h"
#include "capi/methods.h"
#include "capi/session.h"
#include "capi/startup.h"
#include "quote_c.h"
#include "support/e2e.h"
#include "support/session_fixtures.h"
#include "internal/auth/endpoints.h"
#include "internal/support/budget.h"
#include "sweep/call_meter.h"
#include "sweep/guards.h"
#include "sweep/sweep.h"
#include "tools/method_reference.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUOTE_SWEEP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUOTE_SWEEP_ASAN 1
#endif
#endif

extern char** environ;

namespace quote::testing::sweep {
namespace {

using Clock = std::chrono::steady_clock;

// The calls' deadline: what a sound call meets with room to spare on a loaded
// two-core machine (the largest shapes take a fifth of it in a release build,
// under the sanitizers about half), while a pass quadratic in the records or
// the request's items, at the shapes' sizes, runs far past it.
// A shape's own timeout_ms is a release build's figure too: under the
// sanitizers every deadline is this many times longer (their allocator and
// checks make a call of many small items ten to twenty times slower).
#if defined(QUOTE_SWEEP_ASAN)
constexpr int kSanitizerTimeScale = 10;
#else
constexpr int kSanitizerTimeScale = 1;
#endif
constexpr int kTimeoutMs = 2000 * kSanitizerTimeScale;
// A call may overrun its deadline by the time it takes to notice it and to
// drop what it made (slower under the sanitizers).
constexpr int kGraceMs = kSanitizerTimeScale == 1 ? 500 : 1500;
// A call late on time is run again only if its process spent less CPU than
// this share of the call's wall time (it waited for a core).
constexpr double kRerunCpuShare = 0.75;
// The whole child (start-up, login, the call, shutting down) under the
// sanitizers on a loaded machine: far beyond a sound call, far below a hang's
// cost to CI.
// Each call of the child adds its own deadline twice over.
constexpr auto kChildWallClock = std::chrono::seconds(30) + 3 * std::chrono::milliseconds(kTimeoutMs);
constexpr size_t kMiB = size_t{1} << 20;
// Growth a call may make while it runs: max(20 x received, 1 GiB).
constexpr size_t kMinGrowthLimit = size_t{1} << 30;
constexpr size_t kGrowthPerReceived = 20;
// What the child holds before the call (the fakes with their thread pools, the
// library's threads, the scaled reply): resident room the limits leave beside
// the growth they allow.
constexpr size_t kBaselineRoom = size_t{1} << 30;
#if !defined(QUOTE_SWEEP_ASAN)
// Address space (no sanitizer): until the child sets the call's own limit,
// room for start-up, where every thread's malloc arena reserves 64 MiB.
constexpr size_t kStartAddressSpace = size_t{8} << 30;
// Address space the call's new threads may reserve beside its growth.
constexpr size_t kCallAddressRoom = size_t{512} << 20;
#endif
// An ok answer's text (its string values, decoded) is text the budget counted
// as the call made it (or, for a method that takes the reply's own texts once
// uncounted, what was received). Beside it only the answer's own constant
// texts: a fixed label or a type name from the library's tables, each tens of
// bytes, a few of them an answer. 4 KiB holds them many times over, and any
// reply or request text of 4 KiB put into an answer uncounted passes it.
constexpr uint64_t kTextSlack = 4 * 1024;
// What a call may allocate on its own thread (see AllocationBound).
constexpr uint64_t kAllocPerInput = 8;
// A request's items (a short security or market of a few dozen bytes) each
// become a few strings and a table entry on their way to the server.
constexpr uint64_t kAllocPerRequested = 48;
constexpr uint64_t kAllocPerText = 4;
constexpr uint64_t kAllocPerAnswer = 3;
constexpr uint64_t kAllocSlack = 16 * kMiB;
constexpr uint64_t kAllocPerRecord = 1024;  // a record's structures (a parsed tree's nodes, its row)
constexpr uint64_t kAllocPerField = 256;    // a field's entry in its row or index (an INI key), grown by doubling
// A decompressor's output, counted as it is made or declared (a reply of a
// few KiB may inflate to 64 MiB): a buffer grown by doubling to it, and the
// ones it outgrew (as large again).
constexpr uint64_t kAllocPerDecoded = 3;
constexpr size_t kRequestLimit = kMiB;
// A shape about the clock, measured against its sound call's CPU (so the
// same on a fast or a slow machine): the sound call must look at its deadline
// within this share of its CPU after the point where the deadline is to fall
// (a pass that stops looking leaves a longer stretch), and the shape's call
// may run this share of it, and a little more, after the deadline fell
// (noticing it, unwinding, dropping what was made).
constexpr double kFallWindowShare = 0.1;
// How many times a sound call is measured at most (see RunChild).
constexpr int kSoundMeasures = 3;
constexpr int kClockShapeTimeoutMs = 20'000 * kSanitizerTimeScale;
// A shape past a guard of a count (records, fields, bytes, text, depth): up to
// a 64 MiB build before the count passes its limit, which on two cores shared
// with a build took twice its idle CPU at half a core (some 4.5 s for 1.2 s).
constexpr int kGuardShapeTimeoutMs = 10'000 * kSanitizerTimeScale;
constexpr double kOverrunShare = 0.1;
constexpr uint64_t kOverrunFloorUs = 20'000 * kSanitizerTimeScale;
// What a shape called several times may hold after its last call beyond what
// it held after its first.
constexpr size_t kMaxKeptBetweenCalls = size_t{128} << 20;

constexpr const char* kCaseEnv = "QUOTE_SWEEP_CASE";
constexpr const char* kReportEnv = "QUOTE_SWEEP_REPORT";
// A call run again because it waited for a core: its deadlines stretched by
// how long it waited (see WaitedOnTime).
constexpr const char* kStretchEnv = "QUOTE_SWEEP_STRETCH";
constexpr double kMaxStretch = 3;

double Stretch() {
  const char* v = std::getenv(kStretchEnv);
  return v != nullptr ? std::clamp(std::strtod(v, nullptr), 1.0, kMaxStretch) : 1.0;
}
constexpr const char* kChildTest = "SweepChild.Run";

// ---- the cases ----

// One test instance: a shape's call and, for the first shape of a method
// that takes params, the method's long-params call after it in the same
// child (a child's start-up under the sanitizers costs more than most
// calls). A method without shapes gets an instance for its long-params call
// alone.
struct Case {
  std::string name;  // the instance name: <method>_<n>, or <method>_long_params
  std::string method;
  int shape = -1;            // index into AllShapes(); -1: none
  bool shape_call = true;    // the shape's own call
  bool long_params = false;  // the long-params call (after the shape's)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::vector<Shape>& AllShapes() {
  static const std::vector<Shape> shapes = [] {
    std::vector<Shape> all;
    for (auto list : {AccountShapes, BlocksShapes, EventsShapes, ListsShapes, NewsShapes, ReferenceShapes,
                      ScreeningShapes, SeriesShapes, HxGuardShapes, HqTextGuardShapes, JsonGuardShapes,
                      XmlCloudGuardShapes, SessionShapes, OrderShapes, TextVolumeShapes, RepeatShapes}) {
      for (Shape& s : list()) all.push_back(std::move(s));
    }
    return all;
  }();
  return shapes;
}

// ---- the session methods ----
// The methods the dispatcher answers before the method table (the session's
// own and the two fixed answers): each needs shapes as the table's do
// (session_shapes.cc).
constexpr std::string_view kSessionMethods[] = {"auth", "auth_qrcode", "_close", "logout", "version", "methods"};

bool IsSessionMethod(std::string_view method) {
  return std::find(std::begin(kSessionMethods), std::end(kSessionMethods), method) != std::end(kSessionMethods);
}

// Every method a shape may name: the table's and the session methods.
std::vector<std::string_view> AllMethodNames() {
  capi::beginStartup();
  capi::waitStartup();
  std::vector<std::string_view> out(capi::publicMethodNames().begin(), capi::publicMethodNames().end());
  out.insert(out.end(), std::begin(kSessionMethods), std::end(kSessionMethods));
  return out;
}

bool TakesParams(std::string_view method) {
  if (IsSessionMethod(method)) return method != "version" && method != "methods";
  capi::beginStartup();
  capi::waitStartup();
  const capi::PublicMethod* pm = capi::findPublicMethod(method);
  return pm == nullptr || pm->kind != capi::ArgKind::kNone;
}

std::vector<Case> Cases() {
  std::vector<Case> out;
  std::map<std::string, int> per_method;
  const std::vector<Shape>& shapes = AllShapes();
  for (size_t i = 0; i < shapes.size(); ++i) {
    const int n = per_method[shapes[i].method]++;
    out.push_back({shapes[i].method + "_" + std::to_string(n), shapes[i].method, static_cast<int>(i), true,
                   n == 0 && TakesParams(shapes[i].method)});
  }
  for (std::string_view m : AllMethodNames()) {
    std::string method(m);
    if (per_method.contains(method) || !TakesParams(method)) continue;
    out.push_back({method + "_long_params", method, -1, false, true});
  }
  return out;
}

// ---- a small JSON tree for the long-params call ----

struct Json {
  enum Kind { kScalar, kString, kArray, kObject } kind = kScalar;
  std::string text = "null";  // a scalar's or a string's JSON text
  std::vector<Json> items;
  // An object's members, each with its `name` (a pair<string, Json> would need
  // Json complete here, which clang's library checks).
  std::vector<Json> members;
  std::string name;

  static Json Of(Kind kind, std::string text = "null") {
    Json j;
    j.kind = kind;
    j.text = std::move(text);
    return j;
  }
  static Json String(std::string literal) { return Of(kString, std::move(literal)); }
  static Json Object() { return Of(kObject); }
  static Json Array() { return Of(kArray); }
};

class JsonParser {
 public:
  explicit JsonParser(std::string_view s) : s_(s) {}
  std::optional<Json> Parse() {
    auto v = Value();
    Space();
    if (!v || i_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }
  std::optional<std::string> StringLiteral() {
    size_t start = i_++;
    while (i_ < s_.size() && s_[i_] != '"') i_ += s_[i_] == '\\' ? 2 : 1;
    if (i_ >= s_.size()) return std::nullopt;
    ++i_;
    return std::string(s_.substr(start, i_ - start));
  }
  std::optional<Json> Value() {
    Space();
    if (i_ >= s_.size()) return std::nullopt;
    const char c = s_[i_];
    if (c == '"') {
      auto lit = StringLiteral();
      if (!lit) return std::nullopt;
      return Json::String(*lit);
    }
    if (c == '[' || c == '{') {
      Json j = c == '[' ? Json::Array() : Json::Object();
      const char close = c == '[' ? ']' : '}';
      ++i_;
      Space();
      if (i_ < s_.size() && s_[i_] == close) {
        ++i_;
        return j;
      }
      while (true) {
        if (j.kind == Json::kObject) {
          Space();
          if (i_ >= s_.size() || s_[i_] != '"') return std::nullopt;
          auto key = StringLiteral();
          Space();
          if (!key || i_ >= s_.size() || s_[i_] != ':') return std::nullopt;
          ++i_;
          auto v = Value();
          if (!v) return std::nullopt;
          v->name = key->substr(1, key->size() - 2);
          j.members.push_back(std::move(*v));
        } else {
          auto v = Value();
          if (!v) return std::nullopt;
          j.items.push_back(std::move(*v));
        }
        Space();
        if (i_ >= s_.size()) return std::nullopt;
        if (s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (s_[i_] != close) return std::nullopt;
        ++i_;
        return j;
      }
    }
    size_t start = i_;
    while (i_ < s_.size() && std::string_view(",]} \n\t\r").find(s_[i_]) == std::string_view::npos) ++i_;
    if (start == i_) return std::nullopt;
    Json j;
    j.text = std::string(s_.substr(start, i_ - start));
    return j;
  }

  std::string_view s_;
  size_t i_ = 0;
};

void Dump(const Json& j, std::string& out) {
  switch (j.kind) {
    case Json::kScalar:
    case Json::kString: out += j.text; return;
    case Json::kArray:
      out += '[';
      for (size_t i = 0; i < j.items.size(); ++i) {
        if (i) out += ',';
        Dump(j.items[i], out);
      }
      out += ']';
      return;
    case Json::kObject:
      out += '{';
      for (size_t i = 0; i < j.members.size(); ++i) {
        if (i) out += ',';
        out += Quoted(j.members[i].name);
        out += ':';
        Dump(j.members[i], out);
      }
      out += '}';
      return;
  }
}

std::string Dump(const Json& j) {
  std::string out;
  Dump(j, out);
  return out;
}

std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    out.emplace_back(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// A node's value replaced; a member keeps its name.
void Replace(Json& node, Json value) {
  value.name = std::move(node.name);
  node = std::move(value);
}

// Sets the strings at `path` ("security.code", "blocks[].name", "codes[]") to
// `literal`, making the members and one list element it lacks.
void SetPath(Json& node, std::span<const std::string> segs, const std::string& literal) {
  if (segs.empty()) {
    Replace(node, Json::String(literal));
    return;
  }
  std::string_view seg = segs[0];
  const bool list = seg.ends_with("[]");
  if (list) seg.remove_suffix(2);
  Json* target = &node;
  if (!seg.empty()) {
    if (node.kind != Json::kObject) Replace(node, Json::Object());
    auto it = std::find_if(node.members.begin(), node.members.end(), [&](const Json& m) { return m.name == seg; });
    if (it == node.members.end()) {
      node.members.push_back(list ? Json::Array() : Json::Object());
      node.members.back().name = std::string(seg);
      it = node.members.end() - 1;
    }
    target = &*it;
  }
  if (!list) {
    SetPath(*target, segs.subspan(1), literal);
    return;
  }
  if (target->kind != Json::kArray) Replace(*target, Json::Array());
  if (target->items.empty()) target->items.push_back(segs.size() == 1 ? Json() : Json::Object());
  for (Json& item : target->items) SetPath(item, segs.subspan(1), literal);
}

void SetPath(Json& root, std::string_view path, const std::string& literal) {
  std::vector<std::string> segs = SplitPath(path);
  // A securities list may be given bare: its paths start at the root.
  if (root.kind == Json::kArray && !segs.empty() && segs[0].ends_with("[]")) segs[0] = "[]";
  SetPath(root, segs, literal);
}

// The path of every string in `j`, in the notation of SetPath.
void StringPaths(const Json& j, const std::string& prefix, std::vector<std::string>& out) {
  switch (j.kind) {
    case Json::kString: out.push_back(prefix); break;
    case Json::kArray:
      for (const Json& item : j.items) StringPaths(item, prefix + "[]", out);
      break;
    case Json::kObject:
      for (const Json& m : j.members) StringPaths(m, prefix.empty() ? m.name : prefix + "." + m.name, out);
      break;
    case Json::kScalar: break;
  }
}

size_t CountLong(const Json& j, size_t at_least) {
  switch (j.kind) {
    case Json::kString: return j.text.size() >= at_least ? 1 : 0;
    case Json::kArray: {
      size_t n = 0;
      for (const Json& item : j.items) n += CountLong(item, at_least);
      return n;
    }
    case Json::kObject: {
      size_t n = 0;
      for (const Json& m : j.members) n += CountLong(m, at_least);
      return n;
    }
    case Json::kScalar: return 0;
  }
  return 0;
}

std::string Request(std::string_view method, std::string_view params, int timeout_ms = kTimeoutMs) {
  std::string req = R"({"method":)" + Quoted(method);
  if (!params.empty()) req += R"(,"params":)" + std::string(params);
  req += R"(,"timeout_ms":)" + std::to_string(timeout_ms) + "}";
  return req;
}

bool Binds(std::string_view method, const std::string& params) {
  const capi::PublicMethod* m = capi::findPublicMethod(method);
  capi::Request req;
  const std::string text = Request(method, params);
  if (m == nullptr || capi::decodeRequest(text, req) != capi::RequestText::kOk) return false;
  return static_cast<bool>(m->bind(req.params));
}

// The params of the method's example request in docs/methods.md: the first
// ```json fence of its section.
std::optional<std::string> ExampleParams(std::string_view method) {
  std::ifstream in(std::string(QUOTE_SOURCE_DIR) + "/docs/methods.md");
  std::string line;
  const std::string heading = "### `" + std::string(method) + "`";
  bool in_section = false;
  bool in_fence = false;
  std::string fence;
  while (std::getline(in, line)) {
    if (!in_fence && (line.starts_with("## ") || line.starts_with("### "))) {
      in_section = line.starts_with(heading);
      continue;
    }
    if (!in_section) continue;
    if (!in_fence && line == "```json") {
      in_fence = true;
    } else if (in_fence && line == "```") {
      auto doc = JsonParser(fence).Parse();
      if (!doc || doc->kind != Json::kObject) return std::nullopt;
      for (const Json& m : doc->members) {
        if (m.name == "params") return Dump(m);
      }
      return std::string();
    } else if (in_fence) {
      fence += line + "\n";
    }
  }
  return std::nullopt;
}

struct LongParams {
  std::string params;
  std::string what;
};

// A session method's long-params call: each text at the longest the
// dispatcher takes (username 512 bytes, password and session_dir 4,096, mac
// 128; auth's credentials only where the shape logs in with a password). The
// session_dir names the shape's own directory still: "/." steps pad it, which
// the library's path cleaning drops.
LongParams SessionLongParams(const std::string& method, const std::string& shape_params) {
  Json params = Json::Object();
  if (auto parsed = JsonParser(shape_params).Parse(); parsed && parsed->kind == Json::kObject) params = *parsed;
  std::string what = "long (at the dispatcher's limits):";
  auto member = [&](std::string_view name) -> Json* {
    auto it = std::find_if(params.members.begin(), params.members.end(), [&](const Json& m) { return m.name == name; });
    return it == params.members.end() ? nullptr : &*it;
  };
  if (Json* dir = member("session_dir"); dir != nullptr && dir->kind == Json::kString && dir->text.size() >= 2) {
    std::string path = dir->text.substr(1, dir->text.size() - 2);
    constexpr size_t kMaxDir = 4096;
    if (path.size() < kMaxDir && (kMaxDir - path.size()) % 2 == 1) path += '/';
    while (path.size() + 2 <= kMaxDir) path += "/.";
    SetPath(params, "session_dir", Quoted(path));
    what += " session_dir " + std::to_string(path.size()) + " B (the shape's directory)";
  }
  if (method == "auth" && member("username") != nullptr) {
    SetPath(params, "username", Quoted(LongText(512, 1)));
    SetPath(params, "password", Quoted(LongText(4096, 2)));
    SetPath(params, "mac", Quoted(LongText(128, 3)));
    what += ", username 512 B, password 4096 B, mac 128 B";
  }
  return {Dump(params), what};
}

// Every text of the request long: the strings of the base params (the shape's,
// or the reference's example) and every string member the binder's field
// table has, each set to a long text and kept where the binder takes it (an
// enumeration or a date-time refuses a long text by design). The texts share
// the 1 MiB request evenly, up to 256 KiB each.
LongParams MakeLongParams(const std::string& method, const std::string& shape_params) {
  if (IsSessionMethod(method)) return SessionLongParams(method, shape_params);
  std::vector<tools::MethodParams> all = tools::describePublicMethods();
  auto described = std::find_if(all.begin(), all.end(), [&](const auto& m) { return m.wire_name == method; });
  if (described == all.end()) return {shape_params, "method not in the table"};
  if (!described->takes_params) return {"", "no params: the reply alone"};

  std::string base_text = shape_params;
  if (base_text.empty()) base_text = ExampleParams(method).value_or("");
  const capi::PublicMethod* pm = capi::findPublicMethod(method);
  if (pm != nullptr && pm->kind == capi::ArgKind::kText) {
    // The text argument itself.
    const size_t n = 256 * 1024;
    std::string p = Quoted(LongText(n, 1));
    if (Binds(method, p)) return {p, "params a " + std::to_string(n / 1024) + " KiB text"};
    return {base_text, "the binder refuses a long text argument"};
  }
  Json base = Json::Object();
  if (!base_text.empty()) {
    if (auto parsed = JsonParser(base_text).Parse()) base = std::move(*parsed);
  }
  std::vector<std::string> paths;
  StringPaths(base, "", paths);
  for (const tools::ParamRow& row : described->rows) {
    // "string", "string or object", "array of string", ...: a date-time is
    // no free text.
    std::string_view type = row.type;
    std::string key = row.key;
    if (base.kind == Json::kArray && key.starts_with("securities[]")) key = "[]" + key.substr(12);
    size_t pos = 0;
    while (pos <= type.size()) {
      size_t end = type.find(" or ", pos);
      std::string_view kind = type.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
      if (kind == "string") paths.push_back(key);
      if (kind == "array of string") paths.push_back(key + "[]");
      if (end == std::string_view::npos) break;
      pos = end + 4;
    }
  }
  std::vector<std::string> unique;
  for (const std::string& p : paths) {
    if (std::find(unique.begin(), unique.end(), p) == unique.end()) unique.push_back(p);
  }
  // The texts' length: the request's room shared by every string the params
  // would hold with all of them set.
  Json all_set = base;
  const std::string marker(1024, 'x');
  for (const std::string& p : unique) SetPath(all_set, p, Quoted(marker));
  const size_t leaves = std::max<size_t>(1, CountLong(all_set, marker.size()));
  const size_t rest = Dump(all_set).size() - leaves * (marker.size() + 2);
  const size_t room = kRequestLimit - 4096 - std::min(rest, kRequestLimit / 2);
  const size_t n = std::min<size_t>(256 * 1024, room / leaves - 16);

  Json current = base;
  std::vector<std::string> taken, refused;
  int seed = 1;
  for (const std::string& p : unique) {
    Json candidate = current;
    SetPath(candidate, p, Quoted(LongText(n, seed++)));
    if (Binds(method, Dump(candidate))) {
      current = std::move(candidate);
      taken.push_back(p);
    } else {
      refused.push_back(p);
    }
  }
  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "" : ",") + x;
    return s.empty() ? std::string("-") : s;
  };
  std::string what = "long (" + std::to_string(n / 1024) + " KiB each): " + join(taken);
  if (!refused.empty()) what += "; refused long by the binder: " + join(refused);
  std::string params = Dump(current);
  if (base_text.empty() && taken.empty()) params.clear();
  return {params, what};
}

// ---- the child ----

size_t ReadStatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t klen = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, klen, key) == 0 && line.size() > klen && line[klen] == ':') {
      return std::strtoull(line.c_str() + klen + 1, nullptr, 10);
    }
  }
  return 0;
}

size_t ResidentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long long size = 0, resident = 0;
  const int got = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  return got == 2 ? static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// The report the child leaves for the parent: one block of key=value lines
// per call, each block ended by a line "--".
class Report {
 public:
  explicit Report(std::string path) : path_(std::move(path)) {}
  void Set(const std::string& key, const std::string& value) {
    std::string v = value;
    std::replace(v.begin(), v.end(), '\n', ' ');
    lines_ += key + "=" + v + "\n";
  }
  void Set(const std::string& key, size_t value) { Set(key, std::to_string(value)); }
  void EndBlock() { lines_ += "--\n"; }
  // What has been set so far, and a return to it (a call measured again).
  size_t Mark() const { return lines_.size(); }
  void Rewind(size_t mark) { lines_.resize(mark); }
  // Written whole each time (also by the watchdog just before it ends the
  // process).
  void Write() const {
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    size_t off = 0;
    while (off < lines_.size()) {
      ssize_t n = ::write(fd, lines_.data() + off, lines_.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::close(fd);
  }

 private:
  std::string path_;
  std::string lines_;
};

constexpr int kWatchdogExit = 87;
// A call still running this long past its timeout has failed its time limit
// long since: the watchdog ends the child then rather than waiting for the
// memory limit or the parent's clock.
constexpr auto kCallKillAfterTimeout = std::chrono::seconds(3);

std::string CodeOf(std::string_view answer) {
  if (answer.starts_with(R"({"ok":true)")) return "ok";
  size_t at = answer.find(R"("code":")");
  if (at == std::string_view::npos) return "?";
  at += 8;
  return std::string(answer.substr(at, answer.find('"', at) - at));
}

// What the library told the sweep of the call through its test hooks: the
// budget's totals (every scope of the call, the answer's writing among them)
// and its own error of a failure.
struct CallObservation {
  std::thread::id thread;
  size_t records = 0;
  size_t fields = 0;
  uint64_t decoded = 0;  // of each scope's last reply
  uint64_t text = 0;
  std::string error;
  // Where the call looked at its deadline: the call thread's CPU time at the
  // call's start and at each look (a pass that stops looking shows as a long
  // stretch of CPU between two looks, whatever the machine's speed or load).
  uint64_t start_cpu_ns = 0;
  std::vector<uint64_t> looks;  // CPU since the start at each look (the first ones)
  size_t look_count = 0;
  uint64_t last_look_ns = 0;
  std::string stretches;  // the long stretches between looks, for the report
  uint64_t max_gap_ns = 0;
  // The look at which the deadline falls (a shape about the clock), and what
  // the reply had counted there.
  size_t fall_at = SIZE_MAX;
  bool fell = false;
  uint64_t fell_cpu_ns = 0;
  budget::Counts at_fall;
};

CallObservation& Observation() {
  static CallObservation seen;
  return seen;
}

// A job the call started on a thread of the library's own (a QR login): its
// thread counts as the call's while the job runs (setQRJobThreadHookForTesting).
struct JobThread {
  std::atomic<std::thread::id> id{};
  std::atomic<bool> done{false};
  std::atomic<uint64_t> allocated{0};
  std::atomic<uint64_t> start_cpu_ns{0};  // the job thread's CPU clock as it started
};

JobThread& Job() {
  static JobThread job;
  return job;
}

uint64_t ThreadCpuNs();

void OnJobThread(bool starting) {
  if (starting) {
    Job().start_cpu_ns.store(ThreadCpuNs());
    Job().id.store(std::this_thread::get_id());
    StartCountingAllocations();
    return;
  }
  Job().allocated.store(StopCountingAllocations());
  Job().done.store(true, std::memory_order_release);
}

// The call's own thread, or the thread of a job it started.
bool OnCallThread() {
  const std::thread::id self = std::this_thread::get_id();
  return self == Observation().thread || self == Job().id.load();
}

// Stretches between looks the report names, with what the reply had counted
// where each ended.
constexpr uint64_t kReportedStretchNs = 20'000'000;

uint64_t ThreadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

void OnScopeEnd(const budget::Counts& totals) {
  CallObservation& seen = Observation();
  if (!OnCallThread()) return;
  seen.records += totals.records;
  seen.fields += totals.fields;
  seen.decoded += totals.bytes;
  seen.text += totals.text;
}

bool OnLook(const budget::Counts& counts) {
  CallObservation& seen = Observation();
  if (!OnCallThread()) return false;
  // Each thread's CPU from its own start (a job's looks are its thread's).
  const bool own = std::this_thread::get_id() == seen.thread;
  const uint64_t cpu = ThreadCpuNs() - (own ? seen.start_cpu_ns : Job().start_cpu_ns.load());
  const uint64_t gap = cpu - seen.last_look_ns;
  seen.max_gap_ns = std::max(seen.max_gap_ns, gap);
  seen.last_look_ns = cpu;
  const size_t index = seen.look_count++;
  if (gap > kReportedStretchNs && seen.stretches.size() < 400) {
    seen.stretches += " #" + std::to_string(index) + ":" + std::to_string(gap / 1'000'000) + "ms(r" +
                      std::to_string(counts.records) + ",f" + std::to_string(counts.fields) + ",b" +
                      std::to_string(counts.bytes) + ",t" + std::to_string(counts.text) + ")";
  }
  if (seen.looks.size() < seen.looks.capacity()) seen.looks.push_back(cpu);
  if (seen.fell) return true;
  if (index < seen.fall_at) return false;
  seen.fell = true;
  seen.fell_cpu_ns = cpu;
  seen.at_fall = counts;
  return true;
}

void OnFailure(const Error& err) {
  CallObservation& seen = Observation();
  if (OnCallThread()) seen.error = std::string(err.message());
}

// A shape whose reply arrives close to the deadline: the deadline falls just
// after the answer's writing starts, wherever the decoding ended.
Context::Clock::time_point LateWriting(Context::Clock::time_point) {
  return Context::Clock::now() + std::chrono::milliseconds(2);
}

const Shape& shape_or_empty(const Shape* shape) {
  static const Shape none;
  return shape != nullptr ? *shape : none;
}

// Which call of a case a child makes: the shape's own, the method's
// long-params call, or (for a shape about the clock) the sound call that
// finds where its deadline is to fall.
enum class CallKind { kShape, kLongParams, kCalibration };

struct CallPlan {
  CallKind kind = CallKind::kShape;
  int repeat = 0;             // which of the shape's calls (0 for the first)
  size_t fall_at = SIZE_MAX;  // the look at which the deadline falls
  // Of the sound call: its CPU, and the share of it at that look.
  uint64_t sound_cpu_ns = 0;
  double sound_share_at_fall = 0;
};

// What a calibration call leaves for the shape's own call: the call thread's
// CPU at each look and in all.
struct CallTrace {
  std::vector<uint64_t> looks;
  uint64_t total_cpu_ns = 0;
};

// Looks a call may record (a call of more looks than this runs some 4 x 10^9
// steps, far past any deadline of the sweep); reserved before the call's
// allocations are counted.
constexpr size_t kMaxTracedLooks = size_t{1} << 20;

std::string CallName(const Case& c, const CallPlan& plan) {
  switch (plan.kind) {
    case CallKind::kLongParams: return c.method + "_long_params";
    case CallKind::kCalibration: return c.name + "_sound";
    case CallKind::kShape: break;
  }
  return plan.repeat > 0 ? c.name + "_again" + std::to_string(plan.repeat) : c.name;
}

// One call in the child: fresh fakes and a login from the saved session, the
// shape's replies, the request (the shape's params or the long params), and
// CallAlloc timed alone under the growth limit.
void RunCall(const Case& c, const Shape* shape, const CallPlan& plan, Report& report, CallTrace* trace = nullptr) {
  const bool long_params = plan.kind == CallKind::kLongParams;
  const bool calibration = plan.kind == CallKind::kCalibration;
  FakeQuoteServer quote;
  FakeHTTPServer http;
  TempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  PointLibraryAtFakes(quote, http);
  // A login's shape (a session method's) starts logged out.
  if (shape == nullptr || shape->logged_in) {
    const std::string auth = AuthFromSavedSession(tmp.path());
    ASSERT_EQ(auth.rfind(R"({"ok":true,)", 0), 0u) << auth;
  }

  Fakes fakes{quote, http, tmp.path(), {}};
  size_t received = 0;
  if (shape != nullptr && shape->serve) received = shape->serve(fakes);
  if (shape != nullptr && shape->before) {
    shape->before(fakes);
    if (::testing::Test::HasFatalFailure()) return;
  }
  std::string params = shape != nullptr && shape->params ? shape->params() : std::string();
  std::string what = shape != nullptr ? shape->what : "no shape: the fakes' defaults";
  if (long_params) {
    LongParams lp = MakeLongParams(c.method, params);
    params = std::move(lp.params);
    what = lp.what + (shape != nullptr ? " | the replies of " + c.name : " | no shape's replies");
  }
  std::string expect = long_params ? shape_or_empty(shape).long_expect : shape_or_empty(shape).expect;
  std::string limit = long_params ? shape_or_empty(shape).long_limit : shape_or_empty(shape).limit;
  if (calibration) {
    // The same call with its deadline far off: a sound library answers it.
    expect = "ok";
    limit.clear();
    what = "the sound call of a shape about the clock, its deadline far off | " + what;
  }
  const bool late_answer = shape != nullptr && shape->late_answer && plan.kind == CallKind::kShape;
  int timeout_ms = shape != nullptr && shape->timeout_ms > 0 ? shape->timeout_ms * kSanitizerTimeScale : kTimeoutMs;
  // A shape about the clock meets its deadline where the sweep makes it fall:
  // its own (and its sound call's) is far off.
  timeout_ms = static_cast<int>(timeout_ms * Stretch());
  if (shape != nullptr && shape->deadline_falls_at > 0 && !long_params) timeout_ms = kClockShapeTimeoutMs;
  // A shape past a count's guard answers by the count, whatever the machine:
  // its deadline only needs to end a hang.
  if (shape != nullptr && !shape->guard.empty() && shape->expect != "timeout" && plan.kind == CallKind::kShape) {
    timeout_ms = std::max(timeout_ms, kGuardShapeTimeoutMs);
  }
  const std::string request = Request(c.method, params, timeout_ms);

  const size_t growth_limit = std::max(kGrowthPerReceived * received, kMinGrowthLimit);
#if !defined(QUOTE_SWEEP_ASAN)
  // The address space now plus the growth allowed and room for the threads a
  // call starts (stacks, arenas).
  {
    const size_t vm = ReadStatusKb("VmSize") * 1024;
    rlimit lim{};
    getrlimit(RLIMIT_AS, &lim);
    lim.rlim_cur = vm + growth_limit + kCallAddressRoom;
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_cur > lim.rlim_max) lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_AS, &lim);
  }
#endif

  report.Set("name", CallName(c, plan));
  report.Set("kind", long_params ? "long_params" : calibration ? "sound" : "shape");
  report.Set("repeat", static_cast<size_t>(plan.repeat));
  report.Set("what", what);
  report.Set("received", received);
  report.Set("requested", request.size());
  report.Set("growth_limit", growth_limit);
  report.Set("expect", expect);
  report.Set("limit", limit);
  report.Set("timeout_ms", static_cast<size_t>(timeout_ms));
  report.Set("text_allowance", shape != nullptr && !shape->reply_text_counted ? received : 0);
  report.Set("late_answer", late_answer ? "1" : "0");
  report.Set("falls", plan.fall_at != SIZE_MAX ? "1" : "0");

  // The resident set's peak from here on: VmHWM reset, and a watchdog that
  // ends the child when the call grows past its limit (under the sanitizers,
  // where no address-space limit works, it is the precise one) or runs far
  // past its time.
  {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
  }
  const size_t base_rss = ResidentBytes();
  std::atomic<bool> done{false};
  std::atomic<size_t> peak{base_rss};
  CallObservation& seen = Observation();
  seen = CallObservation{};
  seen.looks.reserve(kMaxTracedLooks);
  seen.stretches.reserve(1024);
  seen.fall_at = plan.fall_at;
  const auto start = Clock::now();
  std::thread watchdog([&] {
    while (!done.load()) {
      const size_t rss = ResidentBytes();
      if (rss > peak.load()) peak.store(rss);
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      std::string killed;
      if (rss > base_rss + growth_limit) {
        killed = "memory: grew " + std::to_string((rss - base_rss) / kMiB) + " MiB in " + std::to_string(ms) +
                 " ms of the call, limit " + std::to_string(growth_limit / kMiB) + " MiB";
      } else if (Clock::now() - start > std::chrono::milliseconds(timeout_ms) + kCallKillAfterTimeout) {
        killed = "time: the call still ran after " + std::to_string(ms) + " ms (grew " +
                 std::to_string((rss - base_rss) / kMiB) + " MiB)";
      }
      if (!killed.empty()) {
        Report over = report;
        over.Set("killed", killed);
        over.EndBlock();
        over.Write();
        std::_Exit(kWatchdogExit);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  auto micros = [](const timeval& t) {
    return static_cast<size_t>(t.tv_sec) * 1'000'000 + static_cast<size_t>(t.tv_usec);
  };
  rusage before{}, after{};
  seen.thread = std::this_thread::get_id();
  budget::SetScopeEndObserverForTesting(OnScopeEnd);
  budget::SetLookObserverForTesting(OnLook);
  capi::SetFailureObserverForTesting(OnFailure);
  capi::SetWritingDeadlineForTesting(late_answer ? LateWriting : nullptr);
  Job().id.store(std::thread::id{});
  Job().done.store(false);
  Job().allocated.store(0);
  capi::setQRJobThreadHookForTesting(OnJobThread);
  const std::string again_while = shape != nullptr ? shape->again_while : std::string();
  getrusage(RUSAGE_SELF, &before);
  seen.start_cpu_ns = ThreadCpuNs();
  StartCountingAllocations();
  char* out = CallAlloc(request.c_str());
  // A job's call made again until the job has ended (the watchdog ends a
  // job that never does).
  while (!again_while.empty() && std::string_view(out).find(again_while) != std::string_view::npos) {
    FreeResult(out);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    out = CallAlloc(request.c_str());
  }
  uint64_t allocated = StopCountingAllocations();
  const uint64_t call_cpu_ns = ThreadCpuNs() - seen.start_cpu_ns;
  const auto elapsed = Clock::now() - start;
  getrusage(RUSAGE_SELF, &after);
  // The job's thread ends just after its answer: what it counted is the call's.
  bool job_running = false;
  if (Job().id.load() != std::thread::id{}) {
    const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms) + kCallKillAfterTimeout;
    while (!Job().done.load(std::memory_order_acquire) && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    job_running = !Job().done.load(std::memory_order_acquire);
    allocated += Job().allocated.load();
  }
  capi::setQRJobThreadHookForTesting(nullptr);
  capi::SetWritingDeadlineForTesting(nullptr);
  capi::SetFailureObserverForTesting(nullptr);
  budget::SetLookObserverForTesting(nullptr);
  budget::SetScopeEndObserverForTesting(nullptr);
  done.store(true);
  watchdog.join();

  const std::string_view answer(out);
  const std::string code = CodeOf(answer);
  const size_t peak_rss = std::max(peak.load(), ReadStatusKb("VmHWM") * 1024);
  report.Set("elapsed_us", static_cast<size_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()));
  // The process's CPU while the call ran: the library's threads and the fakes'.
  report.Set("call_cpu_us",
             micros(after.ru_utime) + micros(after.ru_stime) - micros(before.ru_utime) - micros(before.ru_stime));
  report.Set("thread_cpu_us", call_cpu_ns / 1000);
  report.Set("looks", seen.look_count);
  report.Set("max_look_gap_us", seen.max_gap_ns / 1000);
  report.Set("stretches", seen.stretches);
  report.Set("after_last_look_us", (call_cpu_ns - seen.last_look_ns) / 1000);
  if (plan.fall_at != SIZE_MAX) {
    report.Set("falls_at_share", std::to_string(shape_or_empty(shape).deadline_falls_at));
    report.Set("sound_share_at_fall", std::to_string(plan.sound_share_at_fall));
    report.Set("sound_cpu_us", plan.sound_cpu_ns / 1000);
    report.Set("fell", seen.fell ? "1" : "0");
    report.Set("fall_at", plan.fall_at);
    report.Set("overrun_cpu_us", seen.fell ? (call_cpu_ns - seen.fell_cpu_ns) / 1000 : 0);
    report.Set("fell_at_cpu_us", seen.fell_cpu_ns / 1000);
    report.Set("fell_with", "records " + std::to_string(seen.at_fall.records) + ", fields " +
                                std::to_string(seen.at_fall.fields) + ", decoded " +
                                std::to_string(seen.at_fall.bytes) + " B, text " + std::to_string(seen.at_fall.text) +
                                " B");
  }
  report.Set("answer_bytes", answer.size());
  report.Set("answer_text", AnswerTextBytes(answer));
  report.Set("allocated", allocated);
  report.Set("text_counted", seen.text);
  report.Set("records_counted", seen.records);
  report.Set("fields_counted", seen.fields);
  report.Set("decoded_counted", seen.decoded);
  report.Set("error", seen.error.substr(0, 300));
  report.Set("code", code);
  if (code == "ok" && !limit.empty()) {
    report.Set("answer_holds_limit", answer.find(limit) != std::string_view::npos ? "1" : "0");
    report.Set("answer_head", std::string(answer.substr(0, 300)));
  }
  report.Set("job_running", job_running ? "1" : "0");
  report.Set("growth", peak_rss > base_rss ? peak_rss - base_rss : 0);
  if (code != "ok" && code != "query_failed" && code != "timeout") {
    report.Set("answer_head", std::string(answer.substr(0, 300)));
  }
  FreeResult(out);
  // What the process holds once the call has ended and its answer is freed
  // (the fakes of each call are alike): a shape called several times must
  // not keep more each time.
  report.Set("resident_after", ResidentBytes());
  report.EndBlock();
  report.Write();
  if (trace != nullptr) {
    trace->looks = seen.looks;
    trace->total_cpu_ns = call_cpu_ns;
  }
  UnpointLibrary();
  auth::SetServiceURLOverrideForTesting({});
}

// The look of a sound call's trace at which the shape's deadline is to fall:
// the first one past its share of the call's CPU. When none is (the call
// looked for the last time before that point), one past the last: the sound
// call then counts as looking next at its end, which fails the shape, and
// its own call never meets the deadline.
size_t FallingLook(const CallTrace& trace, double share) {
  const auto at = static_cast<uint64_t>(share * static_cast<double>(trace.total_cpu_ns));
  for (size_t i = 0; i < trace.looks.size(); ++i) {
    if (trace.looks[i] >= at) return i;
  }
  return trace.looks.size();
}

void RunChild(const std::string& case_name, const std::string& report_path) {
  const std::vector<Case> cases = Cases();
  auto c = std::find_if(cases.begin(), cases.end(), [&](const Case& x) { return x.name == case_name; });
  ASSERT_NE(c, cases.end()) << "no sweep case " << case_name;
  const Shape* shape = c->shape >= 0 ? &AllShapes()[static_cast<size_t>(c->shape)] : nullptr;
  Report report(report_path);
  if (c->shape_call) {
    CallPlan plan;
    if (shape != nullptr && shape->deadline_falls_at > 0) {
      // A long stretch between two looks can be the machine's (a burst of
      // page faults on a loaded one) as well as a pass that stops looking:
      // while the sound call's first look past the point is too far, it is
      // measured again, twice at most. A pass without looks is as far on
      // every run.
      for (int measured = 1;; ++measured) {
        const size_t mark = report.Mark();
        CallTrace trace;
        RunCall(*c, shape, {CallKind::kCalibration}, report, &trace);
        if (::testing::Test::HasFatalFailure()) return;
        plan.fall_at = FallingLook(trace, shape->deadline_falls_at);
        plan.sound_cpu_ns = trace.total_cpu_ns;
        plan.sound_share_at_fall =
            plan.fall_at < trace.looks.size() && trace.total_cpu_ns > 0
                ? static_cast<double>(trace.looks[plan.fall_at]) / static_cast<double>(trace.total_cpu_ns)
                : 1.0;
        if (plan.sound_share_at_fall <= shape->deadline_falls_at + kFallWindowShare || measured == kSoundMeasures) {
          break;
        }
        std::printf(
            "[ sweep    ] %s: the sound call's next look past %.0f%% came at %.1f%% of its CPU; measured again\n",
            c->name.c_str(), shape->deadline_falls_at * 100, plan.sound_share_at_fall * 100);
        report.Rewind(mark);
      }
    }
    const int calls = shape != nullptr ? std::max(1, shape->calls) : 1;
    for (plan.repeat = 0; plan.repeat < calls; ++plan.repeat) {
      RunCall(*c, shape, plan, report);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  if (c->long_params) RunCall(*c, shape, {CallKind::kLongParams}, report);
}

// Registered only in a child: the parent's filter names it.
[[maybe_unused]] const bool kChildRegistered = [] {
  const char* name = std::getenv(kCaseEnv);
  const char* report = std::getenv(kReportEnv);
  if (name == nullptr || report == nullptr) return false;
  ::testing::RegisterTest("SweepChild", "Run", nullptr, nullptr, __FILE__, __LINE__,
                          [n = std::string(name), r = std::string(report)]() -> ::testing::Test* {
                            struct Child : ::testing::Test {
                              std::string n, r;
                              void TestBody() override { RunChild(n, r); }
                            };
                            auto* t = new Child;
                            t->n = n;
                            t->r = r;
                            return t;
                          });
  return true;
}();

// ---- the parent ----

struct ChildOutcome {
  bool killed_by_clock = false;
  int status = 0;
  double wall_s = 0;
  double cpu_s = 0;                                       // the child's, start-up included
  std::vector<std::map<std::string, std::string>> calls;  // one report block per call
  std::string log;
};

std::string ReadFile(const std::string& path, size_t max = 64 * 1024) {
  std::ifstream in(path, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (s.size() > max) s = "..." + s.substr(s.size() - max);
  return s;
}

// The calls a case's child makes.
size_t CallsOf(const Case& c) {
  const Shape* shape = c.shape >= 0 ? &AllShapes()[static_cast<size_t>(c.shape)] : nullptr;
  size_t calls = c.long_params ? 1u : 0u;
  if (c.shape_call) {
    calls += shape != nullptr ? static_cast<size_t>(std::max(1, shape->calls)) : 1u;
    if (shape != nullptr && shape->deadline_falls_at > 0) ++calls;
  }
  return calls;
}

std::chrono::milliseconds ChildWallClock(const Case& c) {
  const size_t extra = CallsOf(c) > 2 ? CallsOf(c) - 2 : 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(kChildWallClock) +
         2 * static_cast<int>(extra) * std::chrono::milliseconds(kTimeoutMs);
}

ChildOutcome RunInChild(const Case& c, double stretch = 1) {
  ChildOutcome outcome;
  TempDir tmp;
  const std::string report_path = tmp.path() + "/report";
  const std::string log_path = tmp.path() + "/log";

  // Everything the child needs is made before fork: between fork and exec
  // only async-signal-safe calls (the parent has threads).
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv(*e);
    // A shard or an output file of the parent's would select or overwrite
    // the wrong thing in the child.
    if (kv.starts_with("GTEST_") || kv.starts_with(kCaseEnv) || kv.starts_with(kReportEnv) ||
        kv.starts_with(kStretchEnv)) {
      continue;
    }
#if defined(QUOTE_SWEEP_ASAN)
    if (kv.starts_with("ASAN_OPTIONS=")) continue;
#endif
    env.emplace_back(kv);
  }
  env.push_back(std::string(kCaseEnv) + "=" + c.name);
  env.push_back(std::string(kReportEnv) + "=" + report_path);
  if (stretch > 1) env.push_back(std::string(kStretchEnv) + "=" + std::to_string(stretch));
#if defined(QUOTE_SWEEP_ASAN)
  // No address-space limit works beside the sanitizer's shadow: its own
  // resident-set limit (the baseline room and the least growth allowed; the
  // child's watchdog holds the call to its precise limit).
  {
    const char* inherited = std::getenv("ASAN_OPTIONS");
    std::string opts = inherited != nullptr ? std::string(inherited) + ":" : std::string();
    opts += "hard_rss_limit_mb=" + std::to_string((kBaselineRoom + kMinGrowthLimit) / kMiB);
    // Start-up and exit of this binary under the sanitizers cost more than
    // most calls: registering (poisoning around) the globals and the leak
    // check's scan of them at exit take half of it. The child checks time
    // and memory; the rest of the suite checks globals and leaks.
    opts += ":report_globals=0:detect_leaks=0";
    env.push_back("ASAN_OPTIONS=" + opts);
  }
#endif
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  std::string filter = std::string("--gtest_filter=") + kChildTest;
  std::string brief = "--gtest_brief=1";
  std::vector<char*> argv{exe.data(), filter.data(), brief.data(), nullptr};
  const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log_fd < 0) {
    outcome.log = "cannot open " + log_path;
    outcome.status = -1;
    return outcome;
  }
#if !defined(QUOTE_SWEEP_ASAN)
  rlimit as{};
  getrlimit(RLIMIT_AS, &as);
  as.rlim_cur = kStartAddressSpace;  // start-up and serve; the child sets the call's own
  if (as.rlim_max != RLIM_INFINITY && as.rlim_cur > as.rlim_max) as.rlim_cur = as.rlim_max;
#endif

  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(log_fd, 1);
    ::dup2(log_fd, 2);
#if !defined(QUOTE_SWEEP_ASAN)
    ::setrlimit(RLIMIT_AS, &as);
#endif
    ::execve(exe.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(log_fd);
  if (pid < 0) {
    outcome.status = -1;
    outcome.log = "fork failed";
    return outcome;
  }
  int status = 0;
  rusage usage{};
  while (true) {
    const pid_t got = ::wait4(pid, &status, WNOHANG, &usage);
    if (got == pid) break;
    if (Clock::now() - start > ChildWallClock(c) * stretch) {
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      outcome.killed_by_clock = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  outcome.cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  outcome.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
  outcome.status = status;
  std::istringstream lines(ReadFile(report_path));
  std::map<std::string, std::string> block;
  for (std::string line; std::getline(lines, line);) {
    if (line == "--") {
      outcome.calls.push_back(std::move(block));
      block.clear();
      continue;
    }
    size_t eq = line.find('=');
    if (eq != std::string::npos) block[line.substr(0, eq)] = line.substr(eq + 1);
  }
  outcome.log = ReadFile(log_path, 16 * 1024);
  return outcome;
}

size_t Num(const std::map<std::string, std::string>& r, const std::string& key) {
  auto it = r.find(key);
  return it == r.end() ? 0 : std::strtoull(it->second.c_str(), nullptr, 10);
}

std::string Get(const std::map<std::string, std::string>& r, const std::string& key) {
  auto it = r.find(key);
  return it == r.end() ? std::string() : it->second;
}

class SweepShape : public ::testing::TestWithParam<Case> {};

double Ms(const std::map<std::string, std::string>& r, const std::string& key) {
  return static_cast<double>(Num(r, key)) / 1000.0;
}

// What a call may allocate on its thread: a fixed multiple of what it received
// (buffers, the decoded rows) and was asked (each item's
// strings on the way to the server), of the text its
// budget counted (each counted text copied a few times on its way: reply,
// record, answer), of the decompressed bytes its last reply counted, of the
// records it counted and of the answer (the response
// buffer grows by doubling), and a fixed slack for what any call makes (the
// connection, the fixed tables). One uncounted copy of a long text per record passes it.
uint64_t AllocationBound(const std::map<std::string, std::string>& r) {
  return kAllocPerInput * Num(r, "received") + kAllocPerRequested * Num(r, "requested") +
         kAllocPerText * Num(r, "text_counted") +
         kAllocPerRecord * Num(r, "records_counted") + kAllocPerField * Num(r, "fields_counted") +
         kAllocPerDecoded * Num(r, "decoded_counted") +
         kAllocPerAnswer * Num(r, "answer_bytes") + kAllocSlack;
}

// The report line of a call and its checks.
void CheckCall(const std::map<std::string, std::string>& r) {
  const size_t received = Num(r, "received");
  const size_t requested = Num(r, "requested");
  const double elapsed_ms = Ms(r, "elapsed_us");
  const size_t answer = Num(r, "answer_bytes");
  const std::string code = Get(r, "code");
  const std::string expect = Get(r, "expect");
  const double timeout_ms = static_cast<double>(Num(r, "timeout_ms"));
  const std::string outcome = code.empty() ? "killed (" + Get(r, "killed") + ")" : code;
  std::printf(
      "[ sweep    ] %s | %s | received %zu B, requested %zu B | %.0f ms (%.0f ms CPU) of %.0f, answer %zu B %s "
      "(expected %s), text %zu B of %zu counted + %zu, allocated %zu MiB of %zu, growth %zu MiB, %zu looks, "
      "longest stretch %.1f ms CPU of %.1f (%s)%s | %s\n",
      Get(r, "name").c_str(), Get(r, "what").c_str(), received, requested, elapsed_ms, Ms(r, "call_cpu_us"),
      timeout_ms, answer, outcome.c_str(), expect.c_str(), Num(r, "answer_text"), Num(r, "text_counted"),
      Num(r, "text_allowance"), Num(r, "allocated") / kMiB, static_cast<size_t>(AllocationBound(r) / kMiB),
      Num(r, "growth") / kMiB, Num(r, "looks"), Ms(r, "max_look_gap_us"), Ms(r, "thread_cpu_us"),
      Get(r, "stretches").c_str(),
      Get(r, "falls") == "1" ? (", deadline fell at look " + Get(r, "fall_at") + " (" + Get(r, "fell_with") +
                                "), then " + std::to_string(Ms(r, "overrun_cpu_us")) + " ms CPU")
                                   .c_str()
                             : "",
      Get(r, "error").c_str());
  std::fflush(stdout);

  const std::string context = Get(r, "name") + " (" + Get(r, "what") + ")";
  EXPECT_FALSE(r.contains("killed")) << context << ": " << Get(r, "killed") << " (received " << received
                                     << " B, requested " << requested << " B)";
  if (code.empty()) return;
  EXPECT_LE(elapsed_ms, timeout_ms + kGraceMs)
      << context << ": the call took " << elapsed_ms << " ms at timeout_ms " << timeout_ms << " (answer " << code << ")";
  EXPECT_EQ(code, expect) << context << ": the library's error: " << Get(r, "error") << "; " << Get(r, "answer_head");
  const std::string limit = Get(r, "limit");
  // A failure (a public method's query_failed, a session method's own code)
  // names where the library stopped.
  if (code != "ok" && code != "timeout" && !limit.empty()) {
    EXPECT_NE(Get(r, "error").find(limit), std::string::npos)
        << context << ": failed, but not at \"" << limit << "\": " << Get(r, "error");
  }
  if (code == "ok" && expect == "ok" && !limit.empty()) {
    EXPECT_EQ(Get(r, "answer_holds_limit"), "1")
        << context << ": the answer does not hold \"" << limit << "\": " << Get(r, "answer_head");
  }
  EXPECT_EQ(Get(r, "job_running"), "0") << context << ": the job it started still ran after its answer";
  if (code == "ok") {
    EXPECT_LE(Num(r, "answer_text"), Num(r, "text_counted") + Num(r, "text_allowance") + kTextSlack)
        << context << ": the answer holds " << Num(r, "answer_text") << " bytes of text; the budget counted "
        << Num(r, "text_counted") << ", and the reply's own texts may add " << Num(r, "text_allowance");
  }
  EXPECT_LE(Num(r, "allocated"), AllocationBound(r))
      << context << ": allocated " << Num(r, "allocated") << " bytes on the call's thread";
  EXPECT_LE(Num(r, "growth"), Num(r, "growth_limit")) << context;
  if (Get(r, "falls") == "1") {
    const double planned = std::stod("0" + Get(r, "falls_at_share"));
    const double found = std::stod("0" + Get(r, "sound_share_at_fall"));
    EXPECT_LE(found, planned + kFallWindowShare)
        << context << ": its sound call did not look at the deadline between " << planned * 100 << "% and "
        << (planned + kFallWindowShare) * 100 << "% of its CPU (next look at " << found * 100
        << "%): a pass there runs without looking at the clock";
    EXPECT_EQ(Get(r, "fell"), "1") << context << ": the deadline was to fall at look " << Get(r, "fall_at")
                                   << ", but the call looked only " << Num(r, "looks") << " times";
    const auto overrun_limit = static_cast<uint64_t>(kOverrunShare * static_cast<double>(Num(r, "sound_cpu_us"))) +
                               kOverrunFloorUs;
    EXPECT_LE(Num(r, "overrun_cpu_us"), overrun_limit)
        << context << ": the call ran " << Ms(r, "overrun_cpu_us") << " ms of CPU after its deadline fell (its sound "
        << "call took " << Ms(r, "sound_cpu_us") << " ms)";
  }
}

// A shape called several times: what the process holds after its last call
// against what it held after its first.
void CheckKeptBetweenCalls(const std::vector<std::map<std::string, std::string>>& calls) {
  const std::map<std::string, std::string>* first = nullptr;
  for (const auto& call : calls) {
    if (!call.contains("resident_after") || Get(call, "kind") != "shape") continue;
    if (first == nullptr) {
      first = &call;
      continue;
    }
    const size_t before = Num(*first, "resident_after");
    const size_t now = Num(call, "resident_after");
    std::printf("[ sweep    ] %s: resident %zu MiB after it, %zu MiB after the first call\n", Get(call, "name").c_str(),
                now / kMiB, before / kMiB);
    EXPECT_LE(now, before + kMaxKeptBetweenCalls)
        << Get(call, "name") << ": the process holds " << (now - before) / kMiB
        << " MiB more after this call than after the shape's first";
  }
}

// A call that failed on time (late, killed by the clock, or a timeout where a
// sound call answers in time) while its child spent little CPU may only have
// waited for a core on a loaded machine: that alone is run again, its
// deadlines stretched by how long it waited (its wall time over its CPU, at
// most kMaxStretch), so the second run is held to the CPU the first one had.
// A loop that computes past the deadline spends the CPU, and fails at once.
// Returns the stretch, or 0 when no call waited.
double WaitedOnTime(const ChildOutcome& out) {
  double stretch = 0;
  for (const auto& call : out.calls) {
    const double elapsed = Ms(call, "elapsed_us");
    const double cpu = Ms(call, "call_cpu_us");
    const bool late = elapsed > static_cast<double>(Num(call, "timeout_ms")) + kGraceMs ||
                      Get(call, "killed").starts_with("time") ||
                      (Get(call, "code") == "timeout" && Get(call, "expect") != "timeout");
    if (late && cpu < kRerunCpuShare * elapsed) {
      stretch = std::max(stretch, std::min(kMaxStretch, elapsed / std::max(cpu, 1.0)));
    }
  }
  return stretch;
}

TEST_P(SweepShape, EndsInTimeWithinBudget) {
  const Case& c = GetParam();
  ChildOutcome out = RunInChild(c);
  if (const double stretch = WaitedOnTime(out); stretch > 0) {
    std::printf(
        "[ sweep    ] %s: over its time with little CPU (child %.1f s CPU, %.1f s wall); once more, its "
        "deadlines %.1f times as long\n",
        c.name.c_str(), out.cpu_s, out.wall_s, stretch);
    out = RunInChild(c, stretch);
  }
  for (const auto& call : out.calls) CheckCall(call);
  CheckKeptBetweenCalls(out.calls);
  std::printf("[ sweep    ] %s: child %.1f s CPU, %.1f s wall\n", c.name.c_str(), out.cpu_s, out.wall_s);
  const bool killed = !out.calls.empty() && out.calls.back().contains("killed");
  ASSERT_FALSE(out.killed_by_clock) << c.name << ": the child ran past " << std::chrono::duration_cast<std::chrono::seconds>(ChildWallClock(c)).count()
                                    << " s and was killed\n--- child log ---\n"
                                    << out.log;
  if (killed) return;  // reported above
  ASSERT_TRUE(WIFEXITED(out.status) && WEXITSTATUS(out.status) == 0)
      << c.name << ": the child did not exit cleanly (status " << out.status
      << (WIFSIGNALED(out.status) ? ", signal " + std::to_string(WTERMSIG(out.status)) : std::string())
      << ")\n--- child log ---\n"
      << out.log;
  const size_t want = CallsOf(c);
  EXPECT_EQ(out.calls.size(), want) << c.name << ": the child reported " << out.calls.size() << " of " << want
                                    << " calls\n--- child log ---\n"
                                    << out.log;
}

INSTANTIATE_TEST_SUITE_P(Sweep, SweepShape, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& p) { return p.param.name; });

TEST(Sweep, EveryMethodHasAShape) {
  std::set<std::string> shaped;
  for (const Shape& s : AllShapes()) shaped.insert(s.method);
  std::vector<std::string> missing;
  const std::vector<std::string_view> names = AllMethodNames();
  for (std::string_view m : names) {
    if (!shaped.contains(std::string(m))) missing.emplace_back(m);
  }
  std::string list;
  for (const std::string& m : missing) list += "\n  " + m;
  EXPECT_TRUE(missing.empty()) << missing.size() << " of " << names.size()
                               << " public and session methods have no shape in tests/sweep/<area>_shapes.cc:" << list;
}

TEST(Sweep, EveryShapeNamesAMethod) {
  const std::vector<std::string_view> names = AllMethodNames();
  for (const Shape& s : AllShapes()) {
    EXPECT_TRUE(std::find(names.begin(), names.end(), s.method) != names.end())
        << "a shape names " << s.method << ", which is not a public or session method (" << s.what << ")";
    EXPECT_TRUE(s.params || s.serve) << s.method << ": a shape with neither params nor a reply";
  }
}

// Every path of every guard has a shape that stands past it and expects the
// guard's answer; every shape that names a guard names one of the table's.
TEST(Sweep, EveryGuardIsReachedOnEveryPath) {
  std::string missing;
  size_t pairs = 0;
  for (const GuardRow& row : Guards()) {
    for (const GuardPath& p : row.paths) {
      ++pairs;
      const bool reached = std::any_of(AllShapes().begin(), AllShapes().end(), [&](const Shape& s) {
        if (s.guard != row.name || s.path != p.path || s.expect != p.expect) return false;
        if (!p.error.empty() && s.limit.find(p.error) == std::string::npos) return false;
        // Past the deadline: the sweep makes it fall inside the pass (or as
        // the answer is written).
        return row.name != kDeadlineGuard || s.deadline_falls_at > 0 || s.late_answer;
      });
      if (!reached) missing += "\n  " + std::string(row.name) + " | " + std::string(p.path);
    }
  }
  EXPECT_TRUE(missing.empty()) << "guards without a shape past them (tests/sweep/*_shapes.cc, AtGuard):" << missing
                               << "\n(" << pairs << " guard paths in all)";
  for (const Shape& s : AllShapes()) {
    if (s.guard.empty() && s.path.empty()) continue;
    const bool known = std::any_of(Guards().begin(), Guards().end(), [&](const GuardRow& row) {
      return row.name == s.guard && std::any_of(row.paths.begin(), row.paths.end(),
                                                [&](const GuardPath& p) { return p.path == s.path; });
    });
    EXPECT_TRUE(known) << s.method << " (" << s.what << ") names the guard \"" << s.guard << "\" on \"" << s.path
                       << "\", which tests/sweep/guards.cc does not list";
  }
}

// The README's table of limits (its "Limits" section, one row a limit, the
// limit's name in backticks in the first column) and the guard table name the
// same limits.
TEST(Sweep, TheReadmeListsEveryLimit) {
  std::ifstream in(std::string(QUOTE_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(in) << "README.md";
  std::set<std::string> listed;
  bool in_section = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("## ")) in_section = line == "## Limits";
    if (!in_section || !line.starts_with("| `")) continue;
    const size_t end = line.find('`', 3);
    if (end != std::string::npos) listed.insert(line.substr(3, end - 3));
  }
  std::set<std::string> rows;
  for (const GuardRow& row : Guards()) rows.insert(std::string(row.name));
  for (const std::string& name : rows) {
    EXPECT_TRUE(listed.contains(name)) << "the README's Limits table does not list `" << name << "`";
  }
  for (const std::string& name : listed) {
    EXPECT_TRUE(rows.contains(name)) << "the README lists the limit `" << name
                                     << "`, which no row of tests/sweep/guards.cc holds (and no shape reaches)";
  }
}

}  // namespace
}  // namespace quote::testing::sweep
