/*
 * Starts a program as a Child, plays out a requested stall, and returns what the child's finish()
 * collected. For the binary under test, runFernhollow first settles which file to execute and puts
 * the program name before the arguments, then goes through the same run. The copy for unprivileged
 * runs is made by the first call that needs it and shared by later ones.
 */
#include "support/runner.h"

#include <stdlib.h>

#include <filesystem>

#include "gtest/gtest.h"
#include "support/child.h"

namespace fernhollow::testing {
namespace {

// The build tree may sit below a folder that the unprivileged user cannot search (a
// checkout under /root, say), so unprivileged runs execute a copy in a world-readable
// temporary folder, made once per test process and removed with it.
class NobodyCopy {
 public:
  NobodyCopy() {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/fernhollow-bin-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    // mkdtemp makes the folder with mode 0700, which would shut the unprivileged user out.
    std::filesystem::permissions(folder_, std::filesystem::perms(0755));
    const std::string path = folder_ + "/Fernhollow";
    std::error_code ec;
    std::filesystem::copy_file(FERNHOLLOW_BINARY, path, ec);
    if (ec) return;
    std::filesystem::permissions(path, std::filesystem::perms(0755), ec);
    // Set only after both copy and mode change succeeded, so an empty path means failure; folder_
    // is set earlier, so the destructor also removes a partial copy.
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

}  // namespace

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
  Child child(program, argv, options);
  // The stall must be over before finish().
  if (child.started() && options.stall) {
    std::string why;
    if (child.waitForStall(options.stall->unread, why)) {
      options.stall->whileStalled();
    } else {
      ADD_FAILURE() << "no stall at " << options.stall->unread << " bytes: " << why;
    }
  }
  return child.finish();
}

std::string fernhollowFor(const RunOptions& options) {
  if (!options.unprivileged || !runningAsRoot()) return FERNHOLLOW_BINARY;
  // Built once, so a failed copy is not retried: every later unprivileged run as root fails its
  // test too.
  static const NobodyCopy copy;
  if (copy.path().empty()) {
    ADD_FAILURE() << "could not copy " << FERNHOLLOW_BINARY << " for the unprivileged user";
  }
  return copy.path();
}

std::vector<std::string> fernhollowArgv(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"Fernhollow"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

RunResult runFernhollow(const std::vector<std::string>& args, const RunOptions& options) {
  return run(fernhollowFor(options), fernhollowArgv(args), options);
}

}  // namespace fernhollow::testing
