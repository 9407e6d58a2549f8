// The sweep's shapes of hx pages and files, frames and pushes.
#include "sweep/sweep.h"

namespace quote::testing::sweep {

std::vector<Shape> HxGuardShapes() { return {}; }

}  // namespace quote::testing::sweep
