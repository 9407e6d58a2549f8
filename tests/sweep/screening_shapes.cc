// The sweep's shapes for the screening methods.
#include "sweep/sweep.h"

namespace quote::testing::sweep {

std::vector<Shape> ScreeningShapes() { return {}; }

}  // namespace quote::testing::sweep
