// The JPEGs of a walk as the run needs them once the walk is over: each sidecar is
// examined as the walk goes, and what is kept is only what a log line or the deletion
// will need. At info level and above that is the JPEGs without their sidecar and those
// whose sidecar could not be examined; a JPEG that keeps its sidecar is only counted.
// At debug level every JPEG has lines of its own, and every one is kept. Each is kept
// compactly: its folder once, in the folder table, and its name packed with the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/tree/folder_table.h"
#include "app/tree/path_list.h"

namespace fernhollow::app {

// Why a JPEG without its sidecar may still be a photo that was kept, as a RAW file in its
// folder tells: that file has the JPEG's base name and ".cr2" in another letter case
// (Canon cameras write ".CR2"), or the JPEG's base name and the extension of another
// RAW format, or the JPEG's base name begins with that file's base name followed by a
// character that is no letter or digit (IMG_0042-Edit.jpg, an export of IMG_0042.cr2).
enum class KeptHint : std::uint8_t { RawInOtherCase, RawOfOtherFormat, ExportOfRaw };

// The longest extension of a RAW file a hint can name.
inline constexpr std::size_t kHintExtensionSize = 4;

// A hint about a JPEG scheduled for deletion. The RAW file it names is the JPEG's name up
// to the end of the RAW file's base name, "." and the RAW file's extension: kept so, a
// hint needs no name of its own.
struct JpegHint {
  std::uint32_t jpeg = 0;  // its index in MatchedJpegs
  std::uint16_t rawBaseLength = 0;
  KeptHint kind = KeptHint::RawInOtherCase;
  std::uint8_t extensionLength = 0;
  char extension[kHintExtensionSize] = {};
};

// A folder below the root with JPEGs scheduled in it or below it and no RAW file
// anywhere in it or below it: one that never had RAW files, such as thumbnails, phone
// pictures or scans, or a shoot culled to the last picture. Only the top-most such
// folder is noted, with all the JPEGs scheduled below it.
struct FolderHint {
  std::uint32_t folder = kNoFolder;  // in the folder table
  std::size_t scheduled = 0;
};

struct MatchedJpegs {
  // In list order: the name (for a JPEG with no folder, kNoFolder, the whole path: a
  // root that is itself the JPEG), its folder in the table, and what examining its
  // sidecar gave: 0, or the errno (ENOENT: no sidecar).
  PathList names;
  std::vector<std::uint32_t> folders;
  std::vector<int> sidecarErrs;
  // The JPEGs without sidecar that a RAW file in their folder tells may have been kept,
  // in list order, at most one hint each; the folders that hold no RAW file, in walk
  // order. A few bytes per JPEG scheduled with a hint, and per folder of the table.
  std::vector<JpegHint> jpegHints;
  std::vector<FolderHint> folderHints;
  std::size_t jpegCount = 0;     // every JPEG the walk collected
  std::size_t missingCount = 0;  // of those, the ones without sidecar
  bool everyJpeg = false;        // whether every JPEG is kept, or only the ones above

  std::size_t size() const { return names.size(); }
  // The path as the walk formed it, in `path`.
  void pathOf(const FolderTable& table, std::size_t index, std::string& path) const;
};

// Whether a JPEG whose sidecar examination gave sidecarErr is kept, not only counted.
inline bool keeps(const MatchedJpegs& matched, int sidecarErr) {
  return matched.everyJpeg || sidecarErr != 0;
}

// Notes a JPEG the walk collected, keeping it if the log or the deletion needs it.
// Returns its index, or SIZE_MAX when only counted.
std::size_t noteJpeg(MatchedJpegs& matched, std::uint32_t folder, std::string_view name,
                     int sidecarErr);

// Notes the hint for the JPEG at `index`, scheduled for deletion, about the RAW file
// `raw`: a name whose base name begins the JPEG's name, with an extension of at most
// kHintExtensionSize bytes.
void noteJpegHint(MatchedJpegs& matched, std::size_t index, KeptHint kind, std::string_view raw);

// Writes, for each JPEG kept, in list order, the lines of the matching (at debug level
// the existence line, then the decision line, and for a JPEG scheduled with a hint the
// warning that names the RAW file), and returns the indices of the JPEGs without sidecar.
std::vector<std::uint32_t> logMatching(const MatchedJpegs& matched, const FolderTable& table);

// Writes a warning for each folder hint, in walk order.
void logFolderHints(const MatchedJpegs& matched, const FolderTable& table);

// How many of the JPEGs scheduled the hints are about: each JPEG at most once.
std::size_t hintedJpegs(const MatchedJpegs& matched);

}  // namespace fernhollow::app
