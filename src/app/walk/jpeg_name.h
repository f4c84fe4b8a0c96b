// Which names the walk collects as JPEGs.
#pragma once

#include <string_view>

#include "base/ascii.h"

namespace fernhollow::app {

// Whether the last element of a path ends in ".jpg" or ".jpeg", in any letter case.
inline bool hasJpegExtension(std::string_view lastElement) {
  const std::size_t dot = lastElement.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = lastElement.substr(dot);
  return base::equalsIgnoringAsciiCase(extension, ".jpg") ||
         base::equalsIgnoringAsciiCase(extension, ".jpeg");
}

// Whether an entry of that name below the root, if it is no folder, is collected: it is
// not hidden and has a JPEG's extension.
inline bool isJpegName(std::string_view name) {
  return !name.empty() && name.front() != '.' && hasJpegExtension(name);
}

}  // namespace fernhollow::app
