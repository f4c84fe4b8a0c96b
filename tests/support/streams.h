// The standard streams of one child, made as its RunOptions ask: the ends the child gets
// and the ends the test reads. Part of Child; tests use RunOptions.
#pragma once

#include <optional>
#include <vector>

#include "support/runner.h"

namespace fernhollow::testing {

struct ChildStreams {
  int in = -1;
  int out = -1;  // -1 for Output::Closed
  int err = -1;
  int outRead = -1;  // the test's end; -1 when there is nothing to read while it runs
  int errRead = -1;
  // Every descriptor the child gets or that stands for its side (a terminal's), each once.
  std::vector<int> childEnds;
};

// Every descriptor is close-on-exec and the test's ends are non-blocking. A stream that
// cannot be made fails the test; what was opened is closed again and nothing returned.
std::optional<ChildStreams> openChildStreams(const RunOptions& options);

}  // namespace fernhollow::testing
