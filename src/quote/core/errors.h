// Error identities of the library root that callers test by identity.
#pragma once

#include "internal/protocol/errors.h"  // protocol::ErrNoData
#include "internal/support/error.h"
#include "quote/core/login_source.h"  // ErrLoginRequired
#include "quote/core/permissions.h"   // ErrPermission, ErrUSRealtimePermission

namespace quote {

inline constexpr ErrorId ErrSessionRejected{"quote: session rejected"};
inline constexpr ErrorId ErrNotConnected{"quote: not connected"};
// The reply parsers' no-data value itself, so identity tests match either name.
using protocol::ErrNoData;

}  // namespace quote
