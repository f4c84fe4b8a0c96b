#include "app/walk/raw_names.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "base/ascii.h"

namespace fernhollow::app {
namespace {

// An extension of up to seven bytes as one number, lower-cased, with its length: every
// name of a folder is looked up, JPEGs and edit files far more often than RAW files.
constexpr std::uint64_t keyOf(std::string_view extension) {
  std::uint64_t key = extension.size();
  for (const char c : extension) key = key << 8 | static_cast<unsigned char>(base::asciiLower(c));
  return key;
}

static_assert(kLongestRawExtension <= 7);

constexpr auto kKeys = [] {
  std::array<std::uint64_t, std::size(kRawExtensions)> keys{};
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = keyOf(kRawExtensions[i]);
  std::sort(keys.begin(), keys.end());
  return keys;
}();

// Which bytes, lower-cased, begin an extension of the table: "jpg" and "jpeg" are ruled
// out at once.
constexpr auto kFirstBytes = [] {
  std::array<bool, 256> first{};
  for (const std::string_view extension : kRawExtensions) {
    first[static_cast<unsigned char>(extension.front())] = true;
  }
  return first;
}();

}  // namespace

bool isRawExtension(std::string_view extension) {
  if (extension.empty() || extension.size() > kLongestRawExtension) return false;
  if (!kFirstBytes[static_cast<unsigned char>(base::asciiLower(extension.front()))]) return false;
  // The sidecars themselves are most of the RAW files.
  const std::uint64_t key = keyOf(extension);
  return key == keyOf(kSidecarExtension) || std::binary_search(kKeys.begin(), kKeys.end(), key);
}

std::string_view rawExtensionOf(std::string_view name) {
  if (name.empty() || name.front() == '.') return {};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view extension = name.substr(dot + 1);
  return isRawExtension(extension) ? extension : std::string_view();
}

}  // namespace fernhollow::app
