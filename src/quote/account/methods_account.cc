// Public methods: the account's permissions.
#include "quote/core/client.h"

namespace quote {

quote::AccountPermissions Client::AccountPermissions() const {
  // Only the main connection's snapshot counts.
  return permissionsFromSnapshot(permissionSnapshot().get());
}

}  // namespace quote
