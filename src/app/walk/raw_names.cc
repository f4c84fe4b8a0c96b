#include "app/walk/raw_names.h"

#include <algorithm>
#include <cstddef>

#include "base/ascii.h"

namespace fernhollow::app {
namespace {

constexpr std::size_t kShortest = [] {
  std::size_t shortest = kLongestRawExtension;
  for (const std::string_view extension : kRawExtensions) {
    if (extension.size() < shortest) shortest = extension.size();
  }
  return shortest;
}();

}  // namespace

bool isRawExtension(std::string_view extension) {
  // Most names of a photo folder are JPEGs, sidecars and edit files: the length alone
  // rules out many of them.
  if (extension.size() < kShortest || extension.size() > kLongestRawExtension) return false;
  return std::any_of(
      std::begin(kRawExtensions), std::end(kRawExtensions),
      [extension](std::string_view raw) { return base::equalsIgnoringAsciiCase(extension, raw); });
}

std::string_view rawExtensionOf(std::string_view name) {
  if (name.empty() || name.front() == '.') return {};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view extension = name.substr(dot + 1);
  return isRawExtension(extension) ? extension : std::string_view();
}

}  // namespace fernhollow::app
