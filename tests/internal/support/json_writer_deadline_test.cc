// The writer of an answer inside the call's budget: long texts escaped a piece
// at a time (the same text as in one go), the output buffer's watch, and a
// writer that stops once the deadline of its thread's budget has passed.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/support/budget.h"
#include "internal/support/json_writer.h"

namespace quote {
namespace {

// The escape of one small text, written out by hand: a long text made of it
// repeated escapes to its escape repeated, wherever the pieces are cut.
TEST(JsonWriterPieces, LongTextsEscapeAsTheirParts) {
  struct Case {
    std::string part, want;
  };
  const std::vector<Case> cases = {
      {"abcdefg", "abcdefg"},
      {"a<\"\n\x01", R"(a\u003c\"\n\u0001)"},
      // Two-, three- and four-byte code points, U+2028 and a stray byte: the
      // part's odd length puts the pieces' ends inside every one of them.
      {"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\xe2\x80\xa8\xff", "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\\u2028\\ufffd"},
      // A lead byte cut short by an ASCII byte.
      {"\xe4\xb8z", R"(\ufffd\ufffdz)"},
  };
  for (const Case& c : cases) {
    for (size_t repeat : {size_t{1}, size_t{70000}, size_t{300001}}) {
      std::string text, want = "\"";
      for (size_t i = 0; i < repeat; ++i) {
        text += c.part;
        want += c.want;
      }
      want += '"';
      std::string got;
      JsonWriter::AppendQuoted(got, text);
      ASSERT_EQ(got, want) << c.want << " x" << repeat;
      JsonWriter w;
      w.String(text);
      ASSERT_EQ(w.view(), want) << c.want << " x" << repeat;
    }
  }
  std::string empty;
  JsonWriter::AppendQuoted(empty, "");
  EXPECT_EQ(empty, R"("")");
}

int watchCalls = 0;

TEST(OutBufWatch, RunsOncePerStrideWritten) {
  watchCalls = 0;
  OutBuf b;
  b.SetWatch([] { ++watchCalls; }, 100);
  for (int i = 0; i < 1000; ++i) b.push_back('x');
  EXPECT_EQ(watchCalls, 9);  // at 101, 202, ..., 909 bytes
  b.append(std::string(1000, 'y'));
  EXPECT_EQ(watchCalls, 10);  // one append, one look
  b.SetWatch(nullptr, 0);
  b.append(std::string(1000, 'z'));
  EXPECT_EQ(watchCalls, 10);
  EXPECT_EQ(b.size(), 3000u);
  EXPECT_EQ(b.view().substr(995, 10), "xxxxxyyyyy");
}

Context endedContext() { return Context::Background().WithDeadline(Context::Clock::now() - std::chrono::seconds(1)); }

// Writes n short members; the error the writer stopped with, if it stopped.
std::optional<Error> writeMembers(JsonWriter& w, size_t n) {
  try {
    w.BeginArray();
    for (size_t i = 0; i < n; ++i) w.String("0123456789abcdef0123456789abcdef");
    w.EndArray();
  } catch (const WriteStopped& stopped) {
    return stopped.error();
  }
  return std::nullopt;
}

TEST(JsonWriterDeadline, StopsAtAnEndedDeadlineWithinAStride) {
  budget::Scope scope(endedContext());
  // Less than one stride: not looked at.
  JsonWriter small;
  small.StopAtDeadline();
  EXPECT_FALSE(writeMembers(small, 1000));
  // Many strides of short values: stops at the first look.
  JsonWriter w;
  w.StopAtDeadline();
  std::optional<Error> err = writeMembers(w, 1000000);
  ASSERT_TRUE(err);
  EXPECT_TRUE(Is(*err, ErrDeadlineExceeded));
  EXPECT_LE(w.size(), JsonWriter::kDeadlineStride + 256);
  // One long text is looked at between its pieces.
  JsonWriter text;
  text.StopAtDeadline();
  const std::string control(16 << 20, '\x01');
  try {
    text.String(control);
    ADD_FAILURE() << "wrote " << text.size() << " bytes past the deadline";
  } catch (const WriteStopped& stopped) {
    EXPECT_TRUE(Is(stopped.error(), ErrDeadlineExceeded));
  }
  EXPECT_LT(text.size(), 2 * JsonWriter::kDeadlineStride);
}

TEST(JsonWriterDeadline, WritesOnWithoutABudgetOrWithoutTheWatch) {
  {
    JsonWriter w;
    w.StopAtDeadline();  // no budget on this thread
    EXPECT_FALSE(writeMembers(w, 100000));
  }
  budget::Scope scope(endedContext());
  JsonWriter w;  // not watching
  EXPECT_FALSE(writeMembers(w, 100000));
  EXPECT_GT(w.size(), 3 * JsonWriter::kDeadlineStride);
  // A handed-over buffer no longer looks.
  JsonWriter watched;
  watched.StopAtDeadline();
  OutBuf buf = watched.TakeBuffer();
  buf.append(std::string(3 * JsonWriter::kDeadlineStride, 'x'));
  EXPECT_EQ(buf.size(), 3 * JsonWriter::kDeadlineStride);
}

}  // namespace
}  // namespace quote
