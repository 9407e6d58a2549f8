// The sweep's shapes of hq files, text payloads and INI.
#include "sweep/sweep.h"

namespace quote::testing::sweep {

std::vector<Shape> HqTextGuardShapes() { return {}; }

}  // namespace quote::testing::sweep
