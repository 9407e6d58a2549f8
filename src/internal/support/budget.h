// One budget per public call: the call's deadline and the running counts of
// the reply being read (records, fields, decoded bytes). Every pass over reply
// data draws from it, whatever the reply's shape: syntax passes, trees, typed
// decodes, decompressors, page loops, INI and text readers, conversions after
// decoding, sorts. A loop whose trip count a peer controls calls Step() once a
// round, which looks at the deadline every kStride steps; a pass that is about
// to build records or fields counts them first, so a reply beyond the limits
// fails before anything is built for it.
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

// The identity of every count failure ("reply record count N exceeds limit L").
inline constexpr ErrorId ErrReplyTooLarge{"reply exceeds its limits"};

namespace detail {
struct State {
  const Context* ctx = nullptr;
  size_t steps = 0;
  size_t records = 0;
  size_t fields = 0;
  uint64_t bytes = 0;
  int reply_depth = 0;
};
State& state();
Status deadline();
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
class ReplyScope {
 public:
  ReplyScope();
  ~ReplyScope();
  ReplyScope(const ReplyScope&) = delete;
  ReplyScope& operator=(const ReplyScope&) = delete;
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

// Counts n records, fields or decoded bytes toward the reply's limits; fails
// (ErrReplyTooLarge, naming the count and the limit) when the reply would
// pass one. Call before building what is counted.
Status Records(size_t n);
Status Fields(size_t n);
Status DecodedBytes(uint64_t n);

// The reply's counts so far (tests and benchmarks).
struct Counts {
  size_t records = 0;
  size_t fields = 0;
  uint64_t bytes = 0;
};
Counts Current();

}  // namespace quote::budget
