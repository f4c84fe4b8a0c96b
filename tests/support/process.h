// Runs a program as a child process and collects what it wrote and how it ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace fernhollow::testing {

// Permission cases need an account that file modes apply to. As root (who is granted
// what they refuse) they switch to this user and group; as any other account they run
// as that account itself, since its own modes already bind it.
inline constexpr uid_t kNobody = 65534;
bool runningAsRoot();

// A small, fixed environment: the child must not depend on whatever the test runner
// happens to export (locale, TZ, sanitizer settings of the developer's shell).
std::vector<std::string> minimalEnvironment();

// Standard output as a pipe of one page that the test leaves unread: the run stalls at
// the first log line that no longer fits, with every line before it written and nothing
// after it done, for as long as the test likes (see stallingLine in log_lines.h).
inline constexpr std::size_t kStallPipeSize = 4096;

struct Stall {
  // The bytes of the lines before the one the run stalls at.
  std::size_t unread = 0;
  // What the test does to the tree meanwhile.
  std::function<void()> whileStalled;
};

struct RunOptions {
  std::string workingDirectory;  // empty: the test's own
  std::vector<std::string> environment = minimalEnvironment();
  // As root: drop to uid/gid 65534 and no supplementary groups before exec. As any other
  // account: run as that account.
  bool unprivileged = false;
  std::chrono::milliseconds timeout{60000};
  // With a stall, the output pipe is of kStallPipeSize; once it holds exactly `unread`
  // bytes, `whileStalled` runs, and only then is the output read. A run that ends or
  // writes more before fails the test.
  std::optional<Stall> stall = std::nullopt;
};

struct RunResult {
  std::string out;
  std::string err;
  int exitStatus = -1;  // -1 when the child did not exit normally
  int signal = 0;       // the signal that ended the child, 0 when it exited
};

std::ostream& operator<<(std::ostream& os, const RunResult& result);

// Executes `program` with exactly `argv` (argv[0] included, so it may differ from the
// program's path), stdin from /dev/null and both output streams captured. A child that
// outlives the timeout is killed and the test is failed.
RunResult run(const std::string& program, const std::vector<std::string>& argv,
              const RunOptions& options = {});

// The binary under test, started as "Fernhollow" with the given arguments.
RunResult runFernhollow(const std::vector<std::string>& args, const RunOptions& options = {});

}  // namespace fernhollow::testing
