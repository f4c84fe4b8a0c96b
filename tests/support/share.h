// A stand-in network share for one test: slow_share (tests/share/slow_share.c) mirrors a
// backing folder at a fresh mount point and answers every request after a fixed delay,
// many requests at once, with the kernel's caches off, so that a run through it meets a
// slow file system where every examination is a round trip.
//
// The mount is in place when the constructor returns, or it is not and the object says
// why. A machine that cannot mount FUSE file systems at all (no /dev/fuse, mounting not
// permitted, no fusermount3 for an ordinary account) is told apart from a share that
// fails on a machine that can: the first is unavailable(), for the test to skip with
// that reason; the second fails the running test. The destructor unmounts and reaps the
// daemon, and fails the test if either does not happen.
//
// As root the mount is open to every account, so that runs dropped to the unprivileged
// user (RunOptions::unprivileged) can use it; as an ordinary account it is that
// account's, as its runs are. An ordinary account that may not mount FUSE itself (a
// /dev/fuse that only root may open, a fusermount3 that is refused) has root mount it
// through `sudo -n` when sudo asks it for no password; the mount is then open to every
// account, as root's is, and unmounted through sudo too. Only when that fails as well is
// the share unavailable, and the reason names both. Either way the kernel checks each
// caller against the modes and owners of the backing.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace fernhollow::testing {

class Child;

// Why FUSE file systems cannot be mounted here, as far as can be told without mounting
// one; empty when nothing stands in the way.
std::string fuseMissing();

// What concurrency costs on the share (slow_share's --set-up-us and --serves): a
// session set up, one after the other, for each request in flight beyond those open;
// a server that answers at most `serves` at once (0: no bound).
struct ShareCosts {
  std::chrono::microseconds setUp{0};
  unsigned serves = 0;
};

// What the share answered from its mount to its unmount.
struct ShareTotals {
  unsigned long long requests = 0;
  unsigned mostInFlight = 0;
  unsigned sessions = 0;  // set up (with a set-up cost)
  bool read = false;      // the daemon reported them
};

class ShareMount {
 public:
  // Mounts the share over `backing` (which stays in place and is what the share shows)
  // with every request answered after `delay`, and what concurrency costs.
  ShareMount(const std::string& backing, std::chrono::microseconds delay,
             const ShareCosts& costs = {});
  ~ShareMount();
  ShareMount(const ShareMount&) = delete;
  ShareMount& operator=(const ShareMount&) = delete;

  bool mounted() const { return mounted_; }
  // Why this machine cannot mount the share; empty when it could (or when mounting
  // failed for another reason, which has failed the test).
  const std::string& unavailable() const { return unavailable_; }
  // The mount point, an absolute path without a trailing "/"; the backing's root as the
  // share shows it.
  const std::string& root() const { return root_; }
  // The root joined with a path relative to it; the root itself for "".
  std::string path(const std::string& relative) const;

  // Unmounts the share, awaits the daemon and returns what it answered meanwhile.
  ShareTotals finish();

 private:
  bool makeMountPoint();
  void start(const std::string& backing, std::chrono::microseconds delay, const ShareCosts& costs);
  bool waitForMount();
  void unmount();
  void awaitDaemon();
  void killThroughSudo();
  std::string daemonSaid(const std::string& err) const;

  std::string folder_;  // holds the mount point and the daemon's counts, and only them
  std::string stats_;
  std::string root_;
  std::unique_ptr<Child> daemon_;
  int daemonEnd_ = -1;  // a pidfd of the daemon
  bool mounted_ = false;
  bool throughSudo_ = false;  // the daemon is sudo's child, running as root
  std::string unavailable_;
};

}  // namespace fernhollow::testing
