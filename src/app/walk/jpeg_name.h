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

// What the walk makes of an entry: `name` decides whether it is hidden, `lastElement`
// (what follows the last "/") carries the extension; the two differ only for a root
// written with a trailing "/".
enum class Visited { Hidden, Passed, Collected };

inline Visited visitedAs(std::string_view name, std::string_view lastElement, bool isDirectory) {
  if (!name.empty() && name.front() == '.') return Visited::Hidden;
  if (isDirectory || !hasJpegExtension(lastElement)) return Visited::Passed;
  return Visited::Collected;
}

// Whether an entry of that name below the root, if it is no folder, is collected: it is
// not hidden and has a JPEG's extension.
inline bool isJpegName(std::string_view name) {
  return visitedAs(name, name, false) == Visited::Collected;
}

}  // namespace fernhollow::app
