// The sweep's shapes for the series methods.
#include "sweep/sweep.h"

namespace quote::testing::sweep {

std::vector<Shape> SeriesShapes() { return {}; }

}  // namespace quote::testing::sweep
