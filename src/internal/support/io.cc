/*
 * Buffered reads and writes over a Reader and Writer. ReadFull first drains buffered bytes, then
 * either reads straight into the caller's span or refills the buffer. Write copies into the buffer
 * and flushes it when full.
 */
#include "internal/support/io.h"

#include <algorithm>
#include <cstring>

namespace quote {

// A size of 0 becomes 1, so a refill always asks the source for at least one byte.
BufferedReader::BufferedReader(Reader* src, size_t size)
    : src_(src), buf_(new uint8_t[size == 0 ? 1 : size]), size_(size == 0 ? 1 : size) {}

Status BufferedReader::ReadFull(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    if (pos_ < end_) {
      size_t n = std::min(end_ - pos_, out.size() - done);
      std::memcpy(out.data() + done, buf_.get() + pos_, n);
      pos_ += n;
      done += n;
      continue;
    }
    const size_t want = out.size() - done;
    // For example, with a 4096-byte buffer and 5000 bytes still wanted, the source reads straight
    // into out, skipping a copy.
    const bool direct = want >= size_;
    auto r = direct ? src_->Read(out.subspan(done)) : src_->Read({buf_.get(), size_});
    if (!r) {
      if (Is(r.error(), ErrEOF) && done > 0) return ErrUnexpectedEOF;
      return r.error();
    }
    // A zero-byte read without an error would loop forever, so it fails instead.
    if (*r == 0) return Error::New("multiple Read calls return no data or error");
    if (direct) {
      done += *r;
    } else {
      pos_ = 0;
      end_ = *r;
    }
  }
  return {};
}

BufferedWriter::BufferedWriter(Writer* dst, size_t size)
    : dst_(dst), buf_(new uint8_t[size == 0 ? 1 : size]), size_(size == 0 ? 1 : size) {}

Status BufferedWriter::Write(Bytes data) {
  while (!data.empty()) {
    // This bypass is taken only when the buffer is empty, so bytes already buffered are never
    // written after newer data.
    if (used_ == 0 && data.size() >= size_) return dst_->Write(data);
    size_t n = std::min(size_ - used_, data.size());
    std::memcpy(buf_.get() + used_, data.data(), n);
    used_ += n;
    data = data.subspan(n);
    if (used_ == size_) QUOTE_TRY(Flush());
  }
  return {};
}

Status BufferedWriter::Flush() {
  if (used_ == 0) return {};
  QUOTE_TRY(dst_->Write({buf_.get(), used_}));
  // The count is cleared only after a successful write, so a failed flush keeps the bytes for a
  // retry.
  used_ = 0;
  return {};
}

}  // namespace quote
