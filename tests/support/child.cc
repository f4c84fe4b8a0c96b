/*
 * Starts a program in a forked process with chosen streams, signal dispositions, account and /run
 * folder, then lets a test hold, signal, peek at and reap it. What the child needs is laid out
 * before fork; a close-on-exec pipe tells the constructor whether exec was reached, and only then
 * is pid_ set, which the waiting methods depend on. A pidfd reports the process's end without
 * reaping it, so pid_ stays valid until finish() or the destructor waits for it. Output that was
 * read gathers in out_ and err_, which finish() moves into the result.
 */
#include "support/child.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "gtest/gtest.h"
#include "support/descriptors.h"
#include "support/emulator.h"
#include "support/streams.h"

namespace fernhollow::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What the child reports through the start pipe when it could not get as far as exec.
struct StartFailure {
  int step;
  // The errno of the failed call, as it was in the child; the parent turns it into text.
  int error;
};

// Numbered from 1 because enterPrivateRun returns 0 for success.
enum StartStep {
  kSignals = 1,
  kDup,
  kUnshare,
  kMapUsers,
  kPrivateMounts,
  kMountRun,
  kGroups,
  kGid,
  kUid,
  kChdir,
  kExec
};

const char* stepName(int step) {
  switch (step) {
    case kSignals:
      return "sigprocmask";
    case kDup:
      return "dup2";
    case kUnshare:
      return "unshare";
    case kMapUsers:
      return "writing the user namespace's maps";
    case kPrivateMounts:
      return "making the mounts private";
    case kMountRun:
      return "mounting the folder on /run";
    case kGroups:
      return "setgroups";
    case kGid:
      return "setresgid";
    case kUid:
      return "setresuid";
    case kChdir:
      return "chdir";
    case kExec:
      return "execve";
  }
  return "?";
}

// The pointers reach into the strings themselves, so texts must neither change nor go away while
// the result is in use. The closing null is what execve needs to find the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Tells the parent which step failed and why, then ends the child.
[[noreturn]] void failStart(int reportFd, int step) {
  // errno is taken before the write, which could change it.
  const StartFailure failure{step, errno};
  [[maybe_unused]] auto ignored = ::write(reportFd, &failure, sizeof failure);
  _exit(127);
}

// The user and group maps of a user namespace that maps the account to itself, made
// before fork: between fork and exec nothing may allocate.
struct OwnMaps {
  std::string users;
  std::string groups;
};

// For user 1000 the users line is "1000 1000 1\n": inside id, outside id, length of the range. The
// ids must be read before unshare, since in a new user namespace without a map getuid no longer
// returns the real one.
OwnMaps ownMaps() {
  return {std::to_string(::getuid()) + " " + std::to_string(::getuid()) + " 1\n",
          std::to_string(::getgid()) + " " + std::to_string(::getgid()) + " 1\n"};
}

bool writeProcFile(const char* path, const char* text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::size_t size = std::strlen(text);
  // The kernel takes an id map in a single write, so a short count is a failure and is not
  // continued.
  const bool written = ::write(fd, text, size) == static_cast<ssize_t>(size);
  ::close(fd);
  return written;
}

// Gives the calling process `folder` as /run, in namespaces of its own (see
// RunOptions::runFolder); 0, or the step that failed with errno set. Async-signal-safe.
int enterPrivateRun(const char* folder, bool asRoot, const OwnMaps& maps) {
  // Root may make a mount namespace directly; another account gets the right to mount only inside
  // a user namespace of its own, so both are made in one call.
  if (::unshare(asRoot ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) return kUnshare;
  // The order matters: without privilege the kernel refuses gid_map until setgroups has been
  // denied.
  if (!asRoot && (!writeProcFile("/proc/self/setgroups", "deny") ||
                  !writeProcFile("/proc/self/uid_map", maps.users.c_str()) ||
                  !writeProcFile("/proc/self/gid_map", maps.groups.c_str()))) {
    return kMapUsers;
  }
  // Nothing mounted here may reach the test's own namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kPrivateMounts;
  if (::mount(folder, "/run", nullptr, MS_BIND, nullptr) != 0) return kMountRun;
  return 0;
}

// All that startChild reads, gathered before fork. The pointers are borrowed from the
// constructor's locals and its options, which must stay in place until the child has called exec
// or exited.
struct Start {
  const char* program;
  char** argv;
  char** envp;
  const char* directory;
  bool switchUser;
  bool ignoreSigpipe;
  bool ignoreStopSignals;
  const char* runFolder;  // empty: /run as it is
  bool asRoot;
  const OwnMaps* maps;
  int in, out, err;  // out -1: descriptor 1 closed
  int reportFd;
};

// Runs between fork and exec, so only async-signal-safe calls are made here.
[[noreturn]] void startChild(const Start& s) {
  // The signal mask and ignored signals survive exec, so without these resets the program would
  // inherit whatever the test process had blocked or ignored.
  sigset_t none;
  sigemptyset(&none);
  if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) failStart(s.reportFd, kSignals);
  ::signal(SIGHUP, SIG_DFL);
  ::signal(SIGPIPE, s.ignoreSigpipe ? SIG_IGN : SIG_DFL);
  ::signal(SIGINT, s.ignoreStopSignals ? SIG_IGN : SIG_DFL);
  ::signal(SIGTERM, s.ignoreStopSignals ? SIG_IGN : SIG_DFL);
  if (::dup2(s.in, 0) < 0 || ::dup2(s.err, 2) < 0) failStart(s.reportFd, kDup);
  // With out at -1 descriptor 1 is closed instead; EBADF means that it was closed already, which
  // is the wanted state.
  if (s.out >= 0 ? ::dup2(s.out, 1) < 0 : ::close(1) != 0 && errno != EBADF) {
    failStart(s.reportFd, kDup);
  }
  // This comes before the switch of user because a root run needs its privilege to mount, and
  // before chdir so that a working directory under /run is found in the bound folder.
  if (s.runFolder[0] != '\0') {
    if (const int step = enterPrivateRun(s.runFolder, s.asRoot, *s.maps); step != 0) {
      failStart(s.reportFd, step);
    }
  }
  // Groups go first and the user last: once the user id is given up, the process may no longer
  // change its groups. All three ids are set, so none is left to switch back to.
  if (s.switchUser) {
    if (::setgroups(0, nullptr) != 0) failStart(s.reportFd, kGroups);
    if (::setresgid(kNobody, kNobody, kNobody) != 0) failStart(s.reportFd, kGid);
    if (::setresuid(kNobody, kNobody, kNobody) != 0) failStart(s.reportFd, kUid);
  }
  // Done as the final account, so that account's permissions decide whether the directory can be
  // entered.
  if (s.directory[0] != '\0' && ::chdir(s.directory) != 0) failStart(s.reportFd, kChdir);
  ::execve(s.program, s.argv, s.envp);
  // Reached only when execve failed, as a successful one does not return.
  failStart(s.reportFd, kExec);
}

// Never negative, since poll takes a negative timeout as waiting without limit.
int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Appends what the descriptor holds now; false at its end (end of file, or EIO from a
// terminal whose other side is closed).
bool readAvailable(int fd, std::string& sink) {
  // The descriptor has to be non-blocking: the loop reads until nothing is left, and on a blocking
  // one the last read would wait for more.
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      sink.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN means empty but still open, so true; a read of 0 or any other error counts as the
    // end.
    return n < 0 && errno == EAGAIN;
  }
}

// Counts without taking anything; -1 if the descriptor cannot be asked.
int unreadBytes(int fd) {
  int held = 0;
  return ::ioctl(fd, FIONREAD, &held) == 0 ? held : -1;
}

}  // namespace

// Tries enterPrivateRun in a throwaway child, so the caller's own namespaces stay as they are.
// Returns nothing when it works, otherwise the failed step and its error, or why the trial itself
// could not be set up.
std::optional<std::string> privateRunRefusal() {
  char folder[] = "/tmp/fernhollow-run-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return std::string("mkdtemp: ") + std::strerror(errno);
  const OwnMaps maps = ownMaps();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    ::rmdir(folder);
    return std::string("pipe2: ") + std::strerror(errno);
  }
  const bool asRoot = runningAsRoot();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int step = enterPrivateRun(folder, asRoot, maps);
    if (step != 0) failStart(report[1], step);
    _exit(0);
  }
  ::close(report[1]);
  std::optional<std::string> refusal;
  if (pid < 0) {
    refusal = std::string("fork: ") + std::strerror(errno);
  } else {
    // A child that succeeds exits without writing, so the read returns 0. That depends on the
    // parent having closed its own write end first; otherwise the pipe would never reach its end.
    StartFailure failure{};
    ssize_t reported;
    do {
      reported = ::read(report[0], &failure, sizeof failure);
    } while (reported < 0 && errno == EINTR);
    ::waitpid(pid, nullptr, 0);
    if (reported == static_cast<ssize_t>(sizeof failure)) {
      refusal = std::string(stepName(failure.step)) + ": " + std::strerror(failure.error);
    }
  }
  ::close(report[0]);
  ::rmdir(folder);
  return refusal;
}

// Failures are recorded as test failures, not thrown, and leave pid_ unset. The object is still
// complete then, so the destructor closes whatever streams had been stored.
Child::Child(const std::string& program, const std::vector<std::string>& argv,
             const RunOptions& options)
    : program_(program),
      output_(options.output),
      timeout_(options.timeout),
      deadline_(Clock::now() + options.timeout) {
  if (program.empty()) {
    ADD_FAILURE() << "could not start: no program given";
    return;
  }
  std::optional<ChildStreams> streams = openChildStreams(options);
  if (!streams) return;
  outFd_ = streams->outRead;
  errFd_ = streams->errRead;
  outCopy_ = streams->out;
  // The parent keeps the child's ends open while the run lasts, so the end of the run is learned
  // from the pidfd and not from the streams closing.
  childEnds_ = streams->childEnds;

  // A program built for an emulated machine starts through its emulator (emulator.h).
  Exec exec = execFor(program, argv);
  std::vector<std::string>& argvCopy = exec.argv;
  std::vector<std::string> envCopy = options.environment;
  if (options.journalStream) {
    struct stat st {};
    if (streams->out < 0 || ::fstat(streams->out, &st) != 0) {
      ADD_FAILURE() << "could not start " << program_ << ": no standard output to name";
      return;
    }
    // Device and inode of the child's own output, as in "JOURNAL_STREAM=9:4242". It is added
    // before the pointers are taken, because growing the vector may move its strings.
    envCopy.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" +
                      std::to_string(st.st_ino));
  }
  const OwnMaps maps = ownMaps();
  std::vector<char*> argvPointers = pointers(argvCopy);
  std::vector<char*> envPointers = pointers(envCopy);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "could not start " << program_ << ": pipe2: " << std::strerror(errno);
    return;
  }
  const Start start{exec.program.c_str(),
                    argvPointers.data(),
                    envPointers.data(),
                    options.workingDirectory.c_str(),
                    options.unprivileged && runningAsRoot(),
                    options.ignoreSigpipe,
                    options.ignoreStopSignals,
                    options.runFolder.c_str(),
                    runningAsRoot(),
                    &maps,
                    streams->in,
                    streams->out,
                    streams->err,
                    report[1]};
  const pid_t pid = ::fork();
  if (pid == 0) startChild(start);
  // Saved at once, as the close that follows may overwrite errno.
  const int forkError = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    ADD_FAILURE() << "could not start " << program_ << ": fork: " << std::strerror(forkError);
    return;
  }
  // The start pipe closes on a successful exec (close-on-exec) or carries the failure.
  StartFailure failure{};
  ssize_t reported;
  do {
    reported = ::read(report[0], &failure, sizeof failure);
  } while (reported < 0 && errno == EINTR);
  ::close(report[0]);
  if (reported == static_cast<ssize_t>(sizeof failure)) {
    ::waitpid(pid, nullptr, 0);
    ADD_FAILURE() << "could not start " << program_ << ": " << stepName(failure.step) << ": "
                  << std::strerror(failure.error);
    return;
  }
  // The child has not been waited for, so its pid cannot have passed to another process yet.
  pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidFd_ < 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ADD_FAILURE() << "could not start " << program_ << ": pidfd_open: " << std::strerror(errno);
    return;
  }
  pid_ = pid;
}

// A child that finish() has not reaped is killed and waited for here, so none outlives its test or
// stays a zombie.
Child::~Child() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  closeChildEnds();
  for (const int fd : {outFd_, errFd_, pidFd_}) {
    if (fd >= 0) ::close(fd);
  }
}

void Child::closeChildEnds() {
  for (const int fd : childEnds_) ::close(fd);
  childEnds_.clear();
  // outCopy_ is one of the descriptors just closed and must not be used again.
  outCopy_ = -1;
}

void Child::signal(int number) const {
  // The check matters after finish() has set pid_ to -1: kill with -1 would signal every process
  // the account may reach.
  if (pid_ > 0) ::kill(pid_, number);
}

void Child::hangUp() const { signal(SIGHUP); }

// The pidfd turns readable when the process ends and stays so, so this can be asked repeatedly. A
// wait of zero only looks.
bool Child::hasEnded(milliseconds wait) {
  pollfd fd{pidFd_, POLLIN, 0};
  return pidFd_ >= 0 && ::poll(&fd, 1, static_cast<int>(wait.count())) > 0;
}

bool Child::waitForOutput(milliseconds limit) {
  if (outFd_ < 0 || !started()) return false;
  const Clock::time_point deadline = Clock::now() + limit;
  while (true) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {pidFd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, remainingMs(deadline));
    // Output is checked before the end, so what an ended child left unread still counts.
    if ((fds[0].revents & POLLIN) != 0) return true;
    if (ready < 0 && errno != EINTR) return false;
    if (fds[1].revents != 0 || Clock::now() >= deadline) return false;
  }
}

std::string Child::peekUnreadOutput() {
  std::string text;
  int copy[2];
  if (outFd_ < 0 || ::pipe2(copy, O_CLOEXEC | O_NONBLOCK) != 0) {
    ADD_FAILURE() << "no output to peek at, or no pipe for its copy";
    return text;
  }
  // tee copies no more than the second pipe has room for, so the copy is made large, 1048576 bytes
  // if the system grants it.
  constexpr int kCopySize = 1 << 20;
  (void)::fcntl(copy[1], F_SETPIPE_SZ, kCopySize);
  // tee duplicates the pipe's content without consuming it, so the child gains no room to write
  // and stays held. EAGAIN means the pipe was empty.
  const ssize_t copied = ::tee(outFd_, copy[1], kCopySize, SPLICE_F_NONBLOCK);
  ::close(copy[1]);
  if (copied < 0 && errno != EAGAIN) ADD_FAILURE() << "tee: " << std::strerror(errno);
  char buffer[65536];
  for (ssize_t n; (n = ::read(copy[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(copy[0]);
  return text;
}

// Closes the only reading side held here, so a child that writes to the pipe afterwards gets
// SIGPIPE, or EPIPE if it ignores that signal.
void Child::closeOutput() {
  if (outFd_ >= 0) ::close(outFd_);
  outFd_ = -1;
}

void Child::readAvailableOutput() {
  if (outFd_ >= 0) readAvailable(outFd_, out_);
}

// Waits until exactly `unread` bytes lie in the pipe, without reading, as that would let the child
// go on. With 4096 expected, 4000 keeps waiting, 4096 succeeds and 5000 fails at once. On false,
// `why` says what happened.
bool Child::waitForStall(std::size_t unread, std::string& why) {
  if (outFd_ < 0 || !started()) {
    why = "there is no output to stall on";
    return false;
  }
  while (Clock::now() < deadline_) {
    const int held = unreadBytes(outFd_);
    if (held < 0) {
      why = std::string("FIONREAD: ") + std::strerror(errno);
      return false;
    }
    if (static_cast<std::size_t>(held) == unread) return true;
    if (static_cast<std::size_t>(held) > unread) {
      why = "the output pipe holds " + std::to_string(held) + " bytes, more than the " +
            std::to_string(unread) + " expected at the stall";
      return false;
    }
    if (hasEnded(milliseconds(1))) {
      why = "the run ended with " + std::to_string(held) + " bytes written, not " +
            std::to_string(unread);
      return false;
    }
  }
  why = "the run did not stall in time";
  return false;
}

const std::string& Child::errorsSoFar() {
  if (errFd_ >= 0) readAvailable(errFd_, err_);
  return err_;
}

bool Child::waitForErrors(const std::function<bool(const std::string&)>& done, milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (true) {
    // Asked before the deadline is looked at, so `done` is called at least once even with a limit
    // of zero. It sees all errors read so far, not just the new ones.
    if (done(errorsSoFar())) return true;
    if (Clock::now() >= deadline || errFd_ < 0) return false;
    pollfd fd{errFd_, POLLIN, 0};
    ::poll(&fd, 1, remainingMs(deadline));
  }
}

bool Child::waitForUnreadErrors(std::size_t bytes, milliseconds limit) {
  return waitForUnread(errFd_, bytes, limit);
}

bool Child::waitForUnreadOutput(std::size_t bytes, milliseconds limit) {
  return waitForUnread(outFd_, bytes, limit);
}

// Checked every millisecond: the condition is on the child's own progress.
bool Child::waitForUnread(int fd, std::size_t bytes, milliseconds limit) {
  const auto enough = [fd, bytes] {
    const int unread = unreadBytes(fd);
    return unread >= 0 && static_cast<std::size_t>(unread) >= bytes;
  };
  const Clock::time_point deadline = Clock::now() + limit;
  while (fd >= 0 && started() && Clock::now() < deadline) {
    if (enough()) return true;
    // Once the child has ended, nothing more comes.
    if (hasEnded(milliseconds(1))) return enough();
  }
  return false;
}

// Reaps the child, so it gives a full result only once; a later call returns an empty one, as does
// a child that never started.
RunResult Child::finish(bool outputFirst) {
  RunResult result;
  if (!started()) return result;
  // Only the output is drained in this loop; the errors stay in their pipe while the child runs.
  if (outputFirst && outFd_ >= 0) {
    while (Clock::now() < deadline_) {
      readAvailable(outFd_, out_);
      pollfd fds[2] = {{outFd_, POLLIN, 0}, {pidFd_, POLLIN, 0}};
      ::poll(fds, 2, remainingMs(deadline_));
      if (fds[1].revents != 0) break;
    }
  }
  bool ended = false;
  while (!ended && Clock::now() < deadline_) {
    pollfd fds[3] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}, {pidFd_, POLLIN, 0}};
    ::poll(fds, 3, remainingMs(deadline_));
    readAvailableOutput();
    errorsSoFar();
    // Taken from the poll made before the reads, so the last output may still be unread here; the
    // drain below collects it.
    ended = fds[2].revents != 0;
  }
  if (!ended) {
    // What was read up to the timeout is kept in the result, to help explain the failure.
    result.out = out_;
    result.err = err_;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    ADD_FAILURE() << program_ << " did not end within " << timeout_.count() << " ms and was killed";
    return result;
  }
  // O_NONBLOCK belongs to the open file that the copy shares with the child, so a change the child
  // made shows here. This and the file's contents must be taken before closeChildEnds drops
  // outCopy_.
  result.nonBlockingAfter = outCopy_ >= 0 && (::fcntl(outCopy_, F_GETFL) & O_NONBLOCK) != 0;
  if (output_ == Output::File) out_ = contentsOf(outCopy_);
  // Now that nothing else can write to the streams, they reach their end once read; only
  // a process the child left behind holding them could keep them open, for a second.
  closeChildEnds();
  // The later of the two: with 200 ms left until the deadline the streams get 1000 ms, with 5 s
  // left they get the 5 s.
  const Clock::time_point drained = std::max(deadline_, Clock::now() + milliseconds(1000));
  bool outOpen = outFd_ >= 0;
  bool errOpen = errFd_ >= 0;
  while ((outOpen || errOpen) && Clock::now() < drained) {
    // poll skips a descriptor of -1; a finished stream left in would report its hang-up at once
    // and keep the loop spinning.
    pollfd fds[2] = {{outOpen ? outFd_ : -1, POLLIN, 0}, {errOpen ? errFd_ : -1, POLLIN, 0}};
    ::poll(fds, 2, remainingMs(drained));
    if (outOpen) outOpen = readAvailable(outFd_, out_);
    if (errOpen) errOpen = readAvailable(errFd_, err_);
  }
  if (outOpen || errOpen) {
    ADD_FAILURE() << "the streams of " << program_ << " did not reach their end";
  }
  int status = 0;
  // wait4 reaps like waitpid but also yields the resource usage, whose ru_maxrss Linux gives in
  // KiB.
  rusage usage{};
  ::wait4(pid_, &status, 0, &usage);
  pid_ = -1;
  result.peakResidentKiB = usage.ru_maxrss;
  // Moved, not copied: an output can be hundreds of MiB.
  result.out = std::move(out_);
  result.err = std::move(err_);
  // Just one of the two applies; the other field keeps its default.
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::unique_ptr<Child> startFernhollow(const std::vector<std::string>& args,
                                       const RunOptions& options) {
  return std::make_unique<Child>(fernhollowFor(options), fernhollowArgv(args), options);
}

}  // namespace fernhollow::testing
