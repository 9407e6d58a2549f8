// Reading a whole input that may not exceed a limit (HTTP bodies, token files).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "internal/support/bytes.h"
#include "internal/support/result.h"

namespace quote::boundedio {

inline constexpr ErrorId ErrInputTooLarge{"input size limit exceeded"};

// A source of bytes read until its end.
class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to buf.size() (> 0) bytes into buf; 0 means the end of the stream.
  virtual Result<size_t> Read(std::span<uint8_t> buf) = 0;
};

// Reads r to its end. More than `limit` bytes fail with ErrInputTooLarge as
// "input size limit exceeded: limit is <limit> bytes"; exactly `limit` bytes are
// accepted (one more read proves the end). A null reader fails with "read
// input: nil reader", a limit below 1 with "read input: invalid size limit";
// a read error is returned unchanged. No data is returned with any error.
Result<std::string> ReadAll(Reader* r, int64_t limit);

// A reader over bytes in memory (the caller keeps them alive).
class BytesReader final : public Reader {
 public:
  explicit BytesReader(Bytes data) : data_(data) {}
  Result<size_t> Read(std::span<uint8_t> buf) override;

 private:
  Bytes data_;
};

// A reader over a file descriptor it does not own; EINTR is retried.
class FdReader final : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  Result<size_t> Read(std::span<uint8_t> buf) override;

 private:
  int fd_;
};

// The same bound for bytes pushed in pieces (a transfer's write callback):
// Append fails with the ReadAll errors once the total passes the limit.
class Collector {
 public:
  explicit Collector(int64_t limit) : limit_(limit) {}
  Status Append(Bytes chunk);
  const std::string& data() const { return data_; }
  std::string Take() { return std::move(data_); }

 private:
  int64_t limit_;
  std::string data_;
};

}  // namespace quote::boundedio
