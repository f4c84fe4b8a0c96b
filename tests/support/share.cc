#include "support/share.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "support/account.h"
#include "support/child.h"
#include "support/runner.h"

namespace fernhollow::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::string errorText() { return std::strerror(errno); }

// The first of `paths` that can be executed; empty when none can.
std::string installed(std::initializer_list<const char*> paths) {
  for (const char* path : paths) {
    if (::access(path, X_OK) == 0) return path;
  }
  return "";
}

// Where libfuse and the tests find the helper that mounts for an ordinary account; empty
// when it is not installed.
std::string fusermountPath() {
  return installed({"/usr/bin/fusermount3", "/bin/fusermount3", "/usr/local/bin/fusermount3"});
}

std::string sudoPath() { return installed({"/usr/bin/sudo", "/bin/sudo", "/usr/local/bin/sudo"}); }

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Whether sudo runs commands as root for this account without asking for a password:
// `sudo -n true`, which never prompts. What sudo itself says on every use (a warning
// about the host name, say) is kept, so that it is not taken for the daemon's words.
struct SudoProbe {
  std::string missing;  // why sudo cannot stand in; empty when it can
  std::string chatter;  // what `sudo -n true` wrote to standard error
};

SudoProbe probeSudo() {
  const std::string sudo = sudoPath();
  if (sudo.empty()) {
    return {"root cannot mount it for this account either: sudo is not installed", ""};
  }
  const RunResult result = run(sudo, {"sudo", "-n", "true"});
  if (result.exitStatus != 0) {
    const std::string said = trimmed(result.err);
    return {"root cannot mount it for this account either: `sudo -n true` fails (" +
                (said.empty() ? "exit status " + std::to_string(result.exitStatus) : said) + ")",
            ""};
  }
  return {"", result.err};
}

// Asked once per test binary: the answer does not change while it runs, and every use
// of sudo is logged.
const SudoProbe& sudoProbe() {
  static const SudoProbe probe = probeSudo();
  return probe;
}

// The processes below `ancestor`, the nearest first, as /proc tells them now.
std::vector<pid_t> descendants(pid_t ancestor) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (process, its parent)
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0') continue;
      const int fd =
          ::open(("/proc/" + std::string(entry->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char buffer[512];
      const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
      ::close(fd);
      if (n <= 0) continue;
      // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
      const std::string_view stat(buffer, static_cast<std::size_t>(n));
      const std::size_t close = stat.rfind(')');
      if (close == std::string_view::npos || close + 4 >= stat.size()) continue;
      const long parent = std::strtol(buffer + close + 4, nullptr, 10);
      parents.emplace_back(static_cast<pid_t>(pid), static_cast<pid_t>(parent));
    }
    ::closedir(proc);
  }
  std::vector<pid_t> found{ancestor};
  for (std::size_t next = 0; next < found.size(); ++next) {
    for (const auto& [pid, parent] : parents) {
      if (parent == found[next]) found.push_back(pid);
    }
  }
  found.erase(found.begin());
  return found;
}

// A field of /proc/self/mountinfo with the kernel's octal escapes (\040 for a blank, and
// so on) turned back into the bytes they stand for.
std::string unescaped(std::string_view field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const auto digit = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
      if (digit(i + 1) && digit(i + 2) && digit(i + 3)) {
        text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                  (field[i + 3] - '0'));
        i += 3;
        continue;
      }
    }
    text += field[i];
  }
  return text;
}

// Whether the mount table that `mounts` (an open /proc/self/mountinfo) shows now has a
// mount at `path`.
bool listedIn(int mounts, const std::string& path) {
  std::string table;
  char buffer[65536];
  ::lseek(mounts, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(mounts, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "read /proc/self/mountinfo: " << errorText();
      return false;
    }
    table.append(buffer, static_cast<std::size_t>(n));
  }
  // Each line: mount id, parent id, major:minor, root, mount point, ...
  for (std::size_t start = 0; start < table.size();) {
    std::size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    const std::string_view line(table.data() + start, end - start);
    std::size_t field = 0, at = 0;
    for (; field < 4 && at != std::string_view::npos; ++field) {
      at = line.find(' ', at);
      if (at != std::string_view::npos) ++at;
    }
    if (at != std::string_view::npos) {
      const std::size_t stop = line.find(' ', at);
      if (unescaped(line.substr(at, stop == std::string_view::npos ? stop : stop - at)) == path) {
        return true;
      }
    }
    start = end + 1;
  }
  return false;
}

bool listed(const std::string& path) {
  const int mounts = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (mounts < 0) {
    ADD_FAILURE() << "open /proc/self/mountinfo: " << errorText();
    return false;
  }
  const bool found = listedIn(mounts, path);
  ::close(mounts);
  return found;
}

// What the daemon said when it ended without mounting, if it says that the machine
// refuses FUSE mounts (rather than that the share itself went wrong); else empty.
std::string refusal(const std::string& said) {
  for (const char* sign :
       {"Operation not permitted", "/dev/fuse", "device not found", "failed to exec fusermount"}) {
    if (said.find(sign) != std::string::npos) {
      std::string text = said;
      while (!text.empty() && text.back() == '\n') text.pop_back();
      return "mounting a FUSE file system is refused here: " + text;
    }
  }
  return "";
}

int remainingMs(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

std::string fuseMissing() {
  struct stat device;
  if (::stat("/dev/fuse", &device) != 0) {
    return "there is no /dev/fuse (" + errorText() +
           "): the kernel lacks FUSE or this machine does not pass the device in";
  }
  if (!S_ISCHR(device.st_mode)) return "/dev/fuse is not a character device";
  // Root opens the device to mount, and a container may refuse even root; fusermount3,
  // which mounts for an ordinary account, opens it with that account's own rights, so
  // that the device's mode decides who may use FUSE (machines without udev leave it to
  // root).
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(device.st_mode & 07777));
    return "/dev/fuse cannot be opened by this account (" + errorText() + "; mode " + mode +
           ", owner uid " + std::to_string(device.st_uid) + ")";
  }
  ::close(fd);
  if (runningAsRoot()) return "";
  // An ordinary account mounts through the set-user-ID helper.
  const std::string helper = fusermountPath();
  if (helper.empty()) {
    return "fusermount3 is not installed (package fuse3), and an ordinary account can "
           "mount FUSE file systems only through it";
  }
  struct stat info;
  if (::stat(helper.c_str(), &info) != 0 || (info.st_mode & S_ISUID) == 0 || info.st_uid != 0) {
    return helper + " is not set-user-ID root, so an ordinary account cannot mount with it";
  }
  return "";
}

ShareMount::ShareMount(const std::string& backing, std::chrono::microseconds delay,
                       const ShareCosts& costs) {
  std::string refused = fuseMissing();
  if (refused.empty()) {
    if (!makeMountPoint()) return;
    start(backing, delay, costs);
    // fusermount3 may refuse although nothing could be seen against it beforehand.
    if (mounted_ || unavailable_.empty() || runningAsRoot()) return;
    refused = unavailable_;
  }
  if (runningAsRoot()) {
    unavailable_ = refused;
    return;
  }
  // An account that may not mount FUSE itself has root mount the share for it, as the
  // HTTP suite has root make its namespaces (tests/http/in_namespaces.sh).
  const SudoProbe& sudo = sudoProbe();
  if (!sudo.missing.empty()) {
    unavailable_ = refused + "; and " + sudo.missing;
    return;
  }
  if (root_.empty() && !makeMountPoint()) return;
  unavailable_.clear();
  throughSudo_ = true;
  start(backing, delay, costs);
  if (!unavailable_.empty()) {
    unavailable_ = refused + "; and through sudo: " + unavailable_;
  }
}

std::string ShareMount::path(const std::string& relative) const {
  return relative.empty() ? root_ : root_ + "/" + relative;
}

bool ShareMount::makeMountPoint() {
  std::string pattern = "/tmp/fernhollow-share-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << pattern << ": " << errorText();
    return false;
  }
  folder_ = pattern;
  // Unprivileged runs must reach the mount point.
  root_ = folder_ + "/share";
  if (::chmod(folder_.c_str(), 0755) != 0 || ::mkdir(root_.c_str(), 0755) != 0) {
    ADD_FAILURE() << "cannot make the mount point " << root_ << ": " << errorText();
    return false;
  }
  return true;
}

void ShareMount::start(const std::string& backing, std::chrono::microseconds delay,
                       const ShareCosts& costs) {
  if (daemonEnd_ >= 0) {
    ::close(daemonEnd_);  // of an earlier daemon, refused
    daemonEnd_ = -1;
  }
  RunOptions options;
  options.output = Output::NullDevice;
  // The daemon lives as long as the share; its end after the unmount is awaited with a
  // limit of its own (awaitDaemon).
  options.timeout = std::chrono::hours(24);
  stats_ = folder_ + "/stats";
  std::vector<std::string> argv{"slow_share",
                                "--delay-us",
                                std::to_string(delay.count()),
                                "--set-up-us",
                                std::to_string(costs.setUp.count()),
                                "--serves",
                                std::to_string(costs.serves),
                                "--stats",
                                stats_,
                                "-f",
                                backing,
                                root_};
  std::string program = FERNHOLLOW_SLOW_SHARE;
  if (throughSudo_) {
    // As root the daemon opens the mount to every account (allow_other), this one
    // included; sudo stays in between, waits for it and ends with it, so that its end
    // is still what the pidfd reports.
    argv[0] = program;
    argv.insert(argv.begin(), {"sudo", "-n"});
    program = sudoPath();
  }
  daemon_ = std::make_unique<Child>(program, argv, options);
  if (!daemon_->started()) {
    daemon_.reset();
    return;
  }
  daemonEnd_ = static_cast<int>(::syscall(SYS_pidfd_open, daemon_->pid(), 0));
  if (daemonEnd_ < 0) {
    ADD_FAILURE() << "pidfd_open of slow_share: " << errorText();
    return;
  }
  mounted_ = waitForMount();
}

// The daemon mounts and then serves; the mount table changing is an event that
// /proc/self/mountinfo reports to poll, so the wait needs no guess of how long a mount
// takes: it ends when the table lists the mount point, when the daemon ends without
// mounting, or after kPatience.
bool ShareMount::waitForMount() {
  const int mounts = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (mounts < 0) {
    ADD_FAILURE() << "open /proc/self/mountinfo: " << errorText();
    return false;
  }
  const Clock::time_point deadline = Clock::now() + kPatience;
  bool found = false;
  while (!(found = listedIn(mounts, root_))) {
    pollfd fds[2] = {{mounts, POLLPRI, 0}, {daemonEnd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, remainingMs(deadline));
    if (ready < 0 && errno != EINTR) {
      ADD_FAILURE() << "poll for the mount of " << root_ << ": " << errorText();
      break;
    }
    if (fds[1].revents != 0) {
      if (listedIn(mounts, root_)) {
        found = true;
        break;
      }
      RunResult ended = daemon_->finish();
      daemon_.reset();
      ended.err = daemonSaid(ended.err);
      unavailable_ = refusal(ended.err);
      if (unavailable_.empty()) {
        ADD_FAILURE() << "slow_share ended without mounting " << root_ << ": " << ended;
      }
      break;
    }
    if (ready == 0 && Clock::now() >= deadline) {
      ADD_FAILURE() << "slow_share did not mount " << root_ << " within " << kPatience.count()
                    << " ms";
      break;
    }
  }
  ::close(mounts);
  if (!found) return false;
  // The mount point is now the share's root, which only the daemon can tell about.
  struct stat share, folder;
  if (::stat(root_.c_str(), &share) != 0 || ::stat(folder_.c_str(), &folder) != 0) {
    ADD_FAILURE() << "stat of the mounted share " << root_ << ": " << errorText();
    return false;
  }
  if (share.st_dev == folder.st_dev) {
    ADD_FAILURE() << root_ << " is listed as mounted but is not another file system";
    return false;
  }
  return true;
}

// A plain unmount ends the daemon's connection at once; a lazy one only once nothing
// refers to the file system any more, which after a run should be at once too, but is
// only the fallback for a share still busy.
void ShareMount::unmount() {
  if (throughSudo_) {
    const std::string umount = installed({"/usr/bin/umount", "/bin/umount"});
    if (umount.empty()) {
      ADD_FAILURE() << "umount is not installed (package mount), so " << root_
                    << ", mounted by root, cannot be unmounted";
      return;
    }
    if (run(sudoPath(), {"sudo", "-n", umount, root_}).exitStatus == 0) return;
    const RunResult result = run(sudoPath(), {"sudo", "-n", umount, "-l", root_});
    if (result.exitStatus != 0) ADD_FAILURE() << "sudo -n umount -l " << root_ << ": " << result;
    return;
  }
  if (runningAsRoot()) {
    if (::umount2(root_.c_str(), 0) == 0) return;
    if (::umount2(root_.c_str(), MNT_DETACH) != 0) {
      ADD_FAILURE() << "umount2 " << root_ << ": " << errorText();
    }
    return;
  }
  // Only the set-user-ID helper may unmount for an ordinary account.
  if (run(fusermountPath(), {"fusermount3", "-u", root_}).exitStatus == 0) return;
  const RunResult result = run(fusermountPath(), {"fusermount3", "-u", "-z", root_});
  if (result.exitStatus != 0) ADD_FAILURE() << "fusermount3 -u -z " << root_ << ": " << result;
}

// Once the share is unmounted the kernel ends the daemon's connection, and the daemon
// ends with it.
void ShareMount::awaitDaemon() {
  pollfd end{daemonEnd_, POLLIN, 0};
  if (daemonEnd_ < 0 || ::poll(&end, 1, static_cast<int>(kPatience.count())) <= 0) {
    // Seen, rarely, on a heavily loaded machine after a lazy unmount. The run under test
    // is over by now and what it left has been looked at; the share only has to go.
    // Killed, the daemon takes its connection with it; one that cannot be killed, or a
    // mount that stays, fails the test.
    std::cerr << "slow_share did not end within " << kPatience.count() << " ms of the unmount of "
              << root_ << "; it is killed\n";
    if (throughSudo_) killThroughSudo();
    daemon_.reset();
    return;
  }
  RunResult result = daemon_->finish();
  daemon_.reset();
  result.err = daemonSaid(result.err);
  if (result.exitStatus != 0 || !result.err.empty()) {
    ADD_FAILURE() << "slow_share over " << root_ << " did not end cleanly: " << result;
  }
}

// Killing sudo would leave the daemon it started running as root; the test's process
// cannot signal that, and sudo does not pass on signals from its own process group, so
// root kills the daemon (and whatever sudo put in between). sudo then ends with it.
void ShareMount::killThroughSudo() {
  const std::vector<pid_t> below = descendants(daemon_->pid());
  if (below.empty()) return;
  std::vector<std::string> argv{"sudo", "-n", "/bin/sh", "-c", "kill -KILL \"$@\"", "sh"};
  for (const pid_t pid : below) argv.push_back(std::to_string(pid));
  const RunResult killed = run(sudoPath(), argv);
  pollfd end{daemonEnd_, POLLIN, 0};
  if (killed.exitStatus != 0 || ::poll(&end, 1, static_cast<int>(kPatience.count())) <= 0) {
    std::string pids;
    for (const pid_t pid : below) pids += " " + std::to_string(pid);
    ADD_FAILURE() << "slow_share over " << root_ << " (processes" << pids
                  << ") could not be killed through sudo: " << killed;
  }
}

// What the daemon wrote to standard error, without what sudo says on every use.
std::string ShareMount::daemonSaid(const std::string& err) const {
  if (!throughSudo_) return err;
  const std::string& chatter = sudoProbe().chatter;
  return !chatter.empty() && err.starts_with(chatter) ? err.substr(chatter.size()) : err;
}

ShareTotals ShareMount::finish() {
  ShareTotals totals;
  // Asked for while mounted, where the daemon is this account's to signal: a daemon
  // slow to end after the unmount still gives its counts.
  if (daemon_ && !throughSudo_ && mounted_) {
    ::kill(daemon_->pid(), SIGUSR1);
    const Clock::time_point deadline = Clock::now() + kPatience;
    // The daemon writes its line on its own thread; the file is looked at until it holds
    // a whole line, with an end.
    for (;;) {
      std::ifstream stats(stats_);
      const std::string text((std::istreambuf_iterator<char>(stats)),
                             std::istreambuf_iterator<char>());
      if (text.find('\n') != std::string::npos || Clock::now() >= deadline) break;
      ::usleep(10000);
    }
  }
  if (!root_.empty() && listed(root_)) unmount();
  if (daemon_) awaitDaemon();
  // Each line counts since the one before; the sessions are those open at the time.
  std::ifstream stats(stats_);
  for (std::string line; std::getline(stats, line);) {
    ShareTotals now;
    if (std::sscanf(line.c_str(), "requests %llu most-in-flight %u sessions %u", &now.requests,
                    &now.mostInFlight, &now.sessions) == 3) {
      totals.read = true;
      totals.requests += now.requests;
      totals.mostInFlight = std::max(totals.mostInFlight, now.mostInFlight);
      totals.sessions = std::max(totals.sessions, now.sessions);
    }
  }
  if (!totals.read)
    ADD_FAILURE() << "slow_share over " << root_ << " reported no counts in " << stats_;
  return totals;
}

ShareMount::~ShareMount() {
  if (!root_.empty() && listed(root_)) unmount();
  if (daemon_) awaitDaemon();
  // A daemon that mounted only after the wait gave up, and was then killed, leaves a
  // dead mount behind, which would stay until someone unmounted it by hand.
  if (!root_.empty() && listed(root_)) unmount();
  if (daemonEnd_ >= 0) ::close(daemonEnd_);
  if (!root_.empty() && ::rmdir(root_.c_str()) != 0 && errno != ENOENT) {
    ADD_FAILURE() << "rmdir " << root_ << ": " << errorText();
  }
  if (!stats_.empty()) ::unlink(stats_.c_str());
  if (!folder_.empty()) ::rmdir(folder_.c_str());
}

}  // namespace fernhollow::testing
