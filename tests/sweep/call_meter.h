// What a sweep call makes, measured in its child (see call_meter.cc).
#pragma once

#include <cstdint>
#include <string_view>

namespace quote::testing::sweep {

// Counts the bytes this thread allocates from now until StopCounting (which
// returns them): every malloc, calloc, realloc and aligned allocation, what
// the library, the C++ library and the C libraries it calls ask for.
void StartCountingAllocations();
uint64_t StopCountingAllocations();

// The bytes of text an answer's string values hold, decoded (member names
// left out).
uint64_t AnswerTextBytes(std::string_view json);

}  // namespace quote::testing::sweep
