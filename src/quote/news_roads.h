// The two roads the news families run on, as their method bodies see them: a
// request text answered with a decoded hx file, and an HTTP GET.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "internal/marketwire/hx_file.h"
#include "internal/support/context.h"
#include "internal/support/result.h"
#include "quote/http_get.h"

namespace quote {

using HxFileQuery = std::function<Result<marketwire::HxFile>(const Context&, std::string_view text)>;
using HttpGetQuery = std::function<Result<std::string>(const Context&, std::string_view url, const HeaderMap&)>;

}  // namespace quote
