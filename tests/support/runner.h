// Runs a program as a child process, from start to end, and collects what it wrote and how
// it ended; child.h has the child that a test drives while it runs.
//
// Every run goes through one start (see Child): the streams RunOptions asks for, a clean
// signal state, the account switch, the working directory, then exec. A start that fails
// before exec fails the running test with "could not start PROGRAM: STEP: REASON"; a
// child that outlives its deadline is killed and fails the test with "PROGRAM did not end
// within N ms and was killed". Neither throws: the result then has exitStatus -1.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/account.h"

namespace fernhollow::testing {

// A small, fixed environment: the child must not depend on whatever the test runner
// happens to export (locale, TZ, sanitizer settings of the developer's shell).
std::vector<std::string> minimalEnvironment();

// A pipe of one page: a run that writes to it and is not read stalls as soon as the page
// is full, with every line before written and nothing after it done, for as long as the
// test likes (see stallingLine in log_lines.h).
inline constexpr std::size_t kSmallPipeSize = 4096;
inline constexpr std::size_t kStallPipeSize = kSmallPipeSize;

// Where the child's standard output goes.
enum class Output {
  Pipe,        // a pipe the test reads while the child runs
  Terminal,    // a pseudo-terminal in raw mode, so the bytes arrive as written
  File,        // a regular file, read back after the run
  NullDevice,  // /dev/null: nothing to read back
  FullDevice,  // /dev/full: every write fails with ENOSPC
  ClosedPipe,  // a pipe whose read end is closed before the child starts
  Closed,      // no descriptor 1 at all
};

struct Stall {
  // The bytes of the lines before the one the run stalls at.
  std::size_t unread = 0;
  // What the test does to the tree meanwhile.
  std::function<void()> whileStalled;
};

struct RunOptions {
  std::string workingDirectory = {};  // empty: the test's own
  std::vector<std::string> environment = minimalEnvironment();
  // As root: drop to uid/gid 65534 and no supplementary groups before exec. As any other
  // account: run as that account.
  bool unprivileged = false;
  // From the start; a child still running then is killed and the test failed.
  std::chrono::milliseconds timeout{60000};
  Output output = Output::Pipe;
  // Standard input: a file holding these bytes; without them, /dev/null.
  std::optional<std::string> input = std::nullopt;
  // Standard input and error on a second pseudo-terminal in raw mode (no `input` then).
  bool otherStreamsOnTerminal = false;
  // With otherStreamsOnTerminal, that terminal's output stopped from the start (as Ctrl-S
  // stops it, and nothing starts it again): every write to it blocks.
  bool suspendedTerminal = false;
  // Standard error on the output's own terminal (Output::Terminal), as in an interactive
  // shell: what the child writes to either stream reaches `out`, in the order written.
  bool errorOnOutputTerminal = false;
  // O_NONBLOCK set on the output before the child starts.
  bool nonBlocking = false;
  // JOURNAL_STREAM set to the device and inode of the child's standard output ("DEV:INO"
  // in decimal), as systemd sets it for a service whose output is the journal.
  bool journalStream = false;
  // A folder the child sees as /run, in a mount namespace of its own: for a test's own
  // stand-in for a socket the system keeps there. As root only the mount namespace is
  // new (`unprivileged` then switches the account after mounting); any other account gets
  // a user namespace too that maps the account to itself, so that the program still runs
  // as that account, without privileges. privateRunRefusal() tells whether the system
  // allows it.
  std::string runFolder = {};
  // SIGPIPE ignored in the child, which survives exec; otherwise at its default action.
  bool ignoreSigpipe = false;
  // SIGINT and SIGTERM ignored in the child, as a script's trap '' INT TERM leaves them;
  // otherwise at their default action.
  bool ignoreStopSignals = false;
  // Output::Pipe or standard error (a pipe) of kSmallPipeSize bytes, so that the child
  // blocks on a stream that the test leaves unread (see Child).
  bool smallOutputPipe = false;
  bool smallErrorPipe = false;
  // With a stall, the output pipe is small; once it holds exactly `unread` bytes,
  // `whileStalled` runs, and only then is the output read. A run that ends or writes more
  // before fails the test.
  std::optional<Stall> stall = std::nullopt;
};

struct RunResult {
  std::string out;  // what reached the pipe, terminal or file; empty for the others
  std::string err;
  int exitStatus = -1;  // -1 when the child did not exit normally
  int signal = 0;       // the signal that ended the child, 0 when it exited
  // Whether the output's open file description was non-blocking after the run.
  bool nonBlockingAfter = false;
  // The largest resident set size the child reached, in KiB, as the kernel counts it for
  // a process that ended (ru_maxrss, what GNU time's %M shows): the program's own peak,
  // or the test's image copied by fork before exec if that was larger. 0 if not reaped.
  long peakResidentKiB = 0;
};

std::ostream& operator<<(std::ostream& os, const RunResult& result);

// Why a child could not have a folder of its own as /run (RunOptions::runFolder): the
// call that the system refused and its reason; nothing when it can.
std::optional<std::string> privateRunRefusal();

// Executes `program` with exactly `argv` (argv[0] included, so it may differ from the
// program's path) as `options` say, and waits for its end.
RunResult run(const std::string& program, const std::vector<std::string>& argv,
              const RunOptions& options = {});

// The binary under test, started as "Fernhollow" with the given arguments.
RunResult runFernhollow(const std::vector<std::string>& args, const RunOptions& options = {});

// What runFernhollow and startFernhollow execute: the binary, or for an unprivileged run as
// root a copy that user 65534 can reach (empty, with the test failed, if none could be
// made).
std::string fernhollowFor(const RunOptions& options);
// "Fernhollow" and the arguments.
std::vector<std::string> fernhollowArgv(const std::vector<std::string>& args);

}  // namespace fernhollow::testing
