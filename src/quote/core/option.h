// Option functions of quote::NewClient.
#pragma once

#include <memory>
#include <string>

#include "quote/core/config.h"

namespace quote::option {

// Sets the context of construction, login and first connect.
ClientOptionPtr WithContext(Context ctx);
// Replaces the whole configuration, defaults included.
ClientOptionPtr WithConfig(Config config);
ClientOptionPtr WithUsername(std::string name);
ClientOptionPtr WithPassword(SecretString password);
ClientOptionPtr WithTokenCacheDir(std::string directory);
ClientOptionPtr WithLoginSource(std::shared_ptr<const LoginSource> source);
// Builds an offline client (no login, no connect) when false.
ClientOptionPtr WithConnect(bool connect);

}  // namespace quote::option
