#include "app/sidecar.h"

#include <errno.h>
#include <sys/stat.h>

#include "base/path.h"
#include "logging/log.h"

namespace fernhollow::app {
namespace {

using logging::Level;

// 0 or the errno of the failed examination; links are followed.
int examineFollowingLinks(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 ? 0 : errno;
}

}  // namespace

std::string_view filenameWithoutExtension(std::string_view fn) {
  const std::size_t dot = fn.rfind('.');
  return dot == std::string_view::npos ? fn : fn.substr(0, dot);
}

std::string sidecarPath(std::string_view jpgPath) {
  const std::size_t slash = jpgPath.rfind('/');
  const std::string_view folderPart =
      slash == std::string_view::npos ? std::string_view() : jpgPath.substr(0, slash + 1);
  const std::string_view fileName = jpgPath.substr(folderPart.size());
  std::string name;
  name.reserve(fileName.size() + 4);
  name.append(filenameWithoutExtension(fileName)).append(".cr2");
  if (folderPart.empty()) return name;
  return base::joinPath(folderPart, name);
}

ExistsResult fileExists(const std::string& path) {
  const int err = examineFollowingLinks(path.c_str());
  if (err == 0) {
    logging::logf(Level::Debug, "file %s exists", path);
    return {true, std::nullopt};
  }
  // Only ENOENT means "nothing there"; anything else (a loop of links, a file where a
  // folder should be, no search permission) leaves the question open.
  if (err == ENOENT) {
    logging::logf(Level::Debug, "file %s does not exist", path);
    return {false, std::nullopt};
  }
  base::FsError error{"stat", path, err};
  if (logging::enabled(Level::Debug)) {
    logging::logf(Level::Debug, "file %s stat error: %v", path, error.text());
  }
  return {false, std::move(error)};
}

std::vector<std::string> getJpegsWithoutRawSideCar(const std::vector<std::string>& jpgFiles) {
  std::vector<std::string> filesWithMissingSidecar;
  for (const std::string& jpg : jpgFiles) {
    const ExistsResult sidecar = fileExists(sidecarPath(jpg));
    if (sidecar.error) {
      // A JPEG whose sidecar cannot be examined is left alone rather than risk deleting
      // a picture whose RAW file is still there.
      if (logging::enabled(Level::Error)) {
        logging::logf(Level::Error, "There was an error on checking %s: %v", jpg,
                      sidecar.error->text());
      }
    } else if (sidecar.exists) {
      logging::logf(Level::Debug, "Found exising sidecar, keeping jpeg %s", jpg);
    } else {
      logging::logf(Level::Info, "Found jpeg with missing raw file, schedule for delete %s", jpg);
      filesWithMissingSidecar.push_back(jpg);
    }
  }
  return filesWithMissingSidecar;
}

}  // namespace fernhollow::app
