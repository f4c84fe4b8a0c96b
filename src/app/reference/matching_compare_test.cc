// The matching made as the walk goes must tell exactly what the walk and then the
// matching, one after the other over the whole JPEG list, have always told: the same
// lines in the same order at every level, the same counts, the same JPEGs to delete.
// The two-step way, findAllJpgFiles and then positionsWithoutRawSidecar, is kept as
// that reference.
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/matching/matched_jpegs.h"
#include "app/reference/two_step.h"
#include "app/walk/scan.h"
#include "gtest/gtest.h"
#include "logging/log.h"
#include "support/descriptors.h"
#include "support/log_lines.h"
#include "support/random_collection.h"
#include "support/tree.h"

namespace fernhollow::app {
namespace {

using Lines = std::vector<std::string>;
using logging::Level;

// What `body` logs at `level`, line by line without the times.
Lines logged(Level level, const std::function<void()>& body) {
  const int fd = testing::unnamedFile();
  logging::setLevel(level);
  logging::setOutput(fd, "capture");
  body();
  logging::setOutput(1, "/dev/stdout");
  const std::string text = testing::contentsOf(fd);
  ::close(fd);
  return testing::logLines(text);
}

struct Outcome {
  Lines log;
  Lines toDelete;
};

Outcome reference(const std::string& root, Level level, std::size_t helpers, std::size_t parts) {
  Outcome outcome;
  outcome.log = logged(level, [&] {
    const TwoStepScan scan = findAllJpgFiles(root, helpers, parts);
    ASSERT_FALSE(scan.error) << scan.error->text();
    for (const std::size_t i : positionsWithoutRawSidecar(scan.jpgFiles, helpers)) {
      outcome.toDelete.emplace_back(scan.jpgFiles[i]);
    }
    logging::logf(Level::Info, "Found %d of %d images to delete in %s", outcome.toDelete.size(),
                  scan.jpgFiles.size(), root);
  });
  return outcome;
}

// The hints beside a JPEG's line (a raw file of another format or letter case, an export
// of a kept raw file) come from the listings the walk reads, which the two-step way never
// had: they are left out of the comparison, and tested on their own (tests/hints_test.cc).
Lines withoutHints(Lines lines) {
  const auto isHint = [](const std::string& line) {
    return line.rfind("level=warning msg=", 0) == 0 &&
           (line.find(", which looks like an export or copy of that raw file\"") !=
                std::string::npos ||
            line.find(" counts as its raw file\"") != std::string::npos);
  };
  lines.erase(std::remove_if(lines.begin(), lines.end(), isHint), lines.end());
  return lines;
}

Outcome matchedAsWalked(const std::string& root, Level level, std::size_t helpers,
                        std::size_t parts) {
  Outcome outcome;
  outcome.log = logged(level, [&] {
    const ScanResult scan = findAndMatchJpgFiles(root, level >= Level::Debug, helpers, parts);
    ASSERT_FALSE(scan.error) << scan.error->text();
    std::string path;
    for (const std::uint32_t i : logMatching(scan.matched, scan.folders)) {
      scan.matched.pathOf(scan.folders, i, path);
      outcome.toDelete.push_back(path);
    }
    logging::logf(Level::Info, "Found %d of %d images to delete in %s", outcome.toDelete.size(),
                  scan.matched.jpegCount, root);
  });
  return outcome;
}

// A collection with what the matching meets (support/random_collection.h): mixed letter
// cases, sidecars that are folders, dangling links and loops of links, hidden folders,
// links named like JPEGs and leading out of the tree, names with blanks and odd bytes.
// Upper-case CR2 files too: the matching as the walk goes points them out, a hint that
// the comparison leaves aside.
void makeRandomTree(const testing::TempTree& tree, const testing::TempTree& outside,
                    unsigned seed) {
  testing::collection::buildOutside(outside.root());
  testing::collection::build(testing::collection::randomCollection(seed), tree.root(),
                             outside.root());
}

TEST(MatchingAsTheWalkGoes, TellsWhatTheWalkAndThenTheMatchingTell) {
  int comparisons = 0;
  std::size_t deletions = 0, lines = 0;
  for (unsigned seed = 1; seed <= 12; ++seed) {
    testing::TempTree tree;
    testing::TempTree outside;
    makeRandomTree(tree, outside, seed);
    for (const Level level : {Level::Warn, Level::Info, Level::Debug}) {
      for (const auto& [helpers, parts] :
           {std::pair<std::size_t, std::size_t>{0, kWholeFolders}, {4, kWholeFolders}, {8, 3}}) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", level " + std::to_string(int(level)) +
                     ", " + std::to_string(helpers) + " helpers, parts of " +
                     std::to_string(parts));
        const Outcome expected = reference(tree.root(), level, helpers, parts);
        const Outcome actual = matchedAsWalked(tree.root(), level, helpers, parts);
        EXPECT_EQ(withoutHints(actual.log), expected.log);
        EXPECT_EQ(actual.toDelete, expected.toDelete);
        ++comparisons;
        deletions += expected.toDelete.size();
        lines += expected.log.size();
      }
    }
  }
  // The trees led both ways through everything.
  EXPECT_EQ(comparisons, 12 * 3 * 3);
  EXPECT_GT(deletions, 100u);
  EXPECT_GT(lines, 2000u);
}

// One sidecar that cannot be examined (a loop of links), in the middle of a folder large
// enough to be examined in parts by several helpers: its error line comes exactly where
// the JPEG is in the list, and the JPEGs around it are decided as ever.
TEST(MatchingAsTheWalkGoes, AFailedCheckInTheMiddleOfALargeFolder) {
  testing::TempTree tree;
  for (int i = 0; i < 3000; ++i) {
    const std::string base = "big/p" + std::to_string(10000 + i);
    tree.addFile(base + ".jpg");
    if (i % 3 != 0) tree.addFile(base + ".cr2");
  }
  tree.addLink("p11500.cr2", "big/p11500.cr2");
  for (const Level level : {Level::Info, Level::Debug}) {
    const Outcome expected = reference(tree.root(), level, 8, 64);
    const Outcome actual = matchedAsWalked(tree.root(), level, 8, 64);
    EXPECT_EQ(actual.log, expected.log);
    EXPECT_EQ(actual.toDelete, expected.toDelete);
    const std::string failed = testing::checkFailedLine(
        tree.path("big/p11500.jpg"),
        "stat " + tree.path("big/p11500.cr2") + ": too many levels of symbolic links");
    EXPECT_EQ(std::count(actual.log.begin(), actual.log.end(), failed), 1);
  }
}

}  // namespace
}  // namespace fernhollow::app
