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
  const Context* ctx = nullptr;
  size_t steps = 0;
  size_t records = 0;
  size_t fields = 0;
  uint64_t bytes = 0;
  uint64_t text = 0;
  int reply_depth = 0;
  int merge_depth = 0;
};
// Inline so that Step() and Steps() inline to an add and a compare.
inline thread_local State tls_state;
inline State& state() { return tls_state; }
Status deadline();
Error textTooLarge(uint64_t count);
}  // namespace detail

// Installs the call's budget on this thread for its lifetime (nests: the
// previous one comes back afterwards). The counts start at zero. The scope
// keeps its own handle on the context, so a temporary one is fine.
class Scope {
 public:
  explicit Scope(Context ctx);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  Context ctx_;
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
inline Status Step() {
  detail::State& s = detail::state();
  if (++s.steps < kStride) [[likely]] return {};
  s.steps = 0;
  return detail::deadline();
}

// n steps at once (a pass that moves in chunks: bytes of a text, rows of a page).
inline Status Steps(size_t n) {
  detail::State& s = detail::state();
  s.steps += n;
  if (s.steps < kStride) [[likely]] return {};
  s.steps = 0;
  return detail::deadline();
}

// Steps for a pass that touches n bytes of a text (copies, compares, trims,
// upper-cases, searches): one step per kBytesPerStep, at least one.
inline Status StepBytes(size_t n) { return Steps(1 + n / kBytesPerStep); }

// Counts n records, fields or decoded bytes toward the reply's limits; fails
// (ErrReplyTooLarge, naming the count and the limit) when the reply would
// pass one. Call before building what is counted.
Status Records(size_t n);
Status Fields(size_t n);
Status DecodedBytes(uint64_t n);
// n bytes of text put into a result ("reply text size N exceeds limit L"),
// each time it is put there; also draws the steps of touching them. Inline:
// it runs once per text of a result.
inline Status Text(uint64_t n) {
  detail::State& s = detail::state();
  if (s.ctx == nullptr) return {};
  if (n > kMaxTextBytes - s.text) [[unlikely]] return detail::textTooLarge(s.text + n);
  s.text += n;
  return StepBytes(static_cast<size_t>(n));
}

// The reply's counts so far (tests and benchmarks).
struct Counts {
  size_t records = 0;
  size_t fields = 0;
  uint64_t bytes = 0;
  uint64_t text = 0;
};
Counts Current();

}  // namespace quote::budget
