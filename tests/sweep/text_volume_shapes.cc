// The sweep's shapes of reply data made into answer text, at volume.
#include "sweep/sweep.h"

namespace quote::testing::sweep {

std::vector<Shape> TextVolumeShapes() { return {}; }

}  // namespace quote::testing::sweep
