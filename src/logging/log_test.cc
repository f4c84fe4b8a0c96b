/*
 * Drives the process-wide log through its public calls and compares what reaches the output with
 * the expected lines. A fixture sends the log to a temporary file, so lines come out in the plain
 * layout, and they are compared once their timestamps are checked and cut off. A second fixture
 * also swaps descriptor 2 for a file, to read back the notices about failed writes. Level and
 * output are shared by the whole process, so each teardown puts them back before the next test.
 */
#include "logging/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/descriptors.h"

namespace fernhollow::logging {
namespace {

// Points the process-wide log at a fresh temporary file and hands back what reached it.
class LogOutput : public ::testing::Test {
 protected:
  // Without a file the assertion leaves before the log is redirected; fd_ stays negative and the
  // teardown then skips the close.
  void SetUp() override {
    fd_ = testing::unnamedFile();
    ASSERT_GE(fd_, 0);
    useTestOutput();
  }
  // The log is pointed back at standard error before the file is closed, so it never holds a
  // closed descriptor whose number something else could be given.
  void TearDown() override {
    setOutput(2, "/dev/stderr");
    setLevel(Level::Info);
    if (fd_ >= 0) ::close(fd_);
  }

  void useTestOutput() { setOutput(fd_, "test output"); }
  std::string contents() const { return testing::contentsOf(fd_); }

  // Each written line without its timestamp pair, after checking that pair's form.
  std::vector<std::string> linesAfterTime() const {
    // The pattern takes in the blank after the closing quote, so the suffix kept for comparison
    // starts at "level=". The time itself varies from run to run, so only its form is checked.
    static const std::regex kTimePair(
        R"re(time="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)" )re");
    const std::string all = contents();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < all.size()) {
      std::size_t end = all.find('\n', start);
      // Every line must end in a line feed; a remainder without one is reported and not returned
      // as a line.
      if (end == std::string::npos) {
        ADD_FAILURE() << "output does not end with a line feed: " << all.substr(start);
        break;
      }
      const std::string line = all.substr(start, end - start);
      std::smatch match;
      // match_continuous ties the match to the start of the line; a time pair further in, inside a
      // message for instance, does not count.
      if (std::regex_search(line, match, kTimePair, std::regex_constants::match_continuous)) {
        lines.push_back(match.suffix());
      } else {
        ADD_FAILURE() << "no timestamp pair at the start of: " << line;
      }
      start = end + 1;
    }
    return lines;
  }

 private:
  int fd_ = -1;
};

TEST_F(LogOutput, OneLinePerCallInOrder) {
  logf(Level::Info, "Starting Fernhollow...");
  logf(Level::Info, "Found %d of %d images to delete in %s", 2, 5, std::string("/photos"));
  logValue(Level::Warn, "Skipping delete of images as flag dryRun is set to true!");
  logf(Level::Error, "%v", "remove /photos/a.jpg: permission denied");
  logf(Level::Info, "Deleting %s", "/photos/IMG_0001.jpg");
  // An empty message leaves out the msg field altogether, so the expected line is just
  // "level=info".
  logValue(Level::Info, "");
  // A value's own trailing line feed belongs to the message.
  logValue(Level::Info, "ends\n");
  const std::vector<std::string> expected = {
      "level=info msg=\"Starting Fernhollow...\"",
      "level=info msg=\"Found 2 of 5 images to delete in /photos\"",
      "level=warning msg=\"Skipping delete of images as flag dryRun is set to true!\"",
      "level=error msg=\"remove /photos/a.jpg: permission denied\"",
      "level=info msg=\"Deleting /photos/IMG_0001.jpg\"",
      "level=info",
      "level=info msg=\"ends\\n\"",
  };
  EXPECT_EQ(linesAfterTime(), expected);
}

// Tries all 49 pairs of log level and message level. A lower number is more severe, and a message
// passes when its number is at most the log's: with the log at 2, messages 0, 1 and 2 are written.
// That leaves 28 lines in the file.
TEST_F(LogOutput, GatePassesLevelsUpToTheLogsLevel) {
  std::vector<std::string> expected;
  for (std::uint32_t set = 0; set <= 6; ++set) {
    setLevel(static_cast<Level>(set));
    for (std::uint32_t message = 0; message <= 6; ++message) {
      const Level level = static_cast<Level>(message);
      EXPECT_EQ(enabled(level), message <= set) << "log " << set << ", message " << message;
      // Letters, digits and hyphens need no quoting, so the expected msg value stands bare.
      logf(level, "log%d-message%d", set, message);
      if (message <= set) {
        expected.push_back("level=" + std::string(plainName(level)) + " msg=log" +
                           std::to_string(set) + "-message" + std::to_string(message));
      }
    }
  }
  EXPECT_EQ(linesAfterTime(), expected);
}

TEST_F(LogOutput, PanicAndFatalSuppressEverythingTheSystemLogs) {
  for (const Level set : {Level::Panic, Level::Fatal}) {
    setLevel(set);
    for (const Level level : {Level::Error, Level::Warn, Level::Info, Level::Debug}) {
      logf(level, "Deleting %s", "/photos/a.jpg");
      logValue(level, "value");
    }
  }
  EXPECT_EQ(contents(), "");
}

TEST_F(LogOutput, ConcurrentLinesStayWhole) {
  // The pattern below reads a single digit as the thread number, so this must stay at 10 or less.
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLinesEach; ++i) logf(Level::Info, "thread %d line %d", t, i);
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::vector<std::string> lines = linesAfterTime();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesEach));
  const std::regex kWhole(R"re(level=info msg="thread (\d) line (\d+)")re");
  // The next line number due from each thread. Threads may interleave freely, but one thread's
  // lines must appear in the order it logged them, with none missing or repeated.
  int next[kThreads] = {};
  for (const std::string& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, kWhole)) << line;
    const int t = std::stoi(match[1]);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(std::stoi(match[2]), next[t]++) << "thread " << t;
  }
}

// Standard error goes to a temporary file while a test runs, so that the notices about
// lost lines can be read back.
class FailedWrite : public LogOutput {
 protected:
  void SetUp() override {
    LogOutput::SetUp();
    stderrCopy_ = testing::unnamedFile();
    // The real standard error is duplicated before dup2 replaces it; afterwards there would be no
    // descriptor left to restore it from.
    savedStderr_ = ::dup(2);
    ASSERT_GE(stderrCopy_, 0);
    ASSERT_GE(savedStderr_, 0);
    ASSERT_EQ(::dup2(stderrCopy_, 2), 2);
  }
  // Standard error is restored first, so that the base teardown, which points the log at
  // descriptor 2, finds the real one there.
  void TearDown() override {
    if (savedStderr_ >= 0) {
      ::dup2(savedStderr_, 2);
      ::close(savedStderr_);
    }
    if (stderrCopy_ >= 0) ::close(stderrCopy_);
    LogOutput::TearDown();
  }
  std::string notices() const { return testing::contentsOf(stderrCopy_); }

 private:
  int stderrCopy_ = -1;
  int savedStderr_ = -1;
};

// Opens a descriptor whose every write fails.
struct FailingOutput {
  const char* what;
  int (*open)();
  const char* description;
};

int fullDevice() { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); }

// With the reading end closed at once, a write fails with EPIPE, provided SIGPIPE is ignored.
int pipeWithoutReader() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  ::close(ends[0]);
  return ends[1];
}

int readOnly() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST_F(FailedWrite, EachLostLineIsReportedOnStandardErrorAndLoggingGoesOn) {
  // A broken pipe must come back as an error here, not end the test.
  struct sigaction ignore {
  }, previous{};
  // The disposition belongs to the whole process, so the previous one is saved here and put back
  // after the last write.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  const FailingOutput cases[] = {
      {"full device", fullDevice, "no space left on device"},
      {"pipe without reader", pipeWithoutReader, "broken pipe"},
      {"read-only descriptor", readOnly, "bad file descriptor"},
  };
  std::string expectedNotices;
  for (const FailingOutput& c : cases) {
    const int fd = c.open();
    ASSERT_GE(fd, 0) << c.what;
    // The name is deliberately not what the descriptor refers to: the notice repeats the given
    // name, while the error text comes from the failed write.
    setOutput(fd, "/dev/stdout");
    logf(Level::Info, "Starting Fernhollow...");
    logValue(Level::Warn, "");
    ::close(fd);
    const std::string notice =
        "Failed to write to log, write /dev/stdout: " + std::string(c.description) + "\n";
    // Two lines were logged to this output, and each failure is reported separately, even when the
    // same error repeats.
    expectedNotices += notice + notice;
  }
  // The output's name is whatever it was given.
  const int fd = fullDevice();
  ASSERT_GE(fd, 0);
  setOutput(fd, "/dev/full");
  logf(Level::Error, "lost");
  ::close(fd);
  expectedNotices += "Failed to write to log, write /dev/full: no space left on device\n";

  // Back on a working file, the log must write as usual: earlier failures neither disable it nor
  // leave text behind in the next line.
  useTestOutput();
  logf(Level::Info, "after %d failures", 7);
  ::sigaction(SIGPIPE, &previous, nullptr);

  // Three outputs with two lost lines each, and one more on the renamed output, make seven
  // notices.
  EXPECT_EQ(notices(), expectedNotices);
  EXPECT_EQ(linesAfterTime(), std::vector<std::string>{"level=info msg=\"after 7 failures\""});
}

}  // namespace
}  // namespace fernhollow::logging
