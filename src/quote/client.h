// The logged-in session object. Its connections, configuration and public
// methods join as their components land.
#pragma once

#include "internal/support/result.h"

namespace quote {

class Client {
 public:
  virtual ~Client() = default;
  virtual Status Close() { return {}; }
};

}  // namespace quote
