/*
 * Gives a test its own folder under /tmp and fills it on request: the constructor sets root_ once,
 * the other methods build their paths on it, and the destructor deletes the whole tree. Failures
 * to create or write are reported as failures of the running test.
 */
#include "config/test_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fernhollow::config::testing {

ConfigFiles::ConfigFiles() {
  // mkdtemp overwrites the six X's in place, so this must be a writable array.
  char pattern[] = "/tmp/fernhollow-config-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return;
  }
  root_ = pattern;
}

ConfigFiles::~ConfigFiles() {
  // Empty only when mkdtemp failed, and then there is no folder to remove.
  if (root_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::string ConfigFiles::path(std::string_view relative) const {
  return root_ + "/" + std::string(relative);
}

std::string ConfigFiles::write(std::string_view relative, std::string_view content) const {
  const std::string target = path(relative);
  std::error_code ec;
  // ec is not looked at: without the parent folder the open fails, and the check after close
  // reports it.
  std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << target;
  return target;
}

std::string ConfigFiles::folder(std::string_view relative) const {
  const std::string target = path(relative);
  std::error_code ec;
  std::filesystem::create_directories(target, ec);
  if (ec) ADD_FAILURE() << "cannot create " << target << ": " << ec.message();
  return target;
}

}  // namespace fernhollow::config::testing
