// The one way tests start programs: what reaches the child, and how a start that fails
// and a child that outlives its deadline are reported.
#include "support/child.h"

#include <signal.h>

#include <string>
#include <vector>

#include "gtest/gtest-spi.h"
#include "gtest/gtest.h"
#include "support/runner.h"

namespace fernhollow::testing {
namespace {

using std::chrono::milliseconds;

TEST(Run, StandardInputHoldsTheGivenBytesOrIsTheNullDevice) {
  const struct {
    const char* name;
    RunOptions options;
  } cases[] = {
      {"given bytes", {.input = "two\nlines\n"}},
      {"given bytes with a NUL", {.input = std::string("a\0b", 3)}},
      {"nothing given", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = run("/bin/cat", {"cat"}, c.options);
    EXPECT_EQ(result.exitStatus, 0) << result;
    EXPECT_EQ(result.out, c.options.input.value_or(""));
    EXPECT_EQ(result.err, "");
  }
  EXPECT_EQ(run("/bin/readlink", {"readlink", "/proc/self/fd/0"}).out, "/dev/null\n");
}

TEST(Run, OnlyATerminalOutputIsATerminal) {
  const struct {
    Output output;
    const char* out;  // what the test reads back
    int exitStatus;   // of "test -t 1"
  } cases[] = {
      {Output::Pipe, "x", 1},      {Output::Terminal, "x", 0},  {Output::File, "x", 1},
      {Output::NullDevice, "", 1}, {Output::FullDevice, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.output));
    const RunResult result =
        run("/bin/sh", {"sh", "-c", "printf x 2>/dev/null; test -t 1"}, {.output = c.output});
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result;
  }
}

// Both streams on one terminal, as in a shell: one stream of bytes in the order written,
// and both are the same terminal.
TEST(Run, StandardErrorCanShareTheOutputsTerminal) {
  const RunResult shared = run(
      "/bin/sh",
      {"sh", "-c",
       "printf 1; printf 2 >&2; printf 3; test -t 2 && test /proc/self/fd/1 -ef /proc/self/fd/2"},
      {.output = Output::Terminal, .errorOnOutputTerminal = true});
  EXPECT_EQ(shared.exitStatus, 0) << shared;
  EXPECT_EQ(shared.out, "123");
  EXPECT_EQ(shared.err, "");
  EXPECT_NONFATAL_FAILURE(run("/bin/true", {"true"}, {.errorOnOutputTerminal = true}),
                          "standard error can share only a terminal output, and only with it");
}

TEST(Run, AFailedStartNamesTheStepAndTheReason) {
  EXPECT_NONFATAL_FAILURE(
      run("/nonexistent/program", {"program"}),
      "could not start /nonexistent/program: execve: No such file or directory");
  EXPECT_NONFATAL_FAILURE(run("/bin/true", {"true"}, {.workingDirectory = "/nonexistent"}),
                          "could not start /bin/true: chdir: No such file or directory");
  EXPECT_EQ(run("/bin/true", {"true"}, {.workingDirectory = "/"}).exitStatus, 0);
}

TEST(Run, AChildPastItsDeadlineIsKilledAndFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(run("/bin/sleep", {"sleep", "60"}, {.timeout = milliseconds(200)}),
                          "/bin/sleep did not end within 200 ms and was killed");
}

TEST(Child, SignalsReachTheChild) {
  Child child("/bin/sleep", {"sleep", "60"});
  ASSERT_TRUE(child.started());
  child.signal(SIGTERM);
  const RunResult result = child.finish();
  EXPECT_EQ(result.signal, SIGTERM) << result;
  EXPECT_EQ(result.exitStatus, -1);
}

// A child writing to a small pipe that the test leaves unread blocks there with exactly
// what fitted written, and goes on once the test reads.
TEST(Child, AnUnreadSmallPipeHoldsTheChild) {
  const std::string page(kSmallPipeSize, 'x');
  RunOptions options;
  options.smallOutputPipe = true;
  options.smallErrorPipe = true;
  Child child("/bin/sh",
              {"sh", "-c", "printf %s \"$0\" >&2; printf %s \"$0$0\"; echo done >&2", page},
              options);
  ASSERT_TRUE(child.waitForUnreadErrors(kSmallPipeSize));
  EXPECT_EQ(child.errorsSoFar(), page);
  std::string why;
  ASSERT_TRUE(child.waitForStall(kSmallPipeSize, why)) << why;
  EXPECT_TRUE(child.waitForOutput());
  const RunResult result = child.finish();
  EXPECT_EQ(result.exitStatus, 0) << result;
  EXPECT_EQ(result.out, page + page);
  EXPECT_EQ(result.err, page + "done\n");
}

}  // namespace
}  // namespace fernhollow::testing
