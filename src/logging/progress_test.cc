/*
 * Checks the progress line's text against a table of counts, times and widths, then the line's
 * life on an output it shares with the log. For the latter a pipe stands in for the terminal: the
 * display and the log both write to one end, and the test reads the other between its log calls.
 * Stopping the display does not wait for its thread, so the tests judge by the bytes that came
 * out, above all the erase sequences.
 */
#include "logging/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "logging/log.h"
#include "support/log_lines.h"

namespace fernhollow::logging {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

struct TextCase {
  ProgressCounts counts;
  seconds elapsed;
  std::size_t columns;
  std::string text;
};

TEST(ProgressText, CountsGroupedTimeReadableCutToTheTerminal) {
  // The widths 46 and 45 test the cut: the text for 7 s has 45 characters, which fit whole in 46
  // columns, while 45 columns leave room for 44 and drop the final "s". Widths 1 and 0 both give
  // an empty text.
  const TextCase cases[] = {
      {{0, 0, 0}, seconds(0), 80, "Scanning: 0 folders, 0 entries, 0 JPEGs, 0 s"},
      {{1, 1, 1}, seconds(1), 80, "Scanning: 1 folder, 1 entry, 1 JPEG, 1 s"},
      {{2, 12, 3}, seconds(59), 80, "Scanning: 2 folders, 12 entries, 3 JPEGs, 59 s"},
      {{999, 1000, 12345},
       seconds(60),
       80,
       "Scanning: 999 folders, 1,000 entries, 12,345 JPEGs, 1 min 00 s"},
      {{1234, 56789, 123456},
       seconds(3599),
       80,
       "Scanning: 1,234 folders, 56,789 entries, 123,456 JPEGs, 59 min 59 s"},
      {{1234567, 1000000000, 100000},
       seconds(3600),
       80,
       "Scanning: 1,234,567 folders, 1,000,000,000 entries, 100,000 JPEGs, 1 h 00 min"},
      {{1, 2, 3},
       hours(26) + seconds(9 * 60 + 59),
       80,
       "Scanning: 1 folder, 2 entries, 3 JPEGs, 26 h 09 min"},
      // The longest counts there can be still leave the last column free.
      {{18446744073709551615u, 18446744073709551615u, 18446744073709551615u},
       seconds(5),
       80,
       "Scanning: 18,446,744,073,709,551,615 folders, 18,446,744,073,709,551,615 entrie"},
      {{2, 12, 3}, seconds(7), 21, "Scanning: 2 folders,"},
      {{2, 12, 3}, seconds(7), 46, "Scanning: 2 folders, 12 entries, 3 JPEGs, 7 s"},
      {{2, 12, 3}, seconds(7), 45, "Scanning: 2 folders, 12 entries, 3 JPEGs, 7 "},
      {{2, 12, 3}, seconds(7), 1, ""},
      {{2, 12, 3}, seconds(7), 0, ""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(progressText(c.counts, c.elapsed, c.columns), c.text);
  }
}

// The log and the display on one pipe, as on a terminal that both streams share; read
// as it fills, since a full pipe would hold the display, and with it the log.
class DisplayAndLog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe2(pipe_, O_CLOEXEC), 0);
    ::fcntl(pipe_[0], F_SETFL, O_NONBLOCK);
    setOutput(pipe_[1], "test output");
  }
  void TearDown() override {
    // A test that a failed assertion ended early has not stopped its display, so it is stopped
    // here, before its pipe is closed.
    stopScanProgress();
    // The log must not keep a descriptor number that is about to be closed and may be given out
    // again.
    setOutput(2, "/dev/stderr");
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }

  int fd() const { return pipe_[1]; }

  // The read end is non-blocking, so the loop ends with a failed read once the pipe is empty
  // instead of waiting for more.
  void readAvailable() {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipe_[0], buffer, sizeof buffer)) > 0) out_.append(buffer, n);
  }
  // Whether the display draws once more, within a patience that only a stuck thread
  // exceeds.
  bool awaitDrawing() {
    // The count at the last successful wait: several drawings that arrive together satisfy one
    // wait, not several.
    const std::size_t seen = drawingsSeen_;
    const auto deadline = std::chrono::steady_clock::now() + seconds(30);
    while (drawings() == seen) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      pollfd ready{pipe_[0], POLLIN, 0};
      ::poll(&ready, 1, 100);
      readAvailable();
    }
    drawingsSeen_ = drawings();
    return true;
  }
  const std::string& out() const { return out_; }

 private:
  // Searches all the text read so far, so a drawing split between two reads is found once its rest
  // arrives.
  std::size_t drawings() const {
    std::size_t count = 0;
    for (std::size_t at = out_.find("Scanning: "); at != std::string::npos;
         at = out_.find("Scanning: ", at + 1)) {
      ++count;
    }
    return count;
  }

  int pipe_[2] = {-1, -1};
  std::string out_;
  std::size_t drawingsSeen_ = 0;
};

// Each line goes out while the display is shown, so each must erase it first.
TEST_F(DisplayAndLog, EveryLineErasesTheDisplayAndNoneIsDrawnInto) {
  constexpr int kLines = 5;
  ASSERT_TRUE(startProgressDisplay(fd(), {milliseconds(0), milliseconds(2)}));
  for (int i = 0; i < kLines; ++i) {
    ASSERT_TRUE(awaitDrawing()) << out();
    logf(Level::Info, "line %d while the display is shown", i);
  }
  ASSERT_TRUE(awaitDrawing()) << out();
  stopScanProgress();
  readAvailable();

  // Between erasures: a drawing of the display, or one whole line.
  static const std::regex kLine(
      R"(time="[^"]+" level=info msg="line ([0-9]+) while the display is shown"\n)");
  const std::vector<std::string> pieces = testing::piecesBetweenErasures(out());
  ASSERT_GE(pieces.size(), 3u) << out();
  EXPECT_EQ(pieces.front(), "") << "the first drawing begins with an erasure";
  EXPECT_EQ(pieces.back(), "") << "the stop leaves no drawing";
  int nextLine = 0;
  // The first and last pieces are checked above. Lines must come in order: 0, 1, 3 would fail at
  // 3, where 2 is due, and a missing last line shows in the count after the loop.
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    std::smatch line;
    if (std::regex_match(pieces[i], line, kLine)) {
      EXPECT_EQ(std::stoi(line[1]), nextLine++);
    } else {
      EXPECT_TRUE(testing::progressDrawing(pieces[i]).has_value())
          << "neither a drawing nor one whole line: " << pieces[i];
    }
  }
  EXPECT_EQ(nextLine, kLines);
}

TEST_F(DisplayAndLog, AStopBeforeTheFirstDrawingLeavesNothing) {
  // With an hour's delay the thread is still asleep at the stop, so neither the stop nor the log
  // line has a drawing to erase.
  ASSERT_TRUE(startProgressDisplay(fd(), {hours(1), milliseconds(250)}));
  stopScanProgress();
  logValue(Level::Info, "after");
  readAvailable();
  EXPECT_EQ(out().find("\r\x1b[K"), std::string::npos) << out();
  EXPECT_NE(out().find("msg=after\n"), std::string::npos) << out();
}

}  // namespace
}  // namespace fernhollow::logging
