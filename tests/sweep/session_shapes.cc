// The sweep's shapes of the session methods.
#include "sweep/sweep.h"

namespace quote::testing::sweep {

std::vector<Shape> SessionShapes() { return {}; }

}  // namespace quote::testing::sweep
