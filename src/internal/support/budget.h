// One budget per public call: the call's deadline and the running counts of
// the reply being read (records, fields, decoded bytes, text made). Every pass
// over reply data draws from it, whatever the reply's shape: syntax passes,
// trees, typed decodes, decompressors, page loops, INI and text readers,
// conversions after decoding, sorts, the writer of the answer. A loop whose
// trip count a peer controls calls Step() once a round, which looks at the
// deadline every kStride steps; a pass that is about to build records or
// fields counts them first, so a reply beyond the limits fails before anything
// is built for it.
//
// The budget measures what is made, not only what is read: every text put
// into a result counts (Text) each time it is put there, whatever it came
// from; a step of a pass that touches a text of any length draws in proportion
// to its bytes (StepBytes); a call that merges several replies keeps their
// records, fields and texts in one count (MergedScope).
//
// The budget lives on the calling thread (a call runs on one thread). Without
// an installed budget nothing ends early and nothing is counted: requests and
// the library's own files are read outside any call's budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "internal/support/context.h"
#include "internal/support/error.h"
#include "internal/support/limits.h"
#include "internal/support/result.h"

namespace quote::budget {

inline constexpr size_t kStride = 4096;
inline constexpr size_t kMaxRecords = kMaxRecordsPerReply;
inline constexpr size_t kMaxFields = kMaxFieldsPerReply;
inline constexpr uint64_t kMaxDecodedBytes = static_cast<uint64_t>(kMaxPayloadBytes);

// Text put into the results made from one reply (or one merged call): the
// decoded-buffer limit, so a result holds at most 64 MiB of text however it
// was made (copies, templates, joins).
inline constexpr uint64_t kMaxTextBytes = static_cast<uint64_t>(kMaxPayloadBytes);
// A step stands for bounded work: a pass over a text draws one step per this
// many bytes it touches.
inline constexpr size_t kBytesPerStep = 256;

// The identity of every count failure ("reply record count N exceeds limit L").
inline constexpr ErrorId ErrReplyTooLarge{"reply exceeds its limits"};

namespace detail {
struct State {
  // A call's budget is installed: without one nothing is counted or ends.
  bool installed = false;
  // The call's context; null for a budget that holds only a deadline.
  const Context* ctx = nullptr;
  Context::Clock::time_point deadline = Context::Clock::time_point::max();
  size_t steps = 0;
  size_t records = 0;
  size_t fields = 0;
  uint64_t bytes = 0;
  uint64_t text = 0;
  int reply_depth = 0;
  int merge_depth = 0;
  // What the replies that have ended counted, for the call's totals (added
  // when a reply's counts start afresh, never on a hot path).
  uint64_t text_done = 0;
  size_t records_done = 0;
  size_t fields_done = 0;
};
// Inline so that Step() and Steps() inline to an add and a compare. In the
// shared library every look-up of it is a call (__tls_get_addr): the
// initial-exec model would make it a load, but a library with it can fail to
// load with dlopen (as FFI hosts load it) once other libraries have used up
// the static TLS reserve. So a loop that draws on every round looks the state
// up once and holds it (Local, StepWindow, FieldCredit below).
inline thread_local State tls_state;
inline State& state() { return tls_state; }
Status deadline(const State& s);
inline Status deadline() { return deadline(state()); }
Error textTooLarge(uint64_t count);
Error fieldsTooLarge(uint64_t count);
Error recordsTooLarge(uint64_t count);

inline Status steps(State& s, size_t n) {
  s.steps += n;
  if (s.steps < kStride) [[likely]] return {};
  s.steps = 0;
  return deadline(s);
}
inline Status stepBytes(State& s, size_t n) { return steps(s, 1 + n / kBytesPerStep); }
inline Status text(State& s, uint64_t n) {
  if (!s.installed) return {};
  if (n > kMaxTextBytes - s.text) [[unlikely]] return textTooLarge(s.text + n);
  s.text += n;
  return stepBytes(s, static_cast<size_t>(n));
}
inline Status fields(State& s, size_t n) {
  if (!s.installed) return {};
  if (n > kMaxFields - s.fields) [[unlikely]] return fieldsTooLarge(s.fields + n);
  s.fields += n;
  return {};
}
inline Status records(State& s, size_t n) {
  if (!s.installed) return {};
  if (n > kMaxRecords - s.records) [[unlikely]] return recordsTooLarge(s.records + n);
  s.records += n;
  return {};
}
}  // namespace detail

// Installs the call's budget on this thread for its lifetime (nests: the
// previous one comes back afterwards). The counts start at zero. The scope
// keeps its own handle on the context, so a temporary one is fine.
class Scope {
 public:
  explicit Scope(Context ctx);
  // A budget that ends at the deadline alone (the answer's writing, after
  // the call's context has ended): no context, no timer, no lock.
  explicit Scope(Context::Clock::time_point deadline);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  std::optional<Context> ctx_;
  detail::State previous_;
};

// A reply starts: the outermost ReplyScope sets the counts back to zero, so
// the limits hold per reply (an hx file's attached pages stay one reply).
// The counts stay until the next reply starts, for the decodes that follow.
// Inside a MergedScope only the decoded bytes start afresh.
class ReplyScope {
 public:
  ReplyScope();
  ~ReplyScope();
  ReplyScope(const ReplyScope&) = delete;
  ReplyScope& operator=(const ReplyScope&) = delete;
};

// A call that merges the replies of several requests (one per market group,
// metric or field) holds the per-reply limits for the merged result: while
// the outermost MergedScope lives, the records, fields and text of all its
// replies count together (each reply's decoded bytes are still its own, a
// limit on one buffer). The counts start at zero when it opens.
class MergedScope {
 public:
  MergedScope();
  ~MergedScope();
  MergedScope(const MergedScope&) = delete;
  MergedScope& operator=(const MergedScope&) = delete;
};

// A pass that only looks again at what a reply already counted, or checks a
// text before the read that counts it, counts nothing: the counts are put
// back as they were when the guard goes. Its steps still look at the deadline.
class Uncounted {
 public:
  Uncounted();
  ~Uncounted();
  Uncounted(const Uncounted&) = delete;
  Uncounted& operator=(const Uncounted&) = delete;

 private:
  size_t records_;
  size_t fields_;
  uint64_t bytes_;
  uint64_t text_;
};

// The deadline's (or cancellation's) error once the call has ended.
Status Check();

// One step of a pass; every kStride steps, Check().
inline Status Step() { return detail::steps(detail::state(), 1); }

// n steps at once (a pass that moves in chunks: bytes of a text, rows of a page).
inline Status Steps(size_t n) { return detail::steps(detail::state(), n); }

// Steps for a pass that touches n bytes of a text (copies, compares, trims,
// upper-cases, searches): one step per kBytesPerStep, at least one.
inline Status StepBytes(size_t n) { return detail::stepBytes(detail::state(), n); }

// Counts n records, fields or decoded bytes toward the reply's limits; fails
// (ErrReplyTooLarge, naming the count and the limit) when the reply would
// pass one. Call before building what is counted.
inline Status Records(size_t n) { return detail::records(detail::state(), n); }
inline Status Fields(size_t n) { return detail::fields(detail::state(), n); }
Status DecodedBytes(uint64_t n);
// n bytes of text put into a result ("reply text size N exceeds limit L"),
// each time it is put there; also draws the steps of touching them. Inline:
// it runs once per text of a result.
inline Status Text(uint64_t n) { return detail::text(detail::state(), n); }

// The calling thread's budget, looked up once: a loop that draws on every
// round holds one across the loop. Each draw is the one of the same name
// above, counted alike.
class Local {
 public:
  Local() : s_(held(detail::state())) {}
  Local(const Local&) = delete;
  Local& operator=(const Local&) = delete;
  Status Step() { return detail::steps(s_, 1); }
  Status Steps(size_t n) { return detail::steps(s_, n); }
  Status StepBytes(size_t n) { return detail::stepBytes(s_, n); }
  Status Records(size_t n) { return detail::records(s_, n); }
  Status Fields(size_t n) { return detail::fields(s_, n); }
  Status Text(uint64_t n) { return detail::text(s_, n); }

 private:
  friend class StepWindow;
  friend class FieldCredit;
  // The state's address as a value the compiler cannot see through: it keeps
  // it (in a register or on the stack) instead of looking the thread-local up
  // again wherever registers run short.
  static detail::State& held(detail::State& s) {
    detail::State* p = &s;
    asm("" : "+r"(p));
    return *p;
  }
  detail::State& s_;
};

// Steps of a pass that takes them a few at a time (a line, a run of bytes),
// drawn a window at a time: Take adds them and draws once kWindow of them are
// pending. What is pending when the window goes is added to the call's steps
// (the next draw looks at the deadline), so as many steps count as draws one
// by one would make.
class StepWindow {
 public:
  static constexpr size_t kWindow = 64;
  StepWindow() : s_(Local::held(detail::state())) {}
  ~StepWindow() { s_.steps += pending_; }
  StepWindow(const StepWindow&) = delete;
  StepWindow& operator=(const StepWindow&) = delete;

  Status Take(size_t n) {
    pending_ += n;
    if (pending_ < kWindow) [[likely]] return {};
    return detail::steps(s_, std::exchange(pending_, 0));
  }
  // The steps of touching n bytes of a text (as StepBytes).
  Status TakeBytes(size_t n) { return Take(1 + n / kBytesPerStep); }

 private:
  detail::State& s_;
  size_t pending_ = 0;
};

// Fields of a pass that counts them one or a few at a time (the nodes of an
// XML tree as they are built), drawn from the reply in chunks: while the
// reply has room for a chunk beyond what is asked, the chunk is drawn with
// it; nearer the limit exactly what is asked, so the count passes its limit
// at the same field, with the same error, as draws of one field would. What
// was drawn and not taken goes back when the credit goes (or at Settle), so
// the reply's count is then exactly what was taken. Nothing else may count
// the reply's fields while a credit lives.
class FieldCredit {
 public:
  static constexpr size_t kChunk = 1024;
  FieldCredit() : s_(Local::held(detail::state())) {}
  ~FieldCredit() { Settle(); }
  FieldCredit(const FieldCredit&) = delete;
  FieldCredit& operator=(const FieldCredit&) = delete;

  Status Take(size_t n) {
    if (n <= left_) [[likely]] {
      left_ -= n;
      return {};
    }
    return refill(n);
  }
  // Gives back what is left.
  void Settle() {
    if (counted_) s_.fields -= left_;
    left_ = 0;
  }

 private:
  Status refill(size_t n);
  detail::State& s_;
  size_t left_ = 0;
  bool counted_ = false;  // left_ was drawn from the reply's fields
};

// The reply's counts so far (tests and benchmarks).
struct Counts {
  size_t records = 0;
  size_t fields = 0;
  uint64_t bytes = 0;
  uint64_t text = 0;
};
Counts Current();

// Tests: called as each budget scope ends, with what its whole call counted
// (every reply's records, fields and text added up), so a test can hold what a
// call made against what it counted. Null: nothing is reported.
using ScopeEndObserver = void (*)(const Counts& call_totals);
void SetScopeEndObserverForTesting(ScopeEndObserver observer);

// Tests: called at each look at the deadline of an installed budget (every
// kStride steps, and Check), with the reply's counts so far; true makes the
// deadline pass at that look, which then fails as an ended deadline does. A
// test can trace where a call looks at the clock and make its deadline fall
// at a chosen place, whatever the machine's speed. Null: nothing is called.
using LookObserver = bool (*)(const Counts& reply_counts);
void SetLookObserverForTesting(LookObserver observer);

}  // namespace quote::budget
