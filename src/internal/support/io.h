// Byte streams: reader and writer interfaces and buffered wrappers over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "internal/support/bytes.h"
#include "internal/support/result.h"

namespace quote {

// End of stream before any byte of a read, and in the middle of one.
inline constexpr ErrorId ErrEOF{"EOF"};
inline constexpr ErrorId ErrUnexpectedEOF{"unexpected EOF"};

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads between 1 and out.size() bytes (0 only for an empty out), or fails;
  // the end of the stream is ErrEOF.
  virtual Result<size_t> Read(std::span<uint8_t> out) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of data or fails.
  virtual Status Write(Bytes data) = 0;
};

// A fixed-size read buffer over a Reader. Reads as large as the buffer bypass it.
class BufferedReader {
 public:
  BufferedReader(Reader* src, size_t size);

  // Fills out completely. The end of the stream fails with ErrEOF before the
  // first byte and ErrUnexpectedEOF after it; other errors pass unchanged.
  Status ReadFull(std::span<uint8_t> out);
  size_t Buffered() const { return end_ - pos_; }
  size_t Size() const { return size_; }

 private:
  Reader* src_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t size_;
  size_t pos_ = 0;
  size_t end_ = 0;
};

// A fixed-size write buffer over a Writer. A failed flush keeps the unwritten bytes.
class BufferedWriter {
 public:
  BufferedWriter(Writer* dst, size_t size);

  Status Write(Bytes data);
  Status Flush();
  size_t Buffered() const { return used_; }
  size_t Size() const { return size_; }

 private:
  Writer* dst_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t size_;
  size_t used_ = 0;
};

}  // namespace quote
