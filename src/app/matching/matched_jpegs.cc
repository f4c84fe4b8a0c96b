/*
 * Records the JPEGs of a walk and later turns them into log lines and a list to delete. During the
 * walk noteJpeg counts each one and stores those worth keeping in parallel lists under one index,
 * to which noteJpegHint can tie a RAW file. Afterwards logMatching goes through the lists and the
 * hints side by side, rebuilding paths from the folder table, which must be the one the folder
 * numbers came from.
 */
#include "app/matching/matched_jpegs.h"

#include <errno.h>

#include "app/matching/sidecar.h"
#include "logging/log.h"

namespace fernhollow::app {
namespace {

using logging::Level;

// The path of the hint's RAW file, in the folder of the JPEG at jpgPath.
std::string rawPathOf(std::string_view jpgPath, const JpegHint& hint) {
  const std::size_t slash = jpgPath.rfind('/');
  const std::size_t nameAt = slash == std::string_view::npos ? 0 : slash + 1;
  // For "photos/IMG_0042-Edit.jpg" with rawBaseLength 8 and extension "cr2", nameAt is 7, so the
  // first 15 bytes give "photos/IMG_0042" and the result is "photos/IMG_0042.cr2".
  std::string raw(jpgPath.substr(0, nameAt + hint.rawBaseLength));
  raw.push_back('.');
  // An extension that fills all four bytes has no NUL after it, so the length must be passed.
  raw.append(hint.extension, hint.extensionLength);
  return raw;
}

}  // namespace

void MatchedJpegs::pathOf(const FolderTable& table, std::size_t index, std::string& path) const {
  const std::uint32_t folder = folders[index];
  if (folder == kNoFolder) {
    path.assign(names[index]);
  } else {
    path.assign(table.prefix(folder)).append(names[index]);
  }
}

std::size_t noteJpeg(MatchedJpegs& matched, std::uint32_t folder, std::string_view name,
                     int sidecarErr) {
  ++matched.jpegCount;
  if (sidecarErr == ENOENT) ++matched.missingCount;
  // Both counts are already taken, so they include JPEGs that are not stored. ENOENT is not 0, so
  // a JPEG without its sidecar is kept at any level.
  if (!keeps(matched, sidecarErr)) return SIZE_MAX;
  // The three lists must grow together, or later indices would no longer match.
  matched.names.push_back(name);
  matched.folders.push_back(folder);
  matched.sidecarErrs.push_back(sidecarErr);
  return matched.names.size() - 1;
}

// Hints have to be noted in ascending index order, because logMatching only moves forward through
// them.
void noteJpegHint(MatchedJpegs& matched, std::size_t index, KeptHint kind, std::string_view raw) {
  JpegHint hint;
  hint.jpeg = static_cast<std::uint32_t>(index);
  hint.kind = kind;
  // The name needs a dot: "IMG_0042.CR2" gives 8, so the base length is 8 and the extension is
  // "CR2".
  const std::size_t dot = raw.rfind('.');
  hint.rawBaseLength = static_cast<std::uint16_t>(dot);
  const std::string_view extension = raw.substr(dot + 1);
  hint.extensionLength = static_cast<std::uint8_t>(extension.size());
  extension.copy(hint.extension, sizeof hint.extension);
  matched.jpegHints.push_back(hint);
}

std::vector<std::uint32_t> logMatching(const MatchedJpegs& matched, const FolderTable& table) {
  std::vector<std::uint32_t> missing;
  missing.reserve(matched.missingCount);
  std::size_t hint = 0;
  std::string jpg;
  const std::string notFormed;
  for (std::size_t i = 0; i < matched.size(); ++i) {
    const int err = matched.sidecarErrs[i];
    matched.pathOf(table, i, jpg);
    // The sidecar's path is formed only for a line that shows it.
    const bool shown = (err != 0 && err != ENOENT) || logging::enabled(Level::Debug);
    const ExistsResult sidecar = existenceOf(shown ? sidecarPath(jpg) : notFormed, err);
    // False for a failed examination as well as for an existing sidecar, so neither reaches the
    // deletion list.
    if (!logDecision(jpg, sidecar)) continue;
    missing.push_back(static_cast<std::uint32_t>(i));
    while (hint < matched.jpegHints.size() && matched.jpegHints[hint].jpeg < i) ++hint;
    // The cursor rests on the first hint at or after i: with hints for 2 and 7, i = 4 stops at 7
    // and gets no warning.
    if (hint == matched.jpegHints.size() || matched.jpegHints[hint].jpeg != i) continue;
    const std::string raw = rawPathOf(jpg, matched.jpegHints[hint]);
    switch (matched.jpegHints[hint].kind) {
      case KeptHint::RawInOtherCase:
        logging::logf(Level::Warn,
                      "Found %s beside %s, but only a lower-case .cr2 counts as its raw file", raw,
                      jpg);
        break;
      case KeptHint::RawOfOtherFormat:
        logging::logf(
            Level::Warn,
            "Found %s beside %s, a raw file of another format; only a lower-case .cr2 counts as its raw file",
            raw, jpg);
        break;
      case KeptHint::ExportOfRaw:
        logging::logf(Level::Warn,
                      "Found %s beside %s, which looks like an export or copy of that raw file",
                      raw, jpg);
        break;
    }
  }
  return missing;
}

void logFolderHints(const MatchedJpegs& matched, const FolderTable& table) {
  for (const FolderHint& hint : matched.folderHints) {
    // The folder's own path: what its entries' paths begin with, without the "/". It is
    // never the root, whose prefix may be empty.
    std::string_view folder = table.prefix(hint.folder);
    // "photos/" is shown as "photos", while a lone "/" stays.
    if (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    logging::logf(Level::Warn,
                  "Found no raw file in %s or below it, where %d JPEGs are scheduled for delete",
                  folder, hint.scheduled);
  }
}

std::size_t hintedJpegs(const MatchedJpegs& matched) {
  // A JPEG with a hint of its own has a RAW file in its folder, so no folder hint is
  // about it.
  std::size_t hinted = matched.jpegHints.size();
  for (const FolderHint& hint : matched.folderHints) hinted += hint.scheduled;
  return hinted;
}

}  // namespace fernhollow::app
