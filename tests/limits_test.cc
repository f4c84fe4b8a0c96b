// Running out of memory or of threads: one clear line on standard error and status 1,
// never an abort, and never a hang-up signal that kills the run because nobody could
// be made to wait for it.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/descriptors.h"
#include "support/emulator.h"
#include "support/faults.h"
#include "support/log_lines.h"
#include "support/runner.h"
#include "support/tree.h"

namespace fernhollow::testing {
namespace {

using Lines = std::vector<std::string>;

RunOptions withThreadFaults(const std::string& rule) {
  RunOptions options;
  addFaults(options, rule);
  return options;
}

TEST(Limits, OutOfMemoryEndsWithOneLineAndStatusOne) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator reports running out of memory itself and needs "
                  "far more address space than the limit this case sets";
#else
  if (underEmulation()) {
    GTEST_SKIP() << "under user-mode emulation the address-space limit is the emulator's, "
                    "whose own translation buffer alone is larger than the limit this case sets";
  }
  // An endless line under an address-space limit that start-up fits in.
  const RunResult result =
      run("/usr/bin/prlimit", {"prlimit", "--as=" + std::to_string(56 << 20), FERNHOLLOW_BINARY,
                               "-config=/dev/zero", "-imagesRootPath=/nonexistent"});
  EXPECT_EQ(result.signal, 0) << result;
  EXPECT_EQ(result.exitStatus, 1) << result;
  EXPECT_EQ(result.err, "Fernhollow: out of memory, exiting.\n");
  EXPECT_EQ(result.out, "");
#endif
}

TEST(Limits, NoThreadToWaitForHangUpsEndsTheStartWithStatusOne) {
  TempTree tree;
  tree.addFile("a.jpg");
  tree.addFile("a.cr2");
  tree.addFile("b.jpg");
  const RunResult result = runFernhollow({"-imagesRootPath=" + tree.root(), "-dryRun=false"},
                                         withThreadFaults("thread:new:EAGAIN"));
  EXPECT_EQ(result.exitStatus, 1) << result;
  EXPECT_EQ(configMessages(result.err),
            Lines{"cannot start re-reading the config: the system refused a new thread"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(tree.entries(), (Lines{"a.cr2", "a.jpg", "b.jpg"}));
}

// Helpers only read ahead: without them the walk and the matching do the work
// themselves, with the same outcome.
TEST(Limits, NoThreadsForHelpersLeavesTheRunAsItIs) {
  TempTree tree;
  tree.addFile("a.jpg");
  tree.addFile("a.cr2");
  tree.addFile("sub/b.jpg");
  const RunResult result = runFernhollow({"-imagesRootPath=" + tree.root(), "-dryRun=false"},
                                         withThreadFaults("thread:new:EAGAIN>1"));
  EXPECT_EQ(result.exitStatus, 0) << result;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(logLines(result.out),
            (Lines{startLine(), scheduleLine(tree.path("sub/b.jpg")),
                   noRawFolderLine(tree.path("sub"), 1), countsLine(1, 2, tree.root()),
                   hintsLine(1, 1), deletionStartLine(1), deletingLine(tree.path("sub/b.jpg"))}));
  EXPECT_EQ(tree.entries(), (Lines{"a.cr2", "a.jpg", "sub/"}));
}

// A tree deep enough that every helper keeps several folders open, and wide enough that
// the deletion has many of them at work.
void makeNestedOrphans(TempTree& tree) {
  for (const char* top : {"a", "b", "c", "d", "e", "f"}) {
    tree.addFile(std::string(top) + "/keep.jpg");
    tree.addFile(std::string(top) + "/keep.cr2");
    for (int i = 0; i < 25; ++i) {
      tree.addFile(std::string(top) + "/x/y/o" + std::to_string(i) + ".jpg");
    }
  }
}

// The log of a real run with the root written as {root}, and what it left.
struct LimitedRun {
  RunResult result;
  Lines log;
  Lines left;
};

LimitedRun realRunWithDescriptors(int descriptors) {
  TempTree tree;
  makeNestedOrphans(tree);
  const std::vector<std::string> args = {"-imagesRootPath=" + tree.root(), "-dryRun=false"};
  LimitedRun limited;
  if (descriptors == 0) {
    limited.result = runFernhollow(args);
  } else {
    closeOnExecAboveStandard();
    std::vector<std::string> argv = {"prlimit", "--nofile=" + std::to_string(descriptors)};
    for (const std::string& word : commandFor(FERNHOLLOW_BINARY)) argv.push_back(word);
    argv.insert(argv.end(), args.begin(), args.end());
    limited.result = run("/usr/bin/prlimit", argv);
  }
  for (std::string line : logLines(limited.result.out)) {
    for (std::size_t at; (at = line.find(tree.root())) != std::string::npos;) {
      line.replace(at, tree.root().size(), "{root}");
    }
    limited.log.push_back(line);
  }
  limited.left = tree.entries();
  return limited;
}

// A descriptor limit that leaves the helpers few or none: the scan works with what it
// has, and the deletions of helpers short of descriptors are left to the loop, which
// does them itself; the run then logs and deletes exactly what an unlimited one does.
// Where even that is not enough, the scan fails like any other, naming the folder and
// the system's reason, and nothing is deleted: never is a subtree passed over as if it
// could not be listed.
TEST(Limits, FewDescriptorsChangeNothingOrEndTheScan) {
  const LimitedRun unlimited = realRunWithDescriptors(0);
  ASSERT_EQ(unlimited.result.exitStatus, 0) << unlimited.result;
  ASSERT_EQ(unlimited.left.size(), 6u * 5);  // the three folders and the pair kept in each
  int completed = 0, failed = 0;
#if defined(__SANITIZE_ADDRESS__)
  // UndefinedBehaviorSanitizer checks a type through a pipe of its own, which four
  // descriptors leave no room for: it reports a false fault and ends the run.
  constexpr int kFewest = 5;
#else
  constexpr int kFewest = 4;
#endif
  for (int descriptors = kFewest; descriptors <= 12; ++descriptors) {
    SCOPED_TRACE(std::to_string(descriptors) + " descriptors");
    const LimitedRun limited = realRunWithDescriptors(descriptors);
    EXPECT_EQ(limited.result.err, "");
    if (limited.result.exitStatus == 2) {
      ++failed;
      ASSERT_GE(limited.log.size(), 3u) << limited.result;
      EXPECT_EQ(limited.log[limited.log.size() - 2], cleanUpFailedLine("{root}"));
      const std::string& reason = limited.log.back();
      EXPECT_TRUE(reason.starts_with(
                      errorLine("open {root}").substr(0, errorLine("open {root}").size() - 1)) &&
                  reason.ends_with(": too many open files\""))
          << reason;
      EXPECT_EQ(limited.left.size(), 6u * 5 + 6 * 25) << "deleted after a failed scan";
    } else {
      ++completed;
      EXPECT_EQ(limited.result.exitStatus, 0) << limited.result;
      EXPECT_EQ(limited.log, unlimited.log);
      EXPECT_EQ(limited.left, unlimited.left);
    }
  }
  // Both ends of the range were met.
  EXPECT_GT(failed, 0);
  EXPECT_GT(completed, 0);
}

}  // namespace
}  // namespace fernhollow::testing
