/*
 * Implements the out-of-line parts of the thread's call budget: the deadline look, the scope
 * guards that install, reset and restore the thread-local state, decoded-byte counting and
 * FieldCredit's refill. Scope copies the whole previous state and writes it back when it ends, so
 * nested budgets restore exactly. ReplyScope and MergedScope fold the current counts into the call
 * totals before zeroing them, and only at their outermost level. Uncounted snapshots the counts
 * and puts them back.
 */
#include "internal/support/budget.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

namespace quote::budget {

namespace {
std::atomic<LookObserver> look_observer{nullptr};
}  // namespace

void SetLookObserverForTesting(LookObserver observer) { look_observer.store(observer); }

namespace detail {

Status deadline(const State& s) {
  // The test observer is asked before the context or clock, and only for an installed budget; true
  // fails the look even when a context would pass.
  if (LookObserver observer = look_observer.load(std::memory_order_relaxed)) [[unlikely]] {
    if (s.installed && observer({s.records, s.fields, s.bytes, s.text})) return Error(ErrDeadlineExceeded);
  }
  // With a context, its Err alone decides; the stored deadline stays at max for such a budget.
  if (s.ctx != nullptr) {
    if (std::optional<Error> err = s.ctx->Err()) return *err;
    return {};
  }
  // An uninstalled state never ends here, since installed is false and its deadline is max.
  if (s.installed && Context::Clock::now() >= s.deadline) return Error(ErrDeadlineExceeded);
  return {};
}

}  // namespace detail

namespace {

Error tooLarge(std::string_view what, uint64_t count, uint64_t limit) {
  return Error::WithId(ErrReplyTooLarge, "reply " + std::string(what) + " " + std::to_string(count) +
                                             " exceeds limit " + std::to_string(limit));
}

}  // namespace

// previous_ copies the state before the body resets it; ctx_ is owned by the scope, so s.ctx stays
// valid until the destructor restores previous_.
Scope::Scope(Context ctx) : ctx_(std::move(ctx)), previous_(detail::state()) {
  detail::State& s = detail::state();
  s = detail::State{};
  s.installed = true;
  s.ctx = &*ctx_;
}

Scope::Scope(Context::Clock::time_point deadline) : previous_(detail::state()) {
  detail::State& s = detail::state();
  s = detail::State{};
  s.installed = true;
  s.deadline = deadline;
}

namespace {
std::atomic<ScopeEndObserver> scope_end_observer{nullptr};

// What a reply counted goes to the call's totals before its counts start
// afresh.
void addToTotals(detail::State& s) {
  s.text_done += s.text;
  s.records_done += s.records;
  s.fields_done += s.fields;
}
}  // namespace

void SetScopeEndObserverForTesting(ScopeEndObserver observer) { scope_end_observer.store(observer); }

Scope::~Scope() {
  if (ScopeEndObserver observer = scope_end_observer.load(std::memory_order_relaxed)) [[unlikely]] {
    const detail::State& s = detail::state();
    // The live reply's counts are not yet in the totals, so they are added here; bytes stay per
    // reply.
    observer({s.records_done + s.records, s.fields_done + s.fields, s.bytes, s.text_done + s.text});
  }
  detail::state() = previous_;
}

ReplyScope::ReplyScope() {
  detail::State& s = detail::state();
  if (s.reply_depth++ == 0) {
    s.bytes = 0;
    if (s.merge_depth == 0) {
      addToTotals(s);
      s.records = 0;
      s.fields = 0;
      s.text = 0;
    }
  }
}

ReplyScope::~ReplyScope() { --detail::state().reply_depth; }

MergedScope::MergedScope() {
  detail::State& s = detail::state();
  if (s.merge_depth++ == 0) {
    addToTotals(s);
    s.records = 0;
    s.fields = 0;
    s.bytes = 0;
    s.text = 0;
  }
}

MergedScope::~MergedScope() { --detail::state().merge_depth; }

Uncounted::Uncounted() {
  const detail::State& s = detail::state();
  records_ = s.records;
  fields_ = s.fields;
  bytes_ = s.bytes;
  text_ = s.text;
}

Uncounted::~Uncounted() {
  detail::State& s = detail::state();
  s.records = records_;
  s.fields = fields_;
  s.bytes = bytes_;
  s.text = text_;
}

Status Check() { return detail::deadline(); }

Status DecodedBytes(uint64_t n) {
  detail::State& s = detail::state();
  if (!s.installed) return {};
  // The limit minus the count cannot underflow because bytes never pass the limit, and n is never
  // added before the check, so no overflow.
  if (n > kMaxDecodedBytes - s.bytes) return tooLarge("decoded size", s.bytes + n, kMaxDecodedBytes);
  s.bytes += n;
  return {};
}

Error detail::textTooLarge(uint64_t count) { return tooLarge("text size", count, kMaxTextBytes); }
Error detail::fieldsTooLarge(uint64_t count) { return tooLarge("field count", count, kMaxFields); }
Error detail::recordsTooLarge(uint64_t count) { return tooLarge("record count", count, kMaxRecords); }

Status FieldCredit::refill(size_t n) {
  Settle();
  counted_ = s_.installed;
  if (!counted_) {
    // Nothing is counted: the credit never runs out.
    left_ = SIZE_MAX;
    return {};
  }
  // Draws n plus a chunk only if both fit; e.g. with 1500 fields of room and n=10, 1034 are drawn
  // and left_ becomes 1024. Otherwise exactly n is drawn, left_ stays 0, and the next Take refills
  // again.
  if (n < kMaxFields - s_.fields && kChunk <= kMaxFields - s_.fields - n) {
    s_.fields += n + kChunk;
    left_ = kChunk;
    return {};
  }
  return detail::fields(s_, n);
}

Counts Current() {
  const detail::State& s = detail::state();
  return {s.records, s.fields, s.bytes, s.text};
}

}  // namespace quote::budget
