#include "options/config_rereading.h"

namespace fernhollow::options {

void startConfigurationRereading() {
  // The hang-up thread and the periodic thread are started here; until they exist the
  // configuration is read once, at start-up.
}

}  // namespace fernhollow::options
