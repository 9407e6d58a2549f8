// Binders of the public methods that are implemented, by method name.
#include <array>
#include <utility>

#include "capi/methods.h"

namespace quote::capi {

namespace {
constexpr std::array<std::pair<std::string_view, Binder>, 0> kBinders{};
}  // namespace

Binder findMethodBinder(std::string_view method_name) {
  for (const auto& [name, binder] : kBinders) {
    if (name == method_name) return binder;
  }
  return nullptr;
}

}  // namespace quote::capi
