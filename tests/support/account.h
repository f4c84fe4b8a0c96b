// Who the tests run as. Permission cases need an account that file modes apply to: as
// root (who is granted what they refuse) they switch to this user and group; as any other
// account they run as that account itself, since its own modes already bind it.
#pragma once

#include <sys/types.h>

namespace fernhollow::testing {

inline constexpr uid_t kNobody = 65534;

bool runningAsRoot();

}  // namespace fernhollow::testing
