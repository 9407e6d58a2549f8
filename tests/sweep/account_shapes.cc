// The sweep's shapes for the account methods.
#include "sweep/sweep.h"

namespace quote::testing::sweep {

std::vector<Shape> AccountShapes() { return {}; }

}  // namespace quote::testing::sweep
