// The sweep's shapes for the blocks methods.
#include "sweep/sweep.h"

namespace quote::testing::sweep {

std::vector<Shape> BlocksShapes() { return {}; }

}  // namespace quote::testing::sweep
