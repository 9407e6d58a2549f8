// The sweep's shapes for the lists methods.
#include "sweep/sweep.h"

namespace quote::testing::sweep {

std::vector<Shape> ListsShapes() { return {}; }

}  // namespace quote::testing::sweep
