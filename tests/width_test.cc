// How many requests the scan keeps in flight on a share is learned from what the share
// answers, not fixed by its kind. Through the stand-in share (support/share.h) with a
// client's costs, counted by the share itself (requests, sessions set up, the most in
// flight) and by the width the program reports (FERNHOLLOW_WIDTH_REPORT), never by
// timing: where every request in flight beyond the sessions open waits for one to be
// set up, one after the other, a fixed wide width sets up a session per helper, while
// the learned width stays within a bounded number of slots beyond what it came to use;
// on a share that answers hundreds at once it still gets wide.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/log_lines.h"
#include "support/runner.h"
#include "support/share.h"
#include "support/tree.h"

namespace fernhollow::testing {
namespace {

// Folders of shots, a tenth of them without their RAW file (or all but every tenth with
// `mostlyOrphans`): enough requests that a width has windows to be learned in.
void makeCollection(TempTree& tree, unsigned folders, unsigned shots, bool mostlyOrphans = false) {
  for (unsigned f = 0; f < folders; ++f) {
    char folder[32];
    std::snprintf(folder, sizeof folder, "2024/%02u-%02u", f / 28 + 1, f % 28 + 1);
    tree.addFolder(folder);
    for (unsigned s = 0; s < shots; ++s) {
      char stem[64];
      std::snprintf(stem, sizeof stem, "%s/IMG_%04u", folder, s);
      tree.addFile(std::string(stem) + ".jpg");
      if ((s % 10 != 3) != mostlyOrphans) tree.addFile(std::string(stem) + ".cr2");
    }
  }
}

struct WidthReport {
  unsigned width = 0, widest = 0;
  unsigned long long windows = 0;
  bool read = false;
};

// What the program reported for `stage` ("scan" or "deletion").
WidthReport readReport(const std::string& file, const std::string& stage) {
  WidthReport report;
  std::ifstream in(file);
  const std::string format = stage + " width %u widest %u windows %llu";
  for (std::string line; std::getline(in, line);) {
    if (std::sscanf(line.c_str(), format.c_str(), &report.width, &report.widest, &report.windows) ==
        3) {
      report.read = true;
    }
  }
  return report;
}

struct WidthRun {
  RunResult result;
  ShareTotals share;
  WidthReport report;
  WidthReport deletion;          // for a real run
  std::vector<std::string> log;  // with the mount point as {root}
};

// One run over a fresh share of `tree`: with `fixedWidth` helpers, or learned; a dry
// run unless `real`, which deletes in `tree`.
WidthRun runThrough(const TempTree& tree, std::chrono::microseconds delay, const ShareCosts& costs,
                    std::optional<unsigned> fixedWidth, bool real = false) {
  WidthRun run;
  TempTree scratch;
  ShareMount share(tree.root(), delay, costs);
  if (!share.mounted()) {
    ADD_FAILURE() << "no share over " << tree.root() << ": " << share.unavailable();
    return run;
  }
  RunOptions options;
  options.timeout = std::chrono::minutes(5);
  options.environment.push_back("FERNHOLLOW_WIDTH_REPORT=" + scratch.path("width"));
  if (fixedWidth)
    options.environment.push_back("FERNHOLLOW_READ_AHEAD_WIDTH=" + std::to_string(*fixedWidth));
  std::vector<std::string> arguments = {"-imagesRootPath=" + share.root()};
  if (real) arguments.push_back("-dryRun=false");
  run.result = runFernhollow(arguments, options);
  run.share = share.finish();
  run.report = readReport(scratch.path("width"), "scan");
  run.deletion = readReport(scratch.path("width"), "deletion");
  for (std::string line : logLines(run.result.out)) {
    for (std::size_t at; (at = line.find(share.root())) != std::string::npos;) {
      line.replace(at, share.root().size(), "{root}");
    }
    run.log.push_back(line);
  }
  EXPECT_EQ(run.result.exitStatus, 0) << run.result;
  EXPECT_TRUE(run.report.read) << "no width reported";
  return run;
}

class LearnedWidth : public ::testing::Test {
 protected:
  void SetUp() override {
    TempTree empty;
    const ShareMount probe(empty.root(), std::chrono::microseconds(1000));
    if (!probe.unavailable().empty())
      GTEST_SKIP() << "no share to run through: " << probe.unavailable();
    ASSERT_TRUE(probe.mounted());
  }
};

// Sessions set up fifty a second (20 ms each), 1 ms a request. The widths one would
// try by hand show the cost: each sets up about as many sessions as it has requests in
// flight, and the widest sets up hundreds. The learned width grows as the sessions come,
// ends within a small factor of the widths that are worth their set-ups, sets up no
// more than a bounded number beyond the width it came to, and the run reports the
// same as one with a fixed width.
TEST_F(LearnedWidth, FollowsWhatSessionsCostAndStaysWithinReach) {
  TempTree tree;
  makeCollection(tree, 56, 40);
  const ShareCosts costs{std::chrono::milliseconds(20), 0};
  const std::chrono::microseconds delay(1000);
  const WidthRun wide = runThrough(tree, delay, costs, 256u);
  const WidthRun narrow = runThrough(tree, delay, costs, 4u);
  const WidthRun learned = runThrough(tree, delay, costs, std::nullopt);

  // A fixed width sets up a session for every request it keeps in flight (on a busy
  // machine not all 256 helpers get theirs in flight at once).
  EXPECT_GE(wide.share.sessions, 64u);
  // 256, or as many as the descriptor limit lets keep their folders open (under the
  // usual 1,024 for an ordinary account, about 200); never learned.
  EXPECT_LE(wide.report.width, 256u);
  EXPECT_GE(wide.report.width, 64u);
  EXPECT_EQ(wide.report.windows, 0u);
  // The helpers, the walk, and a few set up again when the share releases idle ones
  // (more of them where the program runs slower, as under emulation).
  EXPECT_LE(narrow.share.sessions, 4u + 8u);

  // The learned width moved, and grew past where it started.
  EXPECT_GT(learned.report.windows, 0u);
  EXPECT_GE(learned.report.widest, 8u);
  EXPECT_GE(learned.report.width, 4u);
  // It never asked for many more than it came to, nor for anything like the widest.
  EXPECT_LE(learned.report.widest, 2 * learned.report.width + 8)
      << "widest " << learned.report.widest;
  EXPECT_LE(learned.share.sessions, learned.report.widest + 8u);
  EXPECT_LE(learned.share.sessions, wide.share.sessions / 2);
  // The same requests, within the scatter of lookups the kernel makes on its own.
  EXPECT_NEAR(static_cast<double>(learned.share.requests), static_cast<double>(wide.share.requests),
              0.1 * static_cast<double>(wide.share.requests));
  EXPECT_EQ(logLines(learned.result.out).size(), logLines(wide.result.out).size());
  EXPECT_EQ(learned.result.err, wide.result.err);
}

// The deletions go on from the width the scan came to and learn from their own answers,
// the helpers beyond their width parked and made only as it grows: with thousands of
// JPEGs to delete the width moves, the sessions stay within what it allowed, and the
// log and the files left are those of a run with one helper, line for line.
TEST_F(LearnedWidth, DeletionsGoOnLearningAndTellTheSame) {
  const ShareCosts costs{std::chrono::milliseconds(20), 0};
  const std::chrono::microseconds delay(1000);
  TempTree learnedTree, oneTree;
  makeCollection(learnedTree, 56, 40, true);
  makeCollection(oneTree, 56, 40, true);
  const WidthRun learned = runThrough(learnedTree, delay, costs, std::nullopt, true);
  const WidthRun one = runThrough(oneTree, delay, costs, 1u, true);

  ASSERT_TRUE(learned.deletion.read) << "no deletion width reported";
  EXPECT_GT(learned.deletion.windows, 0u);
  EXPECT_GE(learned.deletion.width, 1u);
  EXPECT_LE(learned.share.sessions, std::max(learned.report.widest, learned.deletion.widest) + 8u);
  EXPECT_EQ(one.deletion.windows, 0u);

  // 56 folders of 36 orphans each, every one named once and gone.
  EXPECT_EQ(std::count(learned.log.begin(), learned.log.end(),
                       infoLine("Deleting {root}/2024/01-01/IMG_0000.jpg")),
            1);
  EXPECT_EQ(learned.log, one.log);
  EXPECT_EQ(learned.result.err, one.result.err);
  EXPECT_EQ(learnedTree.entries(), oneTree.entries());
  EXPECT_EQ(learnedTree.entries().size(), 56u + 1u + 56u * 8u);
}

// Where concurrency costs nothing, slow start doubles the width to what today's wide
// figure needs: requests in flight by the dozen.
TEST_F(LearnedWidth, GetsWideWhereConcurrencyCostsNothing) {
  TempTree tree;
  makeCollection(tree, 168, 40);
  const WidthRun learned = runThrough(tree, std::chrono::microseconds(1000), {}, std::nullopt);
  EXPECT_GT(learned.report.windows, 0u);
  EXPECT_GE(learned.report.widest, 64u);
  EXPECT_GE(learned.share.mostInFlight, 32u);
  EXPECT_EQ(learned.share.sessions, 0u);
}

}  // namespace
}  // namespace fernhollow::testing
