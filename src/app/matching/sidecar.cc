#include "app/matching/sidecar.h"

#include <errno.h>

#include "app/matching/sidecar_examine.h"
#include "base/path.h"
#include "logging/log.h"

namespace fernhollow::app {
namespace {

using logging::Level;

}  // namespace

std::string_view filenameWithoutExtension(std::string_view fn) {
  const std::size_t dot = fn.rfind('.');
  return dot == std::string_view::npos ? fn : fn.substr(0, dot);
}

void sidecarNameOf(std::string_view jpegName, std::string& out) {
  const std::string_view base = filenameWithoutExtension(jpegName);
  out.reserve(base.size() + 1 + kSidecarExtension.size());
  out.assign(base).append(".").append(kSidecarExtension);
}

std::string sidecarPath(std::string_view jpgPath) {
  const std::size_t slash = jpgPath.rfind('/');
  const std::string_view fileName =
      slash == std::string_view::npos ? jpgPath : jpgPath.substr(slash + 1);
  std::string name;
  sidecarNameOf(fileName, name);
  if (slash == std::string_view::npos) return name;
  // The name is plain (never empty, "." or ".."), so this is the folder part and the name
  // joined and cleaned; for the walk's own, already clean folders without re-cleaning.
  if (slash == 0) return base::joinChild("/", name);
  return base::joinChild(jpgPath.substr(0, slash), name);
}

ExistsResult fileExists(const std::string& path) { return existenceOf(path, examineSidecar(path)); }

ExistsResult existenceOf(const std::string& path, int err) {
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

bool logDecision(std::string_view jpg, const ExistsResult& sidecar) {
  if (sidecar.error) {
    // A JPEG whose sidecar cannot be examined is left alone rather than risk deleting
    // a picture whose RAW file is still there.
    if (logging::enabled(Level::Error)) {
      logging::logf(Level::Error, "There was an error on checking %s: %v", jpg,
                    sidecar.error->text());
    }
    return false;
  }
  if (sidecar.exists) {
    logging::logf(Level::Debug, "Found exising sidecar, keeping jpeg %s", jpg);
    return false;
  }
  logging::logf(Level::Info, "Found jpeg with missing raw file, schedule for delete %s", jpg);
  return true;
}

}  // namespace fernhollow::app
