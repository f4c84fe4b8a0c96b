/*
 * Makes scratch entries on disk for tests and, through guards, puts back the working directory and
 * the descriptor limit at scope end. Entry paths are built from the root the constructor made, and
 * a failed creation is recorded as a non-fatal failure, so the test runs on. The directory and the
 * limit belong to the whole process, not to one thread.
 */
#include "app/test_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fernhollow::app::testing {
namespace {

// Errors are dropped here because the creation that follows then fails too and reports it.
void makeParents(const std::string& path) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
}

}  // namespace

// mkdtemp writes the chosen name over the X's, hence the writable array; on failure root_ stays
// empty and the destructor removes nothing.
TestTree::TestTree() {
  char pattern[] = "/tmp/fernhollow-app-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return;
  }
  root_ = pattern;
}

TestTree::~TestTree() {
  if (root_.empty()) return;
  std::error_code ignored;
  // Links are removed themselves, not followed.
  std::filesystem::remove_all(root_, ignored);
}

std::string TestTree::path(std::string_view relative) const {
  std::string out = root_;
  out.push_back('/');
  out.append(relative);
  return out;
}

void TestTree::file(std::string_view relative) const {
  const std::string p = path(relative);
  makeParents(p);
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    ADD_FAILURE() << "creating " << p << ": " << std::strerror(errno);
    return;
  }
  ::close(fd);
}

void TestTree::folder(std::string_view relative) const {
  const std::string p = path(relative);
  makeParents(p);
  if (::mkdir(p.c_str(), 0755) != 0) ADD_FAILURE() << "mkdir " << p << ": " << std::strerror(errno);
}

// The target is stored as given without being looked up, so dangling and looping links can be
// made.
void TestTree::link(std::string_view target, std::string_view relative) const {
  const std::string p = path(relative);
  makeParents(p);
  if (::symlink(std::string(target).c_str(), p.c_str()) != 0) {
    ADD_FAILURE() << "symlink " << p << ": " << std::strerror(errno);
  }
}

WorkingDirectoryGuard::WorkingDirectoryGuard() {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) {
    ADD_FAILURE() << "getcwd: " << std::strerror(errno);
    return;
  }
  saved_ = buffer;
}

WorkingDirectoryGuard::~WorkingDirectoryGuard() {
  if (!saved_.empty() && ::chdir(saved_.c_str()) != 0) {
    ADD_FAILURE() << "chdir back to " << saved_ << ": " << std::strerror(errno);
  }
}

DescriptorLimit::DescriptorLimit(int spare) {
  EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
  const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit lowered = saved_;
  // The limit is one above the highest number allowed: with 5 the lowest free and 2 spare it is 7,
  // leaving 5 and 6.
  lowered.rlim_cur = static_cast<rlim_t>(lowestFree + spare);
  EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
}

DescriptorLimit::~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

// The iterator's own descriptor is counted too, so compare two calls rather than read one as
// exact.
int openDescriptors() {
  int count = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++count;
  }
  return count;
}

}  // namespace fernhollow::app::testing
