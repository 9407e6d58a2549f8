// The check a request's own text gets before it becomes one URL path segment.
#pragma once

#include <string_view>

#include "internal/support/result.h"

namespace quote {

// Refuses a path segment text that is "." or ".." or holds such a piece
// between '/' or '\' characters: a server that decodes %2F or %5C, or reads
// '\' as '/', would resolve it and answer for another path. The message
// names `field`.
Status CheckPathSegment(std::string_view field, std::string_view segment);

}  // namespace quote
