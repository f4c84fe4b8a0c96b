// The scan's progress on a terminal. Through the stand-in network share (support/share.h),
// slowed so that the scan takes a few seconds, the display is drawn on standard error
// when that is a terminal and is erased before the run goes on; a pipe gets nothing, nor
// does a terminal at debug level or when no thread can be had for the display; the log on
// standard output is the same in every case. With both streams on one terminal, every
// log line arrives whole, never mixed with the display.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/faults.h"
#include "support/log_lines.h"
#include "support/runner.h"
#include "support/share.h"
#include "support/tree.h"

namespace fernhollow::testing {
namespace {

using Lines = std::vector<std::string>;

// Folders nested one in the next: each can be listed only once its parent has been, so
// the scan's round trips to the share come one after the other however many helpers read
// ahead, its sidecars' examinations included: some 0.4 s a level at this delay, close to
// 3 s in all, well past the second after which the display first shows. A slower
// machine only adds to it.
constexpr int kDepth = 7;
constexpr std::chrono::microseconds kShareDelay{20000};

// Every folder of the chain holds a pair and an orphan; the last one holds no folder.
constexpr unsigned long long kFolders = kDepth + 1;  // the root too
constexpr unsigned long long kEntries = 4 * kDepth;
constexpr unsigned long long kJpegs = 2 * kDepth;

// "d1/d2/.../dN/" for level N, "" for the root.
std::string chainFolder(int level) {
  std::string folder;
  for (int i = 1; i <= level; ++i) folder += "d" + std::to_string(i) + "/";
  return folder;
}

class ScanProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int level = 1; level <= kDepth; ++level) {
      const std::string folder = chainFolder(level);
      backing_.addFile(folder + "a.jpg");
      backing_.addFile(folder + "a.cr2");
      backing_.addFile(folder + "b.jpg");
    }
    share_.emplace(backing_.root(), kShareDelay);
    if (!share_->unavailable().empty()) {
      GTEST_SKIP() << "no share to scan slowly: " << share_->unavailable();
    }
    ASSERT_TRUE(share_->mounted());
  }

  const std::string& root() const { return share_->root(); }

  // The orphans in walk order, as the schedule lines name them.
  Lines orphans() const {
    Lines paths;
    for (int level = 1; level <= kDepth; ++level)
      paths.push_back(share_->path(chainFolder(level) + "b.jpg"));
    return paths;
  }

  Lines plainLog() const {
    Lines lines = {startLine()};
    for (const std::string& orphan : orphans()) {
      lines.push_back(scheduleLine(orphan));
    }
    lines.push_back(countsLine(kDepth, 2 * kDepth, root()));
    lines.push_back(dryRunLine());
    return lines;
  }

  Lines colouredLog() const {
    Lines messages = {"INFO Starting Fernhollow..."};
    for (const std::string& orphan : orphans()) {
      messages.push_back("INFO " + scheduleMessage(orphan));
    }
    messages.push_back("INFO Found " + std::to_string(kDepth) + " of " +
                       std::to_string(2 * kDepth) + " images to delete in " + root());
    messages.push_back("WARN Skipping delete of images as flag dryRun is set to true!");
    return messages;
  }

  RunResult dryRun(RunOptions options, const std::string& level = "info") const {
    return runFernhollow({"-imagesRootPath=" + root(), "-logLevel=" + level}, options);
  }

 private:
  TempTree backing_;
  // After the tree, so that it is unmounted before the tree goes.
  std::optional<ShareMount> share_;
};

// Each drawing within the tree's totals, none behind the one before, none before the
// first second; whether all pieces were drawings.
void expectDrawings(const Lines& pieces) {
  ProgressDrawing last;
  for (const std::string& piece : pieces) {
    const std::optional<ProgressDrawing> drawing = progressDrawing(piece);
    if (!drawing) {
      ADD_FAILURE() << "not a drawing of the display: " << piece;
      continue;
    }
    EXPECT_GE(drawing->seconds, 1u) << piece;
    EXPECT_GE(drawing->seconds, last.seconds) << piece;
    EXPECT_GE(drawing->folders, last.folders) << piece;
    EXPECT_GE(drawing->entries, last.entries) << piece;
    EXPECT_GE(drawing->jpegs, last.jpegs) << piece;
    EXPECT_LE(drawing->folders, kFolders) << piece;
    EXPECT_LE(drawing->entries, kEntries) << piece;
    EXPECT_LE(drawing->jpegs, kJpegs) << piece;
    last = *drawing;
  }
  // A walk a second in has been in the root at least.
  EXPECT_GE(last.folders, 1u);
  EXPECT_GE(last.entries, 1u);
}

TEST_F(ScanProgress, OnATerminalDrawnAndErasedWithTheLogUnchanged) {
  const RunResult onTerminal = dryRun({.otherStreamsOnTerminal = true});
  EXPECT_EQ(onTerminal.exitStatus, 0) << onTerminal;
  EXPECT_EQ(logLines(onTerminal.out), plainLog());
  // Nothing but drawings, each behind an erasure, and an erasure last.
  const Lines pieces = piecesBetweenErasures(onTerminal.err);
  ASSERT_GE(pieces.size(), 3u) << "no drawing of the display: " << onTerminal.err;
  EXPECT_EQ(pieces.front(), "");
  EXPECT_EQ(pieces.back(), "") << "the display was left standing";
  expectDrawings(Lines(pieces.begin() + 1, pieces.end() - 1));

  const RunResult onPipe = dryRun({});
  EXPECT_EQ(onPipe.exitStatus, 0) << onPipe;
  EXPECT_EQ(onPipe.err, "");
  EXPECT_EQ(logLines(onPipe.out), logLines(onTerminal.out));
  EXPECT_EQ(onPipe.out.size(), onTerminal.out.size());
}

// Standard error a terminal whose output is stopped (Ctrl-S, and nobody starts it again),
// the log in a file: the display is left out rather than waited for, and the run ends as
// it would anyway, its log whole.
TEST_F(ScanProgress, AStoppedTerminalOnStandardErrorHoldsNothing) {
  const RunResult result =
      dryRun({.output = Output::File, .otherStreamsOnTerminal = true, .suspendedTerminal = true});
  EXPECT_EQ(result.exitStatus, 0) << result;
  EXPECT_EQ(logLines(result.out), plainLog());
}

struct QuietCase {
  const char* name;
  RunOptions options;
  std::string level;
  bool thisLog;  // the lines of plainLog(); else only the status
};

TEST_F(ScanProgress, NothingWhereItWouldNotBeSeenOrIsNotWanted) {
  RunOptions noThread{.otherStreamsOnTerminal = true};
  // The first thread is the one that waits for hang-ups, without which no run starts;
  // the display's is the next.
  addFaults(noThread, "thread:new:EAGAIN>1");
  const QuietCase cases[] = {
      {"standard error a pipe", {}, "info", true},
      {"standard output a terminal, standard error a pipe",
       {.output = Output::Terminal},
       "info",
       false},
      {"debug level, whose lines tell how the scan goes",
       {.otherStreamsOnTerminal = true},
       "debug",
       false},
      {"no thread to be had", noThread, "info", true},
  };
  for (const QuietCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = dryRun(c.options, c.level);
    EXPECT_EQ(result.exitStatus, 0) << result;
    EXPECT_EQ(result.err, "");
    if (c.thisLog) {
      EXPECT_EQ(logLines(result.out), plainLog());
    }
  }
}

// Both streams on one terminal, as in a shell: the display's drawings and erasures come
// between the lines, and every line is whole.
TEST_F(ScanProgress, OneTerminalForBothStreamsKeepsEveryLineWhole) {
  const RunResult result = dryRun({.output = Output::Terminal, .errorOnOutputTerminal = true});
  EXPECT_EQ(result.exitStatus, 0) << result;
  const Lines pieces = piecesBetweenErasures(result.out);
  Lines drawings;
  std::string lines;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const bool drawn = i > 0 && progressDrawing(pieces[i]).has_value();
    if (drawn) {
      drawings.push_back(pieces[i]);
    } else {
      EXPECT_TRUE(pieces[i].empty() || pieces[i].back() == '\n')
          << "a piece of lines ends inside one: " << pieces[i];
      lines += pieces[i];
    }
  }
  EXPECT_FALSE(drawings.empty()) << result.out;
  EXPECT_FALSE(progressDrawing(pieces.back()).has_value()) << "the display was left standing";
  expectDrawings(drawings);
  EXPECT_EQ(colouredMessages(lines), colouredLog());
}

}  // namespace
}  // namespace fernhollow::testing
