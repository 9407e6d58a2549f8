// One count of the memory the library keeps between calls for the next large
// call: result blocks, reply buffers, and the kept lists, texts, JSON value
// ends and arena blocks. Each keep has a bound of its own as well; together
// they stay under kMaxBytes, so a workload that needs much of one keep (a
// large result written into a block, a large list of rows) can have it while
// the others are idle, and no mix of workloads keeps more than the total.
#pragma once

#include <cstddef>

namespace quote::kept {

inline constexpr size_t kMaxBytes = size_t{104} << 20;

// Adds n when it fits under kMaxBytes; false, nothing added, when it does not.
bool Reserve(size_t n);
// Takes off what a kept block, list or buffer counted when it leaves the keep.
void Unreserve(size_t n);
// The bytes counted now (tests and benchmarks).
size_t Bytes();

}  // namespace quote::kept
