// The sweep's shapes for the events methods.
#include "sweep/sweep.h"

namespace quote::testing::sweep {

std::vector<Shape> EventsShapes() { return {}; }

}  // namespace quote::testing::sweep
