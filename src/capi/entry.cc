// The three C exports. Each takes its own bounded copy of the request, waits
// for start-up, and hands back one response text.
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "capi/dispatch.h"
#include "capi/startup.h"
#include "internal/support/json_reader.h"
#include "internal/support/result_blocks.h"
#include "quote_c.h"

extern "C" {
// Index of the first NUL among the first `max` bytes, or `max`; never reads p[max].
unsigned long tavrik_bounded_strlen(const char* p, unsigned long max) {
  if (p == nullptr || max == 0) return 0;
  const void* nul = std::memchr(p, '\0', max);
  return nul == nullptr ? max : static_cast<unsigned long>(static_cast<const char*>(nul) - p);
}
}

namespace quote::capi {
namespace {

// The request copy may hold a password: it is wiped before it is released.
struct RequestCopy {
  std::string bytes;
  RequestCopy(const RequestCopy&) = delete;
  RequestCopy& operator=(const RequestCopy&) = delete;
  explicit RequestCopy(const char* p, size_t n) : bytes(p, n) {}
  ~RequestCopy() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

enum class Taken { kNull, kTooLong, kOk };

Taken boundedCStringAt(const char* request, std::optional<RequestCopy>* out) {
  if (request == nullptr) return Taken::kNull;
  unsigned long n = tavrik_bounded_strlen(request, kMaxRequestBytes + 1);
  if (n > kMaxRequestBytes) return Taken::kTooLong;
  out->emplace(request, n);
  return Taken::kOk;
}

OutBuf respond(Taken taken, const std::optional<RequestCopy>& copy) {
  switch (taken) {
    case Taken::kNull: return marshalResponseBuffer(Response::Failure("invalid_request", "input is required"));
    case Taken::kTooLong:
      return marshalResponseBuffer(Response::Failure("invalid_request", "request exceeds the size limit"));
    case Taken::kOk: break;
  }
  return marshalResponseBuffer(dispatch(copy->bytes));
}

char* cCopy(std::string_view s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p == nullptr) std::abort();  // no error return exists for a failed result allocation
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

int writeResponseBuffer(char* buf, int size, std::string_view response) {
  if (size <= 0) return -2;
  if (static_cast<size_t>(size) < response.size() + 1) return -1;
  // The text comes from the library's own writer, valid by construction: it
  // is copied as it is, never parsed again.
  std::memcpy(buf, response.data(), response.size());
  buf[response.size()] = '\0';
  return 0;
}

int writeCallResponse(char* buf, int size, std::string_view response) {
  if (buf == nullptr || size <= 0) return -2;
  try {
    return writeResponseBuffer(buf, size, response);
  } catch (...) {
    return -3;
  }
}

}  // namespace
}  // namespace quote::capi

extern "C" {

__attribute__((visibility("default"))) char* CallAlloc(const char* request) {
  using namespace quote::capi;
  try {
    if (!waitStartup()) return cCopy(kInternalFailureText);
    std::optional<RequestCopy> copy;
    Taken taken = boundedCStringAt(request, &copy);
    // Written once into malloc'd memory that becomes the host's.
    return quote::resultblocks::HandOver(respond(taken, copy));
  } catch (...) {
    return cCopy(kInternalFailureText);
  }
}

__attribute__((visibility("default"))) int Call(const char* request, char* out, int out_size) {
  using namespace quote::capi;
  if (request == nullptr || out == nullptr || out_size <= 0) return -2;
  quote::OutBuf response;
  try {
    if (!waitStartup()) {
      response = quote::OutBuf(kInternalFailureText);
    } else {
      std::optional<RequestCopy> copy;
      Taken taken = boundedCStringAt(request, &copy);
      response = respond(taken, copy);
    }
  } catch (...) {
    return writeCallResponse(out, out_size, kInternalFailureText);
  }
  int rc = writeCallResponse(out, out_size, response.view());
  quote::resultblocks::Give(std::move(response));
  return rc;
}

// A large result's block is kept for the next large response (bounded; see
// result_blocks.h); anything else goes back to malloc.
__attribute__((visibility("default"))) void FreeResult(char* result) { quote::resultblocks::Give(result); }

}  // extern "C"
