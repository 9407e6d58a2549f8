// The size-limit error of bounded reading, shared by every reader of outside
// bodies (HTTP replies, session files).
#pragma once

#include <cstdint>
#include <string>

#include "internal/boundedio/boundedio.h"  // ErrInputTooLarge

namespace quote::boundedio {

// "input size limit exceeded: limit is N bytes", testable as ErrInputTooLarge.
inline Error InputTooLargeError(int64_t limit) {
  return Error::WithId(ErrInputTooLarge,
                       std::string(ErrInputTooLarge.text()) + ": limit is " + std::to_string(limit) + " bytes");
}

}  // namespace quote::boundedio
