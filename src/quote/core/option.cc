/*
 * Builds each NewClient option as a shared ClientOptionFunc. Its closure captures the option's
 * value and writes it into a ClientOptions whenever the option is applied. A null ClientOptions is
 * ignored. An option can be applied any number of times, because each application copies from the
 * captured value and leaves it intact.
 */
#include "quote/core/option.h"

namespace quote::option {
namespace {

ClientOptionPtr make(std::function<void(ClientOptions*)> fn) {
  return std::make_shared<const ClientOptionFunc>(std::move(fn));
}

}  // namespace

ClientOptionPtr WithContext(Context ctx) {
  return make([ctx = std::move(ctx)](ClientOptions* o) {
    if (o != nullptr) o->context = ctx;
  });
}

ClientOptionPtr WithConfig(Config config) {
  // The Config and the password are each held once behind a shared const pointer, and every
  // application of the option copies from that one immutable value.
  auto shared = std::make_shared<const Config>(std::move(config));
  return make([shared](ClientOptions* o) {
    if (o != nullptr) o->config = *shared;
  });
}

ClientOptionPtr WithUsername(std::string name) {
  return make([name = std::move(name)](ClientOptions* o) {
    if (o != nullptr) o->config.username = name;
  });
}

ClientOptionPtr WithPassword(SecretString password) {
  auto shared = std::make_shared<const SecretString>(std::move(password));
  return make([shared](ClientOptions* o) {
    if (o != nullptr) o->config.password = *shared;
  });
}

ClientOptionPtr WithTokenCacheDir(std::string directory) {
  return make([directory = std::move(directory)](ClientOptions* o) {
    if (o != nullptr) o->config.token_cache_dir = directory;
  });
}

ClientOptionPtr WithLoginSource(std::shared_ptr<const LoginSource> source) {
  return make([source = std::move(source)](ClientOptions* o) {
    if (o != nullptr) o->SetLoginSource(source);
  });
}

ClientOptionPtr WithConnect(bool connect) {
  return make([connect](ClientOptions* o) {
    if (o != nullptr) o->connect = connect;
  });
}

}  // namespace quote::option
