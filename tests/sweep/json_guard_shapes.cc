// The sweep's shapes of JSON and loose JSON.
#include "sweep/sweep.h"

namespace quote::testing::sweep {

std::vector<Shape> JsonGuardShapes() { return {}; }

}  // namespace quote::testing::sweep
