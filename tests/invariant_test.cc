// Random trees against a model. Each seed describes a tree full of awkward entries:
// JPEG extensions in every letter case and near misses, hidden files and folders,
// folders named like JPEGs, symbolic links to files, folders, nowhere and outside the
// tree, sidecars that are files, folders, dangling links, link loops or upper-case
// CR2 files, and names with blanks, line feeds and bytes that are not UTF-8. From the
// description alone the test works out what a run must delete; then a real run has to
// delete exactly that and leave every other entry, link and content as it was, and a
// dry run on an identical tree must not change a thing, not even a folder's mtime.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "support/collection_model.h"
#include "support/collection_snapshot.h"
#include "support/log_lines.h"
#include "support/random_collection.h"
#include "support/runner.h"
#include "support/tree.h"

namespace fernhollow::testing {
namespace {

using namespace collection;
using Lines = std::vector<std::string>;

long countStarting(const Lines& lines, std::string_view start) {
  return static_cast<long>(linesStartingWith(lines, {start}).size());
}

struct Totals {
  long trees = 0;
  long entries = 0;
  long deleted = 0;
  long guarded = 0;
};

// A real run and a dry run, each on its own copy of the tree of one seed.
void checkSeed(std::uint64_t seed, Totals& totals) {
  const Description tree = randomCollection(seed);
  const Expectation expectation = expectationFor(tree);
  const int exitStatus = expectation.guard ? 3 : 0;
  ++totals.trees;
  totals.entries += static_cast<long>(tree.entries().size());
  totals.deleted += static_cast<long>(expectation.deleted.size());
  totals.guarded += expectation.guard ? 1 : 0;

  {
    TempTree disk;
    TempTree outside;
    buildOutside(outside.root());
    build(tree, disk.root(), outside.root());
    const Snapshot before = snapshotOf(disk.root(), false);
    const Snapshot outsideBefore = snapshotOf(outside.root(), true);
    ASSERT_EQ(mismatchWithDescription(tree, before), Lines{});

    const RunResult result = runFernhollow({"-imagesRootPath=" + disk.root(), "-dryRun=false"});
    EXPECT_EQ(result.exitStatus, exitStatus) << result;
    EXPECT_EQ(result.err, "");
    const Lines lines = logLines(result.out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         countsLine(expectation.missing, expectation.jpegs, disk.root())),
              1)
        << result;
    EXPECT_EQ(countStarting(lines, kCheckFailedHead), expectation.failedChecks) << result;
    EXPECT_EQ(countStarting(lines, kFailedDeletionHead), 0) << result;
    EXPECT_EQ(countStarting(lines, kDeletingHead), static_cast<long>(expectation.deleted.size()))
        << result;

    Snapshot expected = before;
    for (const auto& path : expectation.deleted) expected.erase(path);
    EXPECT_EQ(differences(expected, snapshotOf(disk.root(), false)), Lines{});
    EXPECT_EQ(differences(outsideBefore, snapshotOf(outside.root(), true)), Lines{});
  }
  {
    TempTree disk;
    TempTree outside;
    buildOutside(outside.root());
    build(tree, disk.root(), outside.root());
    const Snapshot before = snapshotOf(disk.root(), true);
    const Snapshot outsideBefore = snapshotOf(outside.root(), true);

    const RunResult result = runFernhollow({"-imagesRootPath=" + disk.root()});
    EXPECT_EQ(result.exitStatus, exitStatus) << result;
    EXPECT_EQ(result.err, "");
    const Lines lines = logLines(result.out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         countsLine(expectation.missing, expectation.jpegs, disk.root())),
              1)
        << result;
    if (!expectation.guard) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), dryRunLine());
    }
    EXPECT_EQ(differences(before, snapshotOf(disk.root(), true)), Lines{});
    EXPECT_EQ(differences(outsideBefore, snapshotOf(outside.root(), true)), Lines{});
  }
}

constexpr std::uint64_t kSeedsPerBatch = 10;

class RandomTrees : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(RandomTrees, ARunDeletesExactlyTheOrphansAndADryRunNothing) {
  Totals totals;
  for (std::uint64_t seed = GetParam() * kSeedsPerBatch; seed < (GetParam() + 1) * kSeedsPerBatch;
       ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    checkSeed(seed, totals);
    if (HasFatalFailure()) return;
  }
  RecordProperty("trees", static_cast<int>(totals.trees));
  RecordProperty("entries", static_cast<int>(totals.entries));
  RecordProperty("deleted", static_cast<int>(totals.deleted));
  RecordProperty("guarded", static_cast<int>(totals.guarded));
}

// 200 seeds in batches, so that the batches run side by side.
INSTANTIATE_TEST_SUITE_P(Seeds, RandomTrees, ::testing::Range<std::uint64_t>(0, 20));

}  // namespace
}  // namespace fernhollow::testing
