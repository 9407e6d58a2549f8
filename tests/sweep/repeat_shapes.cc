// The sweep's shapes of calls made several times in one child.
#include "sweep/sweep.h"

namespace quote::testing::sweep {

std::vector<Shape> RepeatShapes() { return {}; }

}  // namespace quote::testing::sweep
