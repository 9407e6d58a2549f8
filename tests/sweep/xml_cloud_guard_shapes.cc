// The sweep's shapes of XML and the cloud's files.
#include "sweep/sweep.h"

namespace quote::testing::sweep {

std::vector<Shape> XmlCloudGuardShapes() { return {}; }

}  // namespace quote::testing::sweep
