// The sweep's shapes for the reference methods.
#include "sweep/sweep.h"

namespace quote::testing::sweep {

std::vector<Shape> ReferenceShapes() { return {}; }

}  // namespace quote::testing::sweep
