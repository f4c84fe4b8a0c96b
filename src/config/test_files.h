// Scratch folders of configuration files for the configuration tests, made under /tmp
// and removed afterwards.
#pragma once

#include <string>
#include <string_view>

namespace fernhollow::config::testing {

class ConfigFiles {
 public:
  ConfigFiles();
  ~ConfigFiles();
  ConfigFiles(const ConfigFiles&) = delete;
  ConfigFiles& operator=(const ConfigFiles&) = delete;

  // The folder itself, an absolute path without trailing "/".
  const std::string& root() const { return root_; }
  // root() + "/" + relative.
  std::string path(std::string_view relative) const;

  // Each creates parent folders as needed, fails the running test if it cannot, and
  // returns the path of what it made.
  std::string write(std::string_view relative, std::string_view content) const;
  std::string folder(std::string_view relative) const;

 private:
  std::string root_;
};

}  // namespace fernhollow::config::testing
