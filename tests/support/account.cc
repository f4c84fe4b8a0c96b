/*
 * Permission checks follow the effective user id, so that decides.
 */
#include "support/account.h"

#include <unistd.h>

namespace fernhollow::testing {

bool runningAsRoot() { return ::geteuid() == 0; }

}  // namespace fernhollow::testing
