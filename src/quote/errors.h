// Error identities of the library root that callers test by identity.
#pragma once

#include "internal/protocol/errors.h"
#include "internal/support/error.h"

namespace quote {

inline constexpr ErrorId ErrSessionRejected{"quote: session rejected"};
inline constexpr ErrorId ErrNotConnected{"quote: not connected"};
inline constexpr ErrorId ErrLoginRequired{"login credentials or a login source are required"};
// TODO(merge): these move to their owning components.
inline constexpr ErrorId ErrPermission{"quote: account lacks permission"};
inline constexpr ErrorId ErrUSRealtimePermission{"quote: account lacks US realtime permission"};

// The reply parsers' no-data value itself, so identity tests match either name.
using protocol::ErrNoData;

}  // namespace quote
