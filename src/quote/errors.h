// Error identities of the library root that callers test by identity.
#pragma once

#include "internal/protocol/response.h"  // protocol::ErrNoData
#include "internal/support/error.h"
#include "quote/login_source.h"  // ErrLoginRequired
#include "quote/permissions.h"   // ErrPermission, ErrUSRealtimePermission

namespace quote {

inline constexpr ErrorId ErrSessionRejected{"quote: session rejected"};
inline constexpr ErrorId ErrNotConnected{"quote: not connected"};
// The protocol layer's empty-reply identity itself, under the root's name.
inline constexpr const ErrorId& ErrNoData = protocol::ErrNoData;

}  // namespace quote
