// Error identities of the library root that callers test by identity.
#pragma once

#include "internal/support/error.h"
#include "quote/login_source.h"  // ErrLoginRequired
#include "quote/permissions.h"   // ErrPermission, ErrUSRealtimePermission

namespace quote {

inline constexpr ErrorId ErrSessionRejected{"quote: session rejected"};
inline constexpr ErrorId ErrNotConnected{"quote: not connected"};
// Until the response bodies land; then the protocol layer's value itself.
inline constexpr ErrorId ErrNoData{"not data"};

}  // namespace quote
