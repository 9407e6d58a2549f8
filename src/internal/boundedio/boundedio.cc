/*
 * Reads a whole input under a byte limit, either pulled from a Reader (memory or file descriptor)
 * by ReadAll or pushed in chunks through Collector. Both paths report an overflow with an error
 * tagged ErrInputTooLarge, so callers can test for it regardless of the message text.
 */
#include "internal/boundedio/boundedio.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "internal/support/text.h"

namespace quote::boundedio {
namespace {

// Joins the message with an ErrInputTooLarge error, so the size failure stays recognisable through
// that id.
Error tooLarge(int64_t limit) {
  return Error::Join(std::string(ErrInputTooLarge.text()) + ": limit is " + std::to_string(limit) + " bytes",
                     {Error(ErrInputTooLarge)});
}

Error invalidLimit() { return Error::New("read input: invalid size limit"); }

}  // namespace

Result<std::string> ReadAll(Reader* r, int64_t limit) {
  if (r == nullptr) return Error::New("read input: nil reader");
  if (limit < 1) return invalidLimit();
  const size_t max = static_cast<size_t>(limit);
  std::string out;
  size_t n = 0;
  for (;;) {
    if (n == max) break;
    if (out.size() == n) {
      // Grow by doubling, never past the limit: a declared or real size never
      // reserves more than the limit allows.
      size_t next = std::min(max, std::max<size_t>(n * 2, 4096));
      ResizeForOverwrite(out, next);
    }
    auto got = r->Read({reinterpret_cast<uint8_t*>(out.data()) + n, out.size() - n});
    if (!got) return got.error();
    if (*got == 0) {
      out.resize(n);
      return out;
    }
    // Clamps a reader that reports more bytes than the space it was given.
    n += std::min(*got, out.size() - n);
  }
  // Exactly the limit arrived: one more byte decides.
  uint8_t probe;
  // A zero-byte read proves the input ended at exactly the limit; any byte more means it was too
  // large.
  auto got = r->Read({&probe, 1});
  if (!got) return got.error();
  if (*got == 0) return out;
  return tooLarge(limit);
}

Result<size_t> BytesReader::Read(std::span<uint8_t> buf) {
  size_t n = std::min(buf.size(), data_.size());
  if (n > 0) std::memcpy(buf.data(), data_.data(), n);
  data_ = data_.subspan(n);
  return n;
}

Result<size_t> FdReader::Read(std::span<uint8_t> buf) {
  for (;;) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Error::New(std::string("read input: ") + std::strerror(errno));
  }
}

Status Collector::Append(Bytes chunk) {
  if (limit_ < 1) return invalidLimit();
  // Data only grows when a chunk fits, so data_.size() never exceeds limit_ and the subtraction
  // cannot wrap.
  if (chunk.size() > static_cast<uint64_t>(limit_) - data_.size()) return tooLarge(limit_);
  data_.append(AsText(chunk));
  return {};
}

}  // namespace quote::boundedio
