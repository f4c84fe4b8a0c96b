// The RAW files of a folder that tell the log a scheduled JPEG may be a photo that was
// kept: taken from the folder's listing, which the walk reads anyway, so that no further
// call is made to the file system.
#pragma once

#include <cstddef>
#include <string_view>

#include "app/matching/matched_jpegs.h"
#include "app/walk/folder_read.h"

namespace fernhollow::app {

// Fills listing.raws with the entries that are RAW files (no folder, a name of
// raw_names.h), in ascending order of their base names, those of one base name in the
// order of the listing.
void indexRawFiles(FolderListing& listing);

struct RawRelative {
  KeptHint kind = KeptHint::RawInOtherCase;
  std::string_view raw;  // the RAW file's name, in the listing; empty: none

  explicit operator bool() const { return !raw.empty(); }
};

// What the RAW files of the listing, indexed, tell about the JPEG that is entry `jpeg`
// of it, a JPEG without its sidecar, if anything; in this order of precedence:
// - a RAW file with the JPEG's base name and ".cr2" in another letter case, the first in
//   byte order (RawInOtherCase);
// - a RAW file with the JPEG's base name and the extension of another format, the first
//   in byte order (RawOfOtherFormat);
// - a RAW file whose base name, followed by a character that is no letter or digit (an
//   ASCII one: a byte of a UTF-8 sequence counts as a letter), begins the JPEG's base
//   name; of several, the one with the longest base name, and of those the first in
//   byte order (ExportOfRaw).
RawRelative rawRelativeOf(const FolderListing& listing, std::size_t jpeg);

}  // namespace fernhollow::app
