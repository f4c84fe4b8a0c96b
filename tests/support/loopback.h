// A listening socket on 127.0.0.1 at a port of the system's choice, for tests that play
// a configuration server themselves.
#pragma once

#include <string>

namespace fernhollow::testing {

struct LoopbackListener {
  int fd = -1;      // -1 when it could not be made (the test is failed then)
  std::string url;  // http://127.0.0.1:<port>/c.ini
};

// The caller owns fd and closes it.
LoopbackListener listenOnLoopback();

}  // namespace fernhollow::testing
