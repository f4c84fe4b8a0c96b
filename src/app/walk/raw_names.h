// The names of RAW files, as cameras and raw converters write them. Only ".cr2" in lower
// case is a JPEG's sidecar; every other RAW file beside a scheduled JPEG, ".CR2" and the
// formats of other makers included, is a sign that the photo was kept, which the log
// points out. This table is the one list of those formats.
#pragma once

#include <string_view>

namespace fernhollow::app {

// The RAW extensions, without their ".", in lower case. Canon cr2 cr3 crw, Nikon nef nrw,
// Sony arw srf sr2, DNG (Adobe, Leica, Pentax, phones), Fujifilm raf, Olympus and OM
// System orf, Panasonic and Leica rw2 rwl raw, Pentax pef ptx, Samsung srw, Sigma x3f,
// Hasselblad 3fr fff, Phase One iiq cap eip, Minolta mrw, Kodak kdc dcr k25 kc2, Epson
// erf, Mamiya mef mfw, Leaf mos, GoPro gpr, Casio bay.
inline constexpr std::string_view kRawExtensions[] = {
    "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "dng", "raf", "orf", "rw2",
    "rwl", "raw", "pef", "ptx", "srw", "x3f", "3fr", "fff", "iiq", "cap", "eip", "mrw",
    "kdc", "dcr", "k25", "kc2", "erf", "mef", "mfw", "mos", "gpr", "bay"};

inline constexpr std::size_t kLongestRawExtension = [] {
  std::size_t longest = 0;
  for (const std::string_view extension : kRawExtensions) {
    if (extension.size() > longest) longest = extension.size();
  }
  return longest;
}();

// The sidecar's extension, the only one written exactly so.
inline constexpr std::string_view kSidecarExtension = "cr2";

// Whether the extension (without its ".") is one of the table's, in any letter case.
bool isRawExtension(std::string_view extension);

// The extension of the name, after its last ".", if the name is a RAW file's: not hidden
// (which also means a base name before the "."), with an extension of the table in any
// letter case. Empty otherwise.
std::string_view rawExtensionOf(std::string_view name);

}  // namespace fernhollow::app
