// A stop during the deletion loop. The deletions run ahead of their lines, so a signal
// that simply ended the process would leave files deleted that no line names. SIGINT
// and SIGTERM stop the handing out of deletions instead, the lines of those already
// made are written, and the process ends by the signal. The run is held on a full
// one-page output pipe in the middle of the loop, so the signal comes while deletions
// are ahead of the lines; pinned to one CPU, at most a few hundred are.
#include <signal.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/child.h"
#include "support/cpus.h"
#include "support/log_lines.h"
#include "support/runner.h"
#include "support/tree.h"

namespace fernhollow::testing {
namespace {

using Lines = std::vector<std::string>;

constexpr int kFolders = 20;
constexpr int kPerFolder = 100;

struct StoppedRun {
  RunResult result;
  Lines orphans;  // in list order
};

// What becomes of the output once the run is held on it and stopped.
enum class Fate {
  Read,        // read on: every line reaches it
  Closed,      // closed: no line can be written any more
  NeverRead,   // left full: the process must end all the same
};

StoppedRun stopDuringDeletion(TempTree& tree, int signal, Fate fate) {
  StoppedRun run;
  tree.addFile("keep.jpg");
  tree.addFile("keep.cr2");
  for (int f = 0; f < kFolders; ++f) {
    for (int i = 0; i < kPerFolder; ++i) {
      const std::string name = "f" + std::to_string(10 + f) + "/o" + std::to_string(100 + i) + ".jpg";
      tree.addFile(name);
      run.orphans.push_back(name);
    }
  }
  RunOptions options;
  options.smallOutputPipe = true;
  // With the output closed, the writes fail rather than end the process by SIGPIPE.
  options.ignoreSigpipe = fate == Fate::Closed;
  PinnedToOneCpu one;
  const auto child = startFernhollow({"-imagesRootPath=" + tree.root(), "-dryRun=false"}, options);
  // Read up to the loop's first line; from there the loop fills the pipe and is held.
  while (child->outputSoFar().find(kDeletionStartHead) == std::string::npos) {
    if (!child->waitForOutput()) {
      ADD_FAILURE() << "the loop never began";
      run.result = child->finish();
      return run;
    }
    child->readAvailableOutput();
  }
  EXPECT_TRUE(child->waitForUnreadOutput(kSmallPipeSize - 512));
  child->signal(signal);
  if (fate == Fate::Closed) child->closeOutput();
  if (fate == Fate::NeverRead) {
    EXPECT_TRUE(child->waitForEnd(kPatience)) << "held by its output";
  }
  run.result = child->finish();
  return run;
}

struct StopCase {
  const char* name;
  int signal;
  Fate fate;
};

// Named, not dumped byte by byte, when a case fails.
void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class Stop : public ::testing::TestWithParam<StopCase> {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer holds a signal that reaches a thread blocked in write(2) until the
    // call returns, which with an output nobody reads it never does.
    if (GetParam().fate == Fate::NeverRead) {
      GTEST_SKIP() << "under ThreadSanitizer a signal waits for a blocked write to return";
    }
#endif
  }
};

TEST_P(Stop, EveryDeletionMadeHasItsLineAndTheProcessEndsByTheSignal) {
  const StopCase& c = GetParam();
  TempTree tree;
  const StoppedRun run = stopDuringDeletion(tree, c.signal, c.fate);
  EXPECT_EQ(run.result.exitStatus, -1) << run.result;
  EXPECT_EQ(run.result.signal, c.signal) << run.result;
  Lines deleted;
  for (const std::string& orphan : run.orphans) {
    if (!tree.has(orphan)) deleted.push_back(orphan);
  }
  // The loop stopped: far from everything went.
  EXPECT_GT(deleted.size(), 0u);
  EXPECT_LT(deleted.size(), run.orphans.size() / 2);
  // What went is a beginning of the list: nothing was skipped.
  EXPECT_TRUE(std::equal(deleted.begin(), deleted.end(), run.orphans.begin()));
  const Lines lines = logLines(run.result.out);
  const auto start = std::find(lines.begin(), lines.end(), deletionStartLine(run.orphans.size()));
  ASSERT_NE(start, lines.end()) << run.result;
  const Lines announced(start + 1, lines.end());
  Lines expected;
  for (const std::string& orphan : deleted) expected.push_back(deletingLine(tree.path(orphan)));
  if (c.fate == Fate::Read) {
    // Every deletion made, and only those, has its line, in order.
    EXPECT_EQ(announced, expected);
  } else {
    // What got out before the output failed is true, but need not be all.
    ASSERT_LE(announced.size(), expected.size());
    EXPECT_TRUE(std::equal(announced.begin(), announced.end(), expected.begin()));
  }
}

// One signal after the other, each with every fate of the output.
INSTANTIATE_TEST_SUITE_P(
    Signals, Stop,
    ::testing::Values(StopCase{"InterruptOutputReadOn", SIGINT, Fate::Read},
                      StopCase{"InterruptOutputClosed", SIGINT, Fate::Closed},
                      StopCase{"InterruptOutputNeverRead", SIGINT, Fate::NeverRead},
                      StopCase{"TerminateOutputReadOn", SIGTERM, Fate::Read},
                      StopCase{"TerminateOutputClosed", SIGTERM, Fate::Closed},
                      StopCase{"TerminateOutputNeverRead", SIGTERM, Fate::NeverRead}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fernhollow::testing
