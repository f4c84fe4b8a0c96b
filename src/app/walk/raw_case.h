// RAW files whose extension is ".cr2" in another letter case (Canon cameras write
// IMG_1234.CR2): they are not a JPEG's sidecar, which is ".cr2" exactly, but a JPEG
// scheduled beside one is almost always a photo that was kept, and the log says so.
// Found in the folder listings the walk reads anyway: no further call is made.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "app/walk/folder_read.h"

namespace fernhollow::app {

// The non-folder entries of a listing named base + an extension that is ".cr2" in
// another letter case, as (base, name), in byte order.
using RawsInOtherCase = std::vector<std::pair<std::string_view, std::string_view>>;
RawsInOtherCase rawsInOtherCaseIn(const FolderListing& listing);

// The first such RAW file sharing the JPEG's base name, or empty.
std::string_view rawInOtherCaseOf(const RawsInOtherCase& raws, std::string_view jpegName);

}  // namespace fernhollow::app
