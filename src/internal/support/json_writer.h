// Compact JSON writer whose output is byte-exact for responses: strings escape
// <, >, &, U+2028 and U+2029, control characters and invalid UTF-8 (as \ufffd);
// floats use the shortest round-trip text with plain notation from 1e-6 up to
// 1e21 and exponent notation outside; times are RFC 3339.
//
// A NaN or infinity written with Double/Float, or a time outside the years
// 0000 to 9999, marks the writer failed (the caller then answers with the
// fixed encoding-failure text); FiniteDouble and FiniteFloat write NaN and
// infinities as null instead.
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "internal/support/error.h"
#include "internal/support/out_buffer.h"
#include "internal/support/time.h"

namespace quote {

// Thrown out of a write, by a writer that stops at the deadline, once the
// deadline of the budget installed on its thread has passed. What was written
// stays in the writer, to be thrown away.
class WriteStopped : public std::exception {
 public:
  explicit WriteStopped(Error err) : err_(std::move(err)) {}
  const Error& error() const { return err_; }
  const char* what() const noexcept override { return "writing stopped at the deadline"; }

 private:
  Error err_;
};

class JsonWriter {
 public:
  JsonWriter() { out_.reserve(256); }
  // Writes into buf's storage from its start (a kept block, say); without
  // one, into a first block that holds a small answer whole, so that the
  // rows' first reserve does not move it.
  static constexpr size_t kFirstBlock = 4096;
  explicit JsonWriter(OutBuf buf) : out_(std::move(buf)) {
    out_.clear();
    out_.reserve(kFirstBlock);
  }
  JsonWriter(JsonWriter&&) = default;
  JsonWriter& operator=(JsonWriter&&) = default;

  // Every this many bytes written, a writer that stops at the deadline looks
  // at it: often enough to stop within a few milliseconds, rarely enough to
  // cost nothing beside the writing.
  static constexpr size_t kDeadlineStride = size_t{1} << 20;
  // From here on the writer looks at the deadline of the budget installed on
  // its thread as it goes, and throws WriteStopped once it has passed (without
  // a budget it never stops).
  void StopAtDeadline() { out_.SetWatch(&checkDeadline, kDeadlineStride); }

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }

  // Member name; the value call that follows completes the member.
  void Key(std::string_view k) {
    Sep();
    AppendQuoted(out_, k);
    out_.push_back(':');
    comma_ = false;
  }

  // A member name known to need no escaping (checked where it is declared).
  void PlainKey(std::string_view k) {
    const size_t base = out_.size();
    out_.resize_and_overwrite(base + k.size() + 4, [&](char* buf, size_t) {
      char* d = buf + base;
      if (comma_) *d++ = ',';
      *d++ = '"';
      copyShort(d, k.data(), k.size());
      d += k.size();
      *d++ = '"';
      *d++ = ':';
      return static_cast<size_t>(d - buf);
    });
    comma_ = false;
  }

  void String(std::string_view s) { Sep(); AppendQuoted(out_, s); comma_ = true; }
  void Bool(bool b) { Sep(); out_.append(b ? "true" : "false"); comma_ = true; }
  void Null() { Sep(); out_.append("null"); comma_ = true; }
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Double(double v);
  void Float(float v);
  void FiniteDouble(double v);
  void FiniteFloat(float v);
  // The number (-1)^neg * m * 10^e, written as Double writes the double
  // nearest to it, straight from these digits: when that text is plain
  // notation of at most 15 significant digits (so the digits are its shortest
  // round-trip form) below 2^53. Otherwise nothing is written and false comes
  // back, for the caller to write the double.
  bool ScaledDecimal(bool neg, uint64_t m, int e);
  // A time RFC 3339 cannot write marks the writer failed, as a NaN does.
  void TimeValue(const Time& t) {
    Sep();
    std::string text;
    if (AppendRFC3339(text, t)) {
      AppendQuoted(out_, text);
    } else {
      failed_ = true;
      out_.append("null");
    }
    comma_ = true;
  }
  // Already-encoded JSON (trusted: produced by this writer).
  void Raw(std::string_view json) { Sep(); out_.append(json); comma_ = true; }
  // Text outside the value being written (an envelope around it); separators
  // are not affected.
  void Frame(std::string_view text) { out_.append(text); }

  // A point in the text to go back to, with its separator state.
  struct Mark {
    size_t size = 0;
    bool comma = false;
  };
  Mark mark() const { return {out_.size(), comma_}; }
  void rewind(Mark m) {
    out_.truncate(m.size);
    comma_ = m.comma;
  }

  bool failed() const { return failed_; }
  void Fail() { failed_ = true; }
  std::string_view view() const { return out_.view(); }
  std::string str() const { return std::string(out_.view()); }
  std::string Take() {
    std::string s(out_.view());
    out_.clear();
    return s;
  }
  // The written text in its own malloc'd storage, handed over without a copy.
  OutBuf TakeBuffer() {
    out_.SetWatch(nullptr, 0);
    return std::move(out_);
  }
  void Reserve(size_t n) { out_.reserve(n); }
  size_t size() const { return out_.size(); }

  // Appends s as a quoted, escaped JSON string (to a std::string or an OutBuf).
  template <typename Buf>
  static void AppendQuoted(Buf& out, std::string_view s);
  // Shortest float text by the rules above; false for NaN or infinity.
  template <typename Buf>
  static bool AppendFloat(Buf& out, double v, bool is32);
  // ScaledDecimal's text alone; false (nothing appended) where it declines.
  template <typename Buf>
  static bool AppendScaledDecimal(Buf& out, bool neg, uint64_t m, int e);

 private:
  void Sep() {
    if (comma_) out_.push_back(',');
  }
  void Open(char c) {
    Sep();
    out_.push_back(c);
    comma_ = false;
  }
  void Close(char c) {
    out_.push_back(c);
    comma_ = true;
  }
  void Number(double v, bool is32, bool finite_only);
  static void checkDeadline();

  OutBuf out_;
  bool comma_ = false;
  bool failed_ = false;
};

}  // namespace quote
