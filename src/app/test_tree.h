// Scratch folder trees for the app tests, made under /tmp and removed afterwards.
#pragma once

#include <sys/resource.h>

#include <string>
#include <string_view>

namespace fernhollow::app::testing {

class TestTree {
 public:
  TestTree();
  ~TestTree();
  TestTree(const TestTree&) = delete;
  TestTree& operator=(const TestTree&) = delete;

  // The tree's own folder, an absolute path without trailing "/".
  const std::string& root() const { return root_; }
  // root() + "/" + relative.
  std::string path(std::string_view relative) const;

  // Each creates one entry (parent folders too) and fails the running test if it cannot.
  void file(std::string_view relative) const;
  void folder(std::string_view relative) const;
  void link(std::string_view target, std::string_view relative) const;

 private:
  std::string root_;
};

// Restores the working directory when it goes out of scope.
class WorkingDirectoryGuard {
 public:
  WorkingDirectoryGuard();
  ~WorkingDirectoryGuard();
  WorkingDirectoryGuard(const WorkingDirectoryGuard&) = delete;
  WorkingDirectoryGuard& operator=(const WorkingDirectoryGuard&) = delete;

 private:
  std::string saved_;
};

// Lowers the descriptor limit so that only `spare` more descriptors can be opened, and
// restores it when it goes out of scope.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(int spare);
  ~DescriptorLimit();
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

 private:
  rlimit saved_{};
};

// The descriptors this process has open.
int openDescriptors();

}  // namespace fernhollow::app::testing
