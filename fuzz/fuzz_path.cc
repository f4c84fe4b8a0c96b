// Path cleaning and joining, as pure text: cleaning is idempotent and leaves no empty,
// "." or trailing element behind; joining is cleaning the two parts put together.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/path.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void checkClean(std::string_view original, const std::string& clean) {
  using fernhollow::base::cleanPath;
  check(!clean.empty());
  check(cleanPath(clean) == clean);
  check(clean.find("//") == std::string::npos);
  check(clean.find("/./") == std::string::npos);
  check(clean == "/" || clean.back() != '/');
  check(clean == "." || (!clean.starts_with("./") && !clean.ends_with("/.")));
  // Rooted stays rooted, relative stays relative.
  check((!original.empty() && original.front() == '/') == (clean.front() == '/'));
  // ".." is left only where nothing could be removed: never in a rooted path, and in a
  // relative one only ahead of every other element.
  bool sawName = false;
  for (std::size_t begin = clean.front() == '/' ? 1 : 0; begin < clean.size();) {
    const std::size_t end = std::min(clean.find('/', begin), clean.size());
    const std::string_view element = std::string_view(clean).substr(begin, end - begin);
    if (element == "..") {
      check(clean.front() != '/' && !sawName);
    } else {
      check(element != "." || clean == ".");
      sawName = true;
    }
    begin = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fernhollow::base::cleanPath;
  using fernhollow::base::joinChild;
  using fernhollow::base::joinPath;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkClean(input, cleanPath(input));

  // The input split at its first NUL is a pair to join.
  const std::size_t nul = input.find('\0');
  if (nul == std::string_view::npos) return 0;
  const std::string_view a = input.substr(0, nul);
  const std::string_view b = input.substr(nul + 1);
  if (!a.empty()) {
    const std::string joined = joinPath(a, b);
    check(joined == cleanPath(std::string(a) + "/" + std::string(b)));
    // The walk's shortcut for a clean folder and a plain name gives the same path.
    const std::string folder = cleanPath(a);
    if (!b.empty() && b != "." && b != ".." && b.find('/') == std::string_view::npos) {
      check(joinChild(folder, b) == joinPath(folder, b));
    }
  } else {
    check(joinPath(a, b) == (b.empty() ? std::string() : cleanPath(b)));
  }
  return 0;
}
