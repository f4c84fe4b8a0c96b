// Running out of memory or of threads: one clear line on standard error and status 1,
// never an abort, and never a hang-up signal that kills the run because nobody could
// be made to wait for it.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/log_lines.h"
#include "support/runner.h"
#include "support/tree.h"

namespace fernhollow::testing {
namespace {

using Lines = std::vector<std::string>;

RunOptions withThreadFaults(const std::string& rule) {
  RunOptions options;
  options.environment.push_back(std::string("LD_PRELOAD=") + FERNHOLLOW_FAULT_SHIM);
  options.environment.push_back("FERNHOLLOW_FAULTS=" + rule);
  // The sanitizer runtime wants to be loaded first; the fault library must come before it.
  options.environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return options;
}

TEST(Limits, OutOfMemoryEndsWithOneLineAndStatusOne) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator reports running out of memory itself and needs "
                  "far more address space than the limit this case sets";
#else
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
            (Lines{startLine(),
                   infoLine("Found jpeg with missing raw file, schedule for delete " +
                            tree.path("sub/b.jpg")),
                   countsLine(1, 2, tree.root()), infoLine("Starting to delete 1 files..."),
                   infoLine("Deleting " + tree.path("sub/b.jpg"))}));
  EXPECT_EQ(tree.entries(), (Lines{"a.cr2", "a.jpg", "sub/"}));
}

}  // namespace
}  // namespace fernhollow::testing
