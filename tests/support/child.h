// A run of a program that the test drives while it goes: it reads the child's output only
// when it chooses to (so that a child writing to a small pipe is held in place), waits for
// what the child has written, sends it signals, and at the end collects everything and how
// the child ended.
//
// The child starts with an empty signal mask and SIGHUP at its default action, whatever
// the test runner left it, and with the streams, account and working directory that its
// RunOptions ask for (see runner.h). The test keeps its own copies of the child's
// streams until the child has ended: it can then still look at the output's flags and
// read a file back, and a terminal does not report its end before all was read. The end
// is seen on a pidfd, never guessed from the streams.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/runner.h"

namespace fernhollow::testing {

// How long a wait lasts for what is bound to come.
inline constexpr std::chrono::milliseconds kPatience{30000};

class Child {
 public:
  // Starts `program` with exactly `argv`. A failed start fails the test (see runner.h):
  // started() is then false and finish() returns a result with exitStatus -1.
  Child(const std::string& program, const std::vector<std::string>& argv,
        const RunOptions& options = {});
  // Kills and reaps a child that is still running.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void signal(int number) const;
  void hangUp() const;

  // Whether the child writes its first bytes to standard output within `limit`; they
  // are left unread.
  bool waitForOutput(std::chrono::milliseconds limit = kPatience);
  // Takes what standard output holds now, which lets a held child go on for a bit.
  void readAvailableOutput();
  // Whether standard output holds at least `bytes` unread within `limit`, without reading
  // any of it.
  bool waitForUnreadOutput(std::size_t bytes, std::chrono::milliseconds limit = kPatience);
  // Whether standard output comes to hold exactly `unread` bytes, left unread: the child
  // has written that much and is blocked on the next write to a small pipe. It is a
  // condition on the child's own progress, checked every millisecond until the deadline;
  // a child that writes more, or ends, misses it, and `why` says so.
  bool waitForStall(std::size_t unread, std::string& why);

  // Standard output as far as the test has read it.
  const std::string& outputSoFar() const { return out_; }
  // What standard output holds unread, left in place (copied with tee(2)).
  std::string peekUnreadOutput();
  // Closes the test's end of standard output without reading on: the child's writes to a
  // pipe then fail.
  void closeOutput();
  // Whether the child ends within `limit`, its streams left as they are.
  bool waitForEnd(std::chrono::milliseconds limit) { return hasEnded(limit); }

  // Standard error as far as it has been written now.
  const std::string& errorsSoFar();
  // Reads standard error until `done` holds for all of it so far, for up to `limit`.
  bool waitForErrors(const std::function<bool(const std::string&)>& done,
                     std::chrono::milliseconds limit = kPatience);
  // Whether standard error holds at least `bytes` unread within `limit`, without reading
  // any of it: a writer that filled a small pipe stays blocked.
  bool waitForUnreadErrors(std::size_t bytes, std::chrono::milliseconds limit = kPatience);

  // Reads both streams to their end and reaps the child, by the deadline of its options.
  // With outputFirst, standard output is read to its end before standard error is
  // touched.
  RunResult finish(bool outputFirst = false);

 private:
  bool hasEnded(std::chrono::milliseconds wait);
  bool waitForUnread(int fd, std::size_t bytes, std::chrono::milliseconds limit);
  void closeChildEnds();

  std::string program_;
  Output output_ = Output::Pipe;
  std::chrono::milliseconds timeout_{};
  std::chrono::steady_clock::time_point deadline_{};
  pid_t pid_ = -1;
  int pidFd_ = -1;
  int outFd_ = -1;  // the test's end of standard output, -1 when there is nothing to read
  int errFd_ = -1;
  int outCopy_ = -1;            // the child's standard output as the test keeps it
  std::vector<int> childEnds_;  // the test's copies of the child's streams
  std::string out_;
  std::string err_;
};

// The binary under test as a Child, started as "Fernhollow" with the given arguments.
std::unique_ptr<Child> startFernhollow(const std::vector<std::string>& args,
                                       const RunOptions& options = {});

}  // namespace fernhollow::testing
