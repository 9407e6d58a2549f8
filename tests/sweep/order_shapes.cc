// The sweep's shapes of rows and items in descending and shuffled order.
#include "sweep/sweep.h"

namespace quote::testing::sweep {

std::vector<Shape> OrderShapes() { return {}; }

}  // namespace quote::testing::sweep
