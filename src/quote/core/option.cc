#include "quote/core/option.h"

namespace quote::option {
namespace {

ClientOptionPtr make(std::function<void(ClientOptions*)> fn) {
  return std::make_shared<const ClientOptionFunc>(std::move(fn));
}

}  // namespace

ClientOptionPtr WithContext(Context ctx) {
  return make([ctx = std::move(ctx)](ClientOptions* o) {
    if (o != nullptr) o->Context = ctx;
  });
}

ClientOptionPtr WithConfig(Config config) {
  auto shared = std::make_shared<const Config>(std::move(config));
  return make([shared](ClientOptions* o) {
    if (o != nullptr) o->Config = *shared;
  });
}

ClientOptionPtr WithUsername(std::string name) {
  return make([name = std::move(name)](ClientOptions* o) {
    if (o != nullptr) o->Config.Username = name;
  });
}

ClientOptionPtr WithPassword(SecretString password) {
  auto shared = std::make_shared<const SecretString>(std::move(password));
  return make([shared](ClientOptions* o) {
    if (o != nullptr) o->Config.Password = *shared;
  });
}

ClientOptionPtr WithTokenCacheDir(std::string directory) {
  return make([directory = std::move(directory)](ClientOptions* o) {
    if (o != nullptr) o->Config.TokenCacheDir = directory;
  });
}

ClientOptionPtr WithLoginSource(std::shared_ptr<const LoginSource> source) {
  return make([source = std::move(source)](ClientOptions* o) {
    if (o != nullptr) o->SetLoginSource(source);
  });
}

ClientOptionPtr WithConnect(bool connect) {
  return make([connect](ClientOptions* o) {
    if (o != nullptr) o->Connect = connect;
  });
}

}  // namespace quote::option
