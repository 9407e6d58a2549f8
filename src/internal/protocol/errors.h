// Error identities of the reply parsers that other components test by identity.
#pragma once

#include "internal/support/error.h"

namespace quote::protocol {

// An empty reply ("no data" rather than a failure). The library root hands it
// out as quote::ErrNoData, the very same value.
inline constexpr ErrorId ErrNoData{"not data"};

}  // namespace quote::protocol
