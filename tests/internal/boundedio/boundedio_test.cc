/*
 * Checks ReadAll and Collector, which gather input up to a byte limit and fail with
 * ErrInputTooLarge once more would arrive. ChunkReader feeds the data in small pieces, so the
 * limit is crossed inside a read as well as at its end. An input of exactly the limit still
 * succeeds, and errors from the reader pass through unchanged.
 */
#include "internal/boundedio/boundedio.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace quote::boundedio {
namespace {

// Hands out at most `chunk` bytes per read, then optionally fails.
class ChunkReader final : public Reader {
 public:
  ChunkReader(std::string data, size_t chunk, bool fail_at_end = false)
      : data_(std::move(data)), chunk_(chunk), fail_(fail_at_end) {}
  // At the end this returns zero, the end-of-input signal, or the error when fail_ is set, on that
  // call and every later one.
  Result<size_t> Read(std::span<uint8_t> buf) override {
    if (pos_ == data_.size()) {
      if (fail_) return Error::New("connection reset");
      return size_t{0};
    }
    size_t n = std::min({buf.size(), chunk_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t chunk_;
  bool fail_;
  size_t pos_ = 0;
};

TEST(BoundedRead, LimitEdges) {
  const std::string ten = "0123456789";
  for (size_t chunk : {size_t{1}, size_t{3}, size_t{100}}) {
    ChunkReader at(ten, chunk);
    // Exactly the limit succeeds, so ReadAll must read once more to learn that the input has
    // ended.
    auto got = ReadAll(&at, 10);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, ten);

    ChunkReader over(ten, chunk);
    // Nine is one byte short, so the tenth byte brings the size error.
    auto bad = ReadAll(&over, 9);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(Is(bad.error(), ErrInputTooLarge));
    EXPECT_EQ(bad.error().message(), "input size limit exceeded: limit is 9 bytes");

    ChunkReader under(ten, chunk);
    got = ReadAll(&under, 11);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, ten);
  }
  BytesReader empty({});
  auto none = ReadAll(&empty, 1);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
}

TEST(BoundedRead, Errors) {
  ChunkReader r("abc", 10);
  // A zero limit is refused before any read takes place.
  auto zero = ReadAll(&r, 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(), "read input: invalid size limit");
  EXPECT_EQ(ReadAll(nullptr, 10).error().message(), "read input: nil reader");

  ChunkReader failing("abc", 2, true);
  auto err = ReadAll(&failing, 100);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(), "connection reset");
  // The probe past an exact-limit input fails too: the error, no data.
  ChunkReader failing_probe("abc", 2, true);
  err = ReadAll(&failing_probe, 3);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(), "connection reset");
}

TEST(BoundedRead, FileDescriptor) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "token file", 10), 10);
  close(fds[1]);
  FdReader r(fds[0]);
  // Closing the write end first lets the read see the end of input after the ten bytes.
  auto got = ReadAll(&r, 4'194'304);
  close(fds[0]);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "token file");
}

TEST(BoundedRead, CollectorAppliesTheSameLimit) {
  Collector c(5);
  ASSERT_TRUE(c.Append(AsBytes("abc")));
  ASSERT_TRUE(c.Append(AsBytes("de")));
  // Append refuses the byte that would pass the limit but keeps what it already holds.
  auto over = c.Append(AsBytes("f"));
  ASSERT_FALSE(over);
  EXPECT_TRUE(Is(over.error(), ErrInputTooLarge));
  EXPECT_EQ(over.error().message(), "input size limit exceeded: limit is 5 bytes");
  EXPECT_EQ(c.Take(), "abcde");
  EXPECT_EQ(Collector(0).Append(AsBytes("x")).error().message(), "read input: invalid size limit");
}

}  // namespace
}  // namespace quote::boundedio
