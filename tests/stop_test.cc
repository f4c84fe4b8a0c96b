// Ends of a real run during its deletion loop. Every JPEG's "Deleting" line is written
// before the JPEG is removed, so whatever ends the process, every file gone is named by a
// line that was written. SIGINT and SIGTERM end it as soon as the removals already named
// are made, by that same signal, with no grace to wait out; signals that were ignored
// when the process started stay ignored.
//
// The run is held on a one-page output pipe in the middle of the loop: the test waits
// until the loop's thread is blocked writing a line, peeks at what the pipe holds (every
// line written so far) without taking it, and waits until every JPEG named there is gone,
// so that removals that were to run ahead of their lines would have had every chance to.
// Only then does the end come.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/child.h"
#include "support/emulator.h"
#include "support/log_lines.h"
#include "support/runner.h"
#include "support/share.h"
#include "support/tree.h"

namespace fernhollow::testing {
namespace {

using Lines = std::vector<std::string>;
using std::chrono::milliseconds;

constexpr int kFolders = 20;
constexpr int kPerFolder = 100;
// Well under the 5 s that a stop once waited for lines it could not write.
constexpr milliseconds kNoGrace{3000};
constexpr std::chrono::microseconds kShareDelay{1000};
// The most JPEGs a helper removes in one go, locally; fewer through a share.
constexpr std::size_t kPart = 32;

// What becomes of the output once the run is held on it.
enum class Fate {
  ReadOn,   // read on after the signal: every line reaches it
  Closed,   // the reader goes away (after the signal, if any)
  Stalled,  // never read until the process has ended
};

struct EndCase {
  const char* name;
  int signal;  // 0: none, the reader's going away ends the run
  Fate fate;
  bool ignoreSigpipe;
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

// The signal numbers a line of /proc/PID/status ("SigCgt:", "SigIgn:") holds.
std::set<int> signalsIn(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::set<int> signals;
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with(field + ":")) continue;
    const unsigned long long mask = std::strtoull(line.c_str() + field.size() + 1, nullptr, 16);
    for (int s = 1; s <= 64; ++s) {
      if ((mask >> (s - 1)) & 1) signals.insert(s);
    }
  }
  return signals;
}

// Whether the main thread of pid is blocked writing to its standard output.
bool blockedWritingOutput(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string number, fd;
  in >> number >> fd;
  return (number == "1" || number == "20") && fd == "0x1";
}

// The paths the "Deleting" lines name.
std::set<std::string> named(const std::string& out) {
  std::set<std::string> paths;
  for (const std::string& line : linesStartingWith(logLines(out), {kDeletingHead})) {
    const std::size_t at = line.find(kDeletingHead) + kDeletingHead.size();
    paths.insert(line.substr(at, line.size() - at - 1));
  }
  return paths;
}

class RunEnds : public ::testing::TestWithParam<std::tuple<EndCase, bool>> {
 protected:
  void SetUp() override {
    const auto& [c, onShare] = GetParam();
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer holds a signal that reaches a thread blocked in write(2) until the
    // call returns, which with an output nobody reads it never does.
    if ((c.signal == SIGINT || c.signal == SIGTERM) && c.fate != Fate::ReadOn) {
      GTEST_SKIP() << "under ThreadSanitizer a caught signal waits for a blocked write to return";
    }
#endif
    backing_.addFile("keep.jpg");
    backing_.addFile("keep.cr2");
    for (int f = 0; f < kFolders; ++f) {
      for (int i = 0; i < kPerFolder; ++i) {
        const std::string name =
            "f" + std::to_string(10 + f) + "/o" + std::to_string(100 + i) + ".jpg";
        backing_.addFile(name);
        orphans_.push_back(name);
      }
    }
    if (onShare) {
      share_.emplace(backing_.root(), kShareDelay);
      if (!share_->unavailable().empty()) GTEST_SKIP() << "no share: " << share_->unavailable();
      ASSERT_TRUE(share_->mounted());
    }
  }

  std::string root() const { return share_ ? share_->root() : backing_.root(); }
  std::string pathOf(const std::string& orphan) const { return root() + "/" + orphan; }

  std::set<std::string> gone() const {
    std::set<std::string> paths;
    for (const std::string& orphan : orphans_) {
      if (!backing_.has(orphan)) paths.insert(pathOf(orphan));
    }
    return paths;
  }

  // Starts the run and holds it on its output in the middle of the loop, with every JPEG
  // named so far gone; returns what the output holds (read or not) by then.
  std::string holdInTheLoop(Child& child) {
    while (child.outputSoFar().find(kDeletionStartHead) == std::string::npos) {
      if (!child.waitForOutput()) {
        ADD_FAILURE() << "the loop never began";
        return "";
      }
      child.readAvailableOutput();
    }
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!blockedWritingOutput(child.pid())) {
      if (std::chrono::steady_clock::now() > deadline || child.waitForEnd(milliseconds(1))) {
        ADD_FAILURE() << "the run was never held by its output";
        return "";
      }
    }
    const std::string written = child.outputSoFar() + child.peekUnreadOutput();
    const std::set<std::string> lines = named(written);
    // A part's removals begin once all its lines are written: those of the part under
    // way wait for the lines to come.
    const auto caughtUp = [&] {
      const std::set<std::string> removed = gone();
      return std::includes(lines.begin(), lines.end(), removed.begin(), removed.end()) &&
             lines.size() <= removed.size() + kPart;
    };
    while (!caughtUp() && std::chrono::steady_clock::now() < deadline) {
      child.waitForEnd(milliseconds(2));
    }
    // Held here, the run has removed what its lines name, not one file ahead.
    const std::set<std::string> removed = gone();
    EXPECT_TRUE(std::includes(lines.begin(), lines.end(), removed.begin(), removed.end()))
        << "removed without a line";
    EXPECT_LE(lines.size(), removed.size() + kPart);
    EXPECT_FALSE(removed.empty());
    return written;
  }

  TempTree backing_;
  Lines orphans_;                    // in list order
  std::optional<ShareMount> share_;  // after the tree: unmounted before it goes
};

TEST_P(RunEnds, EveryFileGoneIsNamedByALineWrittenBeforeIt) {
  if (underEmulation()) {
    GTEST_SKIP()
        << "under user-mode emulation the emulator catches every signal itself and /proc shows "
           "its system calls, not the program's: neither the program's own signal "
           "actions nor its blocked write can be seen";
  }
  const auto& [c, onShare] = GetParam();
  RunOptions options;
  options.smallOutputPipe = true;
  options.ignoreSigpipe = c.ignoreSigpipe;
  const auto child = startFernhollow({"-imagesRootPath=" + root(), "-dryRun=false"}, options);
  const std::string held = holdInTheLoop(*child);
  if (HasFailure()) return;
  // The stop signals are caught for the loop, and nothing else is: no alarm either.
  const std::set<int> caught = signalsIn(child->pid(), "SigCgt");
  EXPECT_TRUE(caught.count(SIGINT) == 1 && caught.count(SIGTERM) == 1);
  EXPECT_EQ(caught.count(SIGALRM), 0u);
  EXPECT_EQ(caught.count(SIGUSR1), 0u);

  if (c.signal != 0) child->signal(c.signal);
  std::string written;
  RunResult result;
  if (c.fate == Fate::Closed) {
    if (c.signal != 0 && !c.ignoreSigpipe) {
      // The stop taken first: from then on a write to a pipe nobody reads fails instead of
      // ending the process by SIGPIPE.
      const auto deadline = std::chrono::steady_clock::now() + kPatience;
      while (signalsIn(child->pid(), "SigIgn").count(SIGPIPE) == 0 &&
             std::chrono::steady_clock::now() < deadline && !child->waitForEnd(milliseconds(1))) {
      }
    }
    // Held all along, the run wrote nothing since the peek.
    child->closeOutput();
    EXPECT_TRUE(child->waitForEnd(kNoGrace)) << "held after its reader went";
    result = child->finish();
    written = held;
  } else {
    if (c.fate == Fate::Stalled) {
      EXPECT_TRUE(child->waitForEnd(kNoGrace)) << "held by its output";
    }
    result = child->finish();
    written = result.out;
  }
  const int expectedSignal = c.signal != 0 ? c.signal : SIGPIPE;
  EXPECT_EQ(result.exitStatus, -1) << result;
  EXPECT_EQ(result.signal, expectedSignal) << result;

  const std::set<std::string> lines = named(written);
  const std::set<std::string> removed = gone();
  std::vector<std::string> unnamed;
  std::set_difference(removed.begin(), removed.end(), lines.begin(), lines.end(),
                      std::back_inserter(unnamed));
  EXPECT_EQ(unnamed, std::vector<std::string>{}) << "removed without a line";
  // The run ended far from its end.
  EXPECT_LT(removed.size(), orphans_.size() / 2);
  if (c.signal == SIGINT || c.signal == SIGTERM) {
    // Every removal named was made before the end: at most the line being written as the
    // stop came names a file that stays.
    EXPECT_LE(lines.size(), removed.size() + 1);
    EXPECT_GE(lines.size(), removed.size());
  }
  if (c.fate == Fate::ReadOn) {
    // Read on, the lines are all there, in list order.
    Lines deleting = linesStartingWith(logLines(written), {kDeletingHead});
    Lines expected;
    for (std::size_t i = 0; i < deleting.size(); ++i) {
      expected.push_back(deletingLine(pathOf(orphans_[i])));
    }
    EXPECT_EQ(deleting, expected);
  }
}

const EndCase kEnds[] = {
    {"Kill", SIGKILL, Fate::Stalled, false},
    {"ReaderGoes", 0, Fate::Closed, false},
    {"User1", SIGUSR1, Fate::Stalled, false},
    {"Alarm", SIGALRM, Fate::Stalled, false},
    {"TerminateStalled", SIGTERM, Fate::Stalled, false},
    {"TerminateThenReaderGoes", SIGTERM, Fate::Closed, false},
    {"TerminateReadOn", SIGTERM, Fate::ReadOn, false},
    {"InterruptReadOn", SIGINT, Fate::ReadOn, false},
    {"InterruptStalled", SIGINT, Fate::Stalled, false},
    {"InterruptThenReaderGoesPipeIgnored", SIGINT, Fate::Closed, true},
};

INSTANTIATE_TEST_SUITE_P(Ends, RunEnds,
                         ::testing::Combine(::testing::ValuesIn(kEnds), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<EndCase, bool>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "ThroughTheShare" : "Locally");
                         });

// Started with SIGINT and SIGTERM ignored (a script's trap '' INT TERM, a nohup-style
// wrapper), the run keeps them ignored in the loop, and goes on to its end whatever comes.
TEST(StopSignalsIgnoredAtStart, StayIgnoredAndTheRunGoesToItsEnd) {
  if (underEmulation()) {
    GTEST_SKIP()
        << "under user-mode emulation the emulator catches every signal itself and /proc shows "
           "its system calls, not the program's: neither the program's own signal "
           "actions nor its blocked write can be seen";
  }
  TempTree tree;
  tree.addFile("keep.jpg");
  tree.addFile("keep.cr2");
  Lines orphans;
  for (int i = 0; i < 400; ++i) {
    orphans.push_back("f/o" + std::to_string(1000 + i) + ".jpg");
    tree.addFile(orphans.back());
  }
  RunOptions options;
  options.smallOutputPipe = true;
  options.ignoreStopSignals = true;
  const auto child = startFernhollow({"-imagesRootPath=" + tree.root(), "-dryRun=false"}, options);
  while (child->outputSoFar().find(kDeletionStartHead) == std::string::npos) {
    ASSERT_TRUE(child->waitForOutput()) << "the loop never began";
    child->readAvailableOutput();
  }
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!blockedWritingOutput(child->pid()) && std::chrono::steady_clock::now() < deadline) {
    ASSERT_FALSE(child->waitForEnd(milliseconds(1))) << "ended before it was held";
  }
  const std::set<int> ignored = signalsIn(child->pid(), "SigIgn");
  EXPECT_TRUE(ignored.count(SIGINT) == 1 && ignored.count(SIGTERM) == 1);
  const std::set<int> caught = signalsIn(child->pid(), "SigCgt");
  EXPECT_TRUE(caught.count(SIGINT) == 0 && caught.count(SIGTERM) == 0);
  child->signal(SIGTERM);
  child->signal(SIGINT);
  const RunResult result = child->finish();
  EXPECT_EQ(result.exitStatus, 0) << result;
  EXPECT_EQ(linesStartingWith(logLines(result.out), {kDeletingHead}).size(), orphans.size());
  for (const std::string& orphan : orphans) EXPECT_FALSE(tree.has(orphan)) << orphan;
}

}  // namespace
}  // namespace fernhollow::testing
