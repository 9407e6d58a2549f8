#include "internal/support/budget.h"

#include <string>
#include <utility>

namespace quote::budget {

namespace detail {

Status deadline() {
  const Context* ctx = state().ctx;
  if (ctx == nullptr) return {};
  if (std::optional<Error> err = ctx->Err()) return *err;
  return {};
}

}  // namespace detail

namespace {

Error tooLarge(std::string_view what, uint64_t count, uint64_t limit) {
  return Error::WithId(ErrReplyTooLarge, "reply " + std::string(what) + " " + std::to_string(count) +
                                             " exceeds limit " + std::to_string(limit));
}

}  // namespace

Scope::Scope(Context ctx) : ctx_(std::move(ctx)), previous_(detail::state()) {
  detail::state() = detail::State{};
  detail::state().ctx = &ctx_;
}

Scope::~Scope() { detail::state() = previous_; }

ReplyScope::ReplyScope() {
  detail::State& s = detail::state();
  if (s.reply_depth++ == 0) {
    s.bytes = 0;
    if (s.merge_depth == 0) {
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

namespace {

// Adds n to one of the reply's counts, or fails naming the total and the limit.
template <typename T>
Status count(T detail::State::*member, uint64_t n, uint64_t limit, std::string_view what) {
  detail::State& s = detail::state();
  if (s.ctx == nullptr) return {};
  const uint64_t have = s.*member;
  if (n > limit - have) return tooLarge(what, have + n, limit);
  s.*member = static_cast<T>(have + n);
  return {};
}

}  // namespace

Status Records(size_t n) { return count(&detail::State::records, n, kMaxRecords, "record count"); }

Status Fields(size_t n) { return count(&detail::State::fields, n, kMaxFields, "field count"); }

Status DecodedBytes(uint64_t n) { return count(&detail::State::bytes, n, kMaxDecodedBytes, "decoded size"); }

Error detail::textTooLarge(uint64_t count) { return tooLarge("text size", count, kMaxTextBytes); }

Counts Current() {
  const detail::State& s = detail::state();
  return {s.records, s.fields, s.bytes, s.text};
}

}  // namespace quote::budget
