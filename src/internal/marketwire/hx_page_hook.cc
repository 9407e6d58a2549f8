// Placeholder until the hx page component defines HxPage: no packet holds a
// page yet, so there is nothing to empty. Remove this file when HxPage lands
// and define ResetHxPage beside it.
#include "internal/marketwire/packet.h"

namespace quote::marketwire {

void ResetHxPage(HxPage&) {}

}  // namespace quote::marketwire
