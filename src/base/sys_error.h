// How failed system calls read in messages.
#pragma once

#include <string>
#include <string_view>

namespace fernhollow::base {

// The system's description of err with its first letter in lower case
// ("no such file or directory"), or "errno N" when the system has none.
std::string errnoText(int err);

// A failed file-system operation: "<op> <path>: <description>".
struct FsError {
  std::string op;
  std::string path;
  int err = 0;

  std::string text() const;
};

}  // namespace fernhollow::base
