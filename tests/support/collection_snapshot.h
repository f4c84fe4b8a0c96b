// What a tree holds on disk, to compare before and after a run.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/random_collection.h"

namespace fernhollow::testing::collection {

// What is on disk: per entry its kind, a file's content or a link's text, and, where
// asked for, the modification time.
struct Node {
  char kind;  // 'd', 'f', 'l' or '?'
  std::string data;
  std::int64_t mtime = 0;
};
using Snapshot = std::map<std::string, Node>;

Snapshot snapshotOf(const std::string& root, bool withTimes);

// Differences as readable lines, empty when the two agree.
std::vector<std::string> differences(const Snapshot& expected, const Snapshot& actual);

// The built tree must be the described one, or the model would judge another tree.
std::vector<std::string> mismatchWithDescription(const Description& tree, const Snapshot& snapshot);

}  // namespace fernhollow::testing::collection
