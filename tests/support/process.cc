#include "support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "gtest/gtest.h"

namespace fernhollow::testing {
namespace {

using Clock = std::chrono::steady_clock;

// What the child reports through the exec pipe when it could not get as far as exec.
struct ChildFailure {
  int step;
  int error;
};

enum ChildStep { kStdin = 1, kDup, kGroups, kGid, kUid, kChdir, kExec };

const char* stepName(int step) {
  switch (step) {
    case kStdin:
      return "open /dev/null";
    case kDup:
      return "dup2";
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

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Tells the parent which step failed and why, then ends the child.
[[noreturn]] void failChild(int reportFd, int step) {
  const ChildFailure failure{step, errno};
  [[maybe_unused]] auto ignored = ::write(reportFd, &failure, sizeof failure);
  _exit(127);
}

// Runs between fork and exec, so only async-signal-safe calls are allowed here.
[[noreturn]] void child(const char* program, char** argv, char** envp, const char* directory,
                        bool switchUser, int outFd, int errFd, int reportFd) {
  const int in = ::open("/dev/null", O_RDONLY);
  if (in < 0) failChild(reportFd, kStdin);
  if (::dup2(in, 0) < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) {
    failChild(reportFd, kDup);
  }
  if (switchUser) {
    if (::setgroups(0, nullptr) != 0) failChild(reportFd, kGroups);
    if (::setresgid(kNobody, kNobody, kNobody) != 0) failChild(reportFd, kGid);
    if (::setresuid(kNobody, kNobody, kNobody) != 0) failChild(reportFd, kUid);
  }
  if (directory[0] != '\0' && ::chdir(directory) != 0) failChild(reportFd, kChdir);
  ::signal(SIGPIPE, SIG_DFL);
  ::execve(program, argv, envp);
  failChild(reportFd, kExec);
}

// Reads both pipes until both are closed or the deadline passes; returns false on timeout.
bool drain(int outFd, int errFd, std::string& out, std::string& err, Clock::time_point deadline) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    const int ready = ::poll(fds, 2, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
        continue;
      }
      fds[i].fd = -1;  // end of stream (or a read error: nothing more will come)
      --open;
    }
  }
  return true;
}

// Waits until the output pipe holds exactly `unread` bytes: the child has written the
// lines before its stall and cannot write the next. It is a condition on the child's own
// progress, checked every millisecond; a child that writes more, or ends, misses it.
bool awaitStall(int outFd, std::size_t unread, Clock::time_point deadline, std::string& why) {
  while (Clock::now() < deadline) {
    int held = 0;
    if (::ioctl(outFd, FIONREAD, &held) != 0) {
      why = std::string("FIONREAD: ") + std::strerror(errno);
      return false;
    }
    if (static_cast<std::size_t>(held) == unread) return true;
    if (static_cast<std::size_t>(held) > unread) {
      why = "the output pipe holds " + std::to_string(held) + " bytes, more than the " +
            std::to_string(unread) + " expected at the stall";
      return false;
    }
    pollfd fd{outFd, 0, 0};
    if (::poll(&fd, 1, 1) > 0 && (fd.revents & POLLHUP) != 0) {
      why = "the run ended with " + std::to_string(held) + " bytes written, not " +
            std::to_string(unread);
      return false;
    }
  }
  why = "the run did not stall in time";
  return false;
}

// Polls for the child's end without blocking past the deadline; returns false on timeout.
bool reap(pid_t pid, int& status, Clock::time_point deadline) {
  while (true) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return false;
    if (Clock::now() >= deadline) return false;
    ::poll(nullptr, 0, 5);
  }
}

}  // namespace

bool runningAsRoot() { return ::geteuid() == 0; }

std::vector<std::string> minimalEnvironment() {
  return {"PATH=/usr/local/bin:/usr/bin:/bin", "TZ=UTC"};
}

std::ostream& operator<<(std::ostream& os, const RunResult& result) {
  os << "exit status " << result.exitStatus;
  if (result.signal != 0) os << ", signal " << result.signal;
  return os << "\n--- stdout ---\n" << result.out << "--- stderr ---\n" << result.err << "---";
}

RunResult run(const std::string& program, const std::vector<std::string>& argv,
              const RunOptions& options) {
  RunResult result;
  std::vector<std::string> argvCopy = argv;
  std::vector<std::string> envCopy = options.environment;
  std::vector<char*> argvPointers = pointers(argvCopy);
  std::vector<char*> envPointers = pointers(envCopy);

  int outPipe[2], errPipe[2], reportPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 ||
      ::pipe2(reportPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return result;
  }
  if (options.stall && ::fcntl(outPipe[1], F_SETPIPE_SZ, static_cast<int>(kStallPipeSize)) !=
                           static_cast<int>(kStallPipeSize)) {
    ADD_FAILURE() << "could not make the output pipe " << kStallPipeSize << " bytes";
  }
  const Clock::time_point deadline = Clock::now() + options.timeout;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    child(program.c_str(), argvPointers.data(), envPointers.data(),
          options.workingDirectory.c_str(), options.unprivileged && runningAsRoot(), outPipe[1],
          errPipe[1], reportPipe[1]);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ::close(reportPipe[1]);

  // The report pipe closes on a successful exec (close-on-exec) or carries the failure.
  ChildFailure failure{};
  ssize_t reported;
  do {
    reported = ::read(reportPipe[0], &failure, sizeof failure);
  } while (reported < 0 && errno == EINTR);
  ::close(reportPipe[0]);

  if (options.stall && reported == 0) {
    std::string why;
    if (awaitStall(outPipe[0], options.stall->unread, deadline, why)) {
      options.stall->whileStalled();
    } else {
      ADD_FAILURE() << "no stall at " << options.stall->unread << " bytes: " << why;
    }
  }
  const bool drained = drain(outPipe[0], errPipe[0], result.out, result.err, deadline);
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  int status = 0;
  if (!drained || !reap(pid, status, deadline)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << program << " did not end within " << options.timeout.count()
                  << " ms and was killed";
    return result;
  }
  if (reported == static_cast<ssize_t>(sizeof failure)) {
    ADD_FAILURE() << "could not start " << program << ": " << stepName(failure.step) << ": "
                  << std::strerror(failure.error);
    return result;
  }
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

namespace {

// The build tree may sit below a folder that the unprivileged user cannot search (a
// checkout under /root, say), so unprivileged runs execute a copy in a world-readable
// temporary folder, made once per test process and removed with it.
class NobodyCopy {
 public:
  NobodyCopy() {
    char pattern[] = "/tmp/fernhollow-bin-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    std::filesystem::permissions(folder_, std::filesystem::perms(0755));
    const std::string path = folder_ + "/Fernhollow";
    std::error_code ec;
    std::filesystem::copy_file(FERNHOLLOW_BINARY, path, ec);
    if (ec) return;
    std::filesystem::permissions(path, std::filesystem::perms(0755), ec);
    if (!ec) path_ = path;
  }
  ~NobodyCopy() {
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
};

const std::string& binaryForNobody() {
  static NobodyCopy copy;
  return copy.path();
}

}  // namespace

RunResult runFernhollow(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv{"Fernhollow"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (options.unprivileged && runningAsRoot()) {
    const std::string& copy = binaryForNobody();
    if (copy.empty()) {
      ADD_FAILURE() << "could not copy " << FERNHOLLOW_BINARY << " for the unprivileged user";
      return {};
    }
    return run(copy, argv, options);
  }
  return run(FERNHOLLOW_BINARY, argv, options);
}

}  // namespace fernhollow::testing
