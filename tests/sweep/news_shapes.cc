// The sweep's shapes for the news methods.
#include "sweep/sweep.h"

namespace quote::testing::sweep {

std::vector<Shape> NewsShapes() { return {}; }

}  // namespace quote::testing::sweep
