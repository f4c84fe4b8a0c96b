// The model of a run: what it must do with a random collection, worked out from the
// collection's description alone.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/random_collection.h"

namespace fernhollow::testing::collection {

bool isHidden(std::string_view name);
bool hasJpegExtension(std::string_view name);

struct Expectation {
  int jpegs = 0;
  int missing = 0;
  int failedChecks = 0;
  bool guard = false;
  std::set<std::string> deleted;
};

// The JPEGs of one folder and of every real folder below it, hidden ones included.
void collectJpegs(const Description& tree, const std::string& folder,
                  std::vector<std::string>& jpegs);

Expectation expectationFor(const Description& tree);

}  // namespace fernhollow::testing::collection
