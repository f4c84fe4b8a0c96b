#include "base/path.h"

#include <vector>

namespace fernhollow::base {

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  // Retained elements as views into path; ".." kept only in relative paths.
  std::vector<std::string_view> kept;
  std::size_t leadingDotDots = 0;  // retained ".." elements at the front of kept
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(i, end - i);
    i = end;
    if (element == ".") continue;
    if (element == "..") {
      if (kept.size() > leadingDotDots) {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
        ++leadingDotDots;
      }
      continue;
    }
    kept.push_back(element);
  }
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(kept[k]);
  }
  if (out.empty()) return ".";
  return out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return {};
  if (a.empty()) return cleanPath(b);
  std::string joined;
  joined.reserve(a.size() + 1 + b.size());
  joined.append(a);
  joined.push_back('/');
  joined.append(b);
  return cleanPath(joined);
}

namespace {

// Whether cleanPath would return path unchanged; checked without building the result so
// that the walk's common case, a folder that is already clean, costs no allocation.
bool isCleanPath(std::string_view path) {
  if (path.empty()) return false;
  if (path == "." || path == "/") return true;
  if (path.back() == '/') return false;
  const bool rooted = path.front() == '/';
  bool onlyDotDotsSoFar = true;  // a ".." is kept only behind other ".." elements
  std::size_t i = rooted ? 1 : 0;
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(i, end - i);
    if (element.empty() || element == ".") return false;
    if (element == "..") {
      if (rooted || !onlyDotDotsSoFar) return false;
    } else {
      onlyDotDotsSoFar = false;
    }
    i = end + 1;
  }
  return true;
}

}  // namespace

std::string joinChild(std::string_view folder, std::string_view name) {
  if (!isCleanPath(folder)) return joinPath(folder, name);
  // A clean folder path joined with a plain name stays clean, with two exceptions:
  // "." disappears in front of the name, and "/" already ends in the separator.
  std::string out;
  if (folder == ".") {
    out.assign(name);
    return out;
  }
  out.reserve(folder.size() + 1 + name.size());
  out.append(folder);
  if (folder != "/") out.push_back('/');
  out.append(name);
  return out;
}

std::string dirName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return cleanPath(path.substr(0, slash + 1));
}

std::string_view entryName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return path;
  return lastElement(path);
}

std::string_view lastElement(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string childPrefix(std::string_view cleanFolder) {
  if (cleanFolder == ".") return {};
  if (cleanFolder == "/") return "/";
  std::string prefix;
  prefix.reserve(cleanFolder.size() + 1);
  prefix.append(cleanFolder).push_back('/');
  return prefix;
}

std::size_t countDotDots(std::string_view path) {
  std::size_t count = 0;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(at, end - at) == "..") ++count;
    at = end + 1;
  }
  return count;
}

}  // namespace fernhollow::base
