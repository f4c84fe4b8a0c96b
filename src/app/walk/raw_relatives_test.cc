#include "app/walk/raw_relatives.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/walk/raw_names.h"
#include "gtest/gtest.h"

namespace fernhollow::app {
namespace {

using K = EntryKind;

// A listing as the walk has it once a folder is read and settled: entries in byte order.
FolderListing listingOf(std::vector<std::pair<std::string, EntryKind>> entries) {
  std::sort(entries.begin(), entries.end());
  FolderListing listing;
  listing.listed = true;
  for (const auto& [name, kind] : entries) {
    FolderEntry entry;
    entry.nameAt = static_cast<std::uint32_t>(listing.names.size());
    entry.nameLength = static_cast<std::uint16_t>(name.size());
    entry.kind = kind;
    listing.names.insert(listing.names.end(), name.begin(), name.end());
    listing.names.push_back('\0');
    listing.entries.push_back(entry);
  }
  indexRawFiles(listing);
  return listing;
}

std::size_t entryNamed(const FolderListing& listing, std::string_view name) {
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    if (listing.name(listing.entries[i]) == name) return i;
  }
  ADD_FAILURE() << "no entry " << name;
  return 0;
}

TEST(RawNames, TheTableHoldsEachFormatOnceInLowerCase) {
  std::set<std::string_view> seen;
  for (const std::string_view extension : kRawExtensions) {
    EXPECT_TRUE(seen.insert(extension).second) << extension;
    EXPECT_TRUE(std::none_of(extension.begin(), extension.end(), [](char c) {
      return c >= 'A' && c <= 'Z';
    })) << extension;
  }
  for (const char* required : {"cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "dng",
                               "raf", "orf", "rw2", "rwl", "pef", "srw", "x3f", "3fr", "fff",
                               "iiq", "mrw", "kdc", "dcr", "erf", "mef", "mos", "gpr"}) {
    EXPECT_TRUE(seen.count(required)) << required;
  }
}

TEST(RawNames, AreNotHiddenAndEndInARawExtensionInAnyCase) {
  const struct {
    const char* name;
    const char* extension;
  } cases[] = {
      {"IMG_1.cr2", "cr2"}, {"IMG_1.CR2", "CR2"}, {"DSC_3.NeF", "NeF"},  {"x.y.dng", "dng"},
      {"a.3FR", "3FR"},     {"IMG_1.jpg", ""},    {"IMG_1.cr2.xmp", ""}, {"IMG_1.cr", ""},
      {"IMG_1.cr22", ""},   {".IMG_1.cr2", ""},   {"._IMG_1.CR2", ""},   {".cr2", ""},
      {"cr2", ""},          {"IMG_1.", ""},       {"IMG_1 cr2", ""},     {"nef", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rawExtensionOf(c.name), c.extension) << c.name;
}

// Which RAW file, if any, a scheduled JPEG's warning names, and why. One folder holds
// every case; each JPEG is looked up as the walk looks it up, by its place in the listing.
TEST(RawRelatives, NameTheRawFileThatTellsAJpegWasKept) {
  const FolderListing listing = listingOf({
      // The same base name, .cr2 in another case, before other formats.
      {"IMG_1.JPG", K::Other},
      {"IMG_1.CR2", K::Other},
      {"IMG_1.ARW", K::Other},
      {"IMG_2.jpg", K::Other},
      {"IMG_2.Cr2", K::Other},
      // Other formats, any case; the first in byte order.
      {"IMG_3.JPG", K::Other},
      {"IMG_3.CR3", K::Other},
      {"IMG_3.xmp", K::Other},
      {"DSC_4.JPG", K::Other},
      {"DSC_4.nef", K::Other},
      {"DSC_4.NEF", K::Other},
      {"x.jpg", K::Other},
      {"x.dng", K::Other},
      {"a.b.jpeg", K::Other},
      {"a.b.RaF", K::Other},
      {"a.RaF", K::Other},
      // Not RAW files: a folder, an edit file, a hidden file, the sidecar's own name.
      {"IMG_5.jpg", K::Other},
      {"IMG_5.NEF", K::Folder},
      {"IMG_5.NEF.xmp", K::Other},
      {"IMG_6.jpg", K::Other},
      {"._IMG_6.NEF", K::Other},
      {"IMG_7.jpg", K::Other},
      {"IMG_7.cr2", K::Other},
      // Exports and copies of a kept RAW file: a separator after its base name.
      {"IMG_0042.cr2", K::Other},
      {"IMG_0042.jpg", K::Other},
      {"IMG_0042-Edit.jpg", K::Other},
      {"IMG_0042_01.JPG", K::Other},
      {"IMG_0042 copy.jpg", K::Other},
      {"IMG_0042(1).jpg", K::Other},
      {"IMG_0042.edit.jpg", K::Other},
      {"IMG_0042-Edit-2.jpg", K::Other},
      // A digit or a letter continues the name: another shot; so does a UTF-8 letter.
      {"IMG_00421.jpg", K::Other},
      {"IMG_0042a.jpg", K::Other},
      {"IMG_0042\xc3\xa9.jpg", K::Other},
      // Of several, the longest base name; an export's own RAW of another format first.
      {"P_1.NEF", K::Other},
      {"P_1-2.nef", K::Other},
      {"P_1-2-web.jpg", K::Other},
      {"P_1-3-web.jpg", K::Other},
      {"P_1-4.jpg", K::Other},
      {"P_1-4.ORF", K::Other},
      // A base name before a blank sorts before the bare one's ".": found all the same.
      {"Q 1.cr2", K::Other},
      {"Q.CR2", K::Other},
      {"Q-x.jpg", K::Other},
      // The RAW file must have a base name of its own, and be no folder.
      {"-lone.jpg", K::Other},
      {"F.cr2", K::Folder},
      {"F-1.jpg", K::Other},
      // Nothing related.
      {"IMG_9.jpg", K::Other},
      {"IMG.jpg", K::Other},
      {"PXL_1.jpg", K::Other},
  });
  using H = KeptHint;
  const struct {
    const char* jpeg;
    const char* raw;  // "" for none
    KeptHint kind;
  } cases[] = {
      {"IMG_1.JPG", "IMG_1.CR2", H::RawInOtherCase},
      {"IMG_2.jpg", "IMG_2.Cr2", H::RawInOtherCase},
      {"IMG_3.JPG", "IMG_3.CR3", H::RawOfOtherFormat},
      {"DSC_4.JPG", "DSC_4.NEF", H::RawOfOtherFormat},
      {"x.jpg", "x.dng", H::RawOfOtherFormat},
      {"a.b.jpeg", "a.b.RaF", H::RawOfOtherFormat},
      {"IMG_5.jpg", "", H::RawInOtherCase},
      {"IMG_6.jpg", "", H::RawInOtherCase},
      {"IMG_7.jpg", "", H::RawInOtherCase},
      {"IMG_0042-Edit.jpg", "IMG_0042.cr2", H::ExportOfRaw},
      {"IMG_0042_01.JPG", "IMG_0042.cr2", H::ExportOfRaw},
      {"IMG_0042 copy.jpg", "IMG_0042.cr2", H::ExportOfRaw},
      {"IMG_0042(1).jpg", "IMG_0042.cr2", H::ExportOfRaw},
      {"IMG_0042.edit.jpg", "IMG_0042.cr2", H::ExportOfRaw},
      {"IMG_0042-Edit-2.jpg", "IMG_0042.cr2", H::ExportOfRaw},
      {"IMG_00421.jpg", "", H::RawInOtherCase},
      {"IMG_0042a.jpg", "", H::RawInOtherCase},
      {"IMG_0042\xc3\xa9.jpg", "", H::RawInOtherCase},
      {"P_1-2-web.jpg", "P_1-2.nef", H::ExportOfRaw},
      {"P_1-3-web.jpg", "P_1.NEF", H::ExportOfRaw},
      {"P_1-4.jpg", "P_1-4.ORF", H::RawOfOtherFormat},
      {"Q-x.jpg", "Q.CR2", H::ExportOfRaw},
      {"-lone.jpg", "", H::RawInOtherCase},
      {"F-1.jpg", "", H::RawInOtherCase},
      {"IMG_9.jpg", "", H::RawInOtherCase},
      {"IMG.jpg", "", H::RawInOtherCase},
      {"PXL_1.jpg", "", H::RawInOtherCase},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.jpeg);
    const RawRelative relative = rawRelativeOf(listing, entryNamed(listing, c.jpeg));
    EXPECT_EQ(relative.raw, c.raw);
    if (relative) {
      EXPECT_EQ(relative.kind, c.kind);
    }
  }
}

// A folder without any RAW file tells nothing, and has no index to search.
TEST(RawRelatives, AFolderWithoutRawFilesHasNone) {
  const FolderListing listing = listingOf({{"IMG_1.jpg", K::Other},
                                           {"IMG_1-Edit.jpg", K::Other},
                                           {"IMG_1.NEF", K::Folder},
                                           {".IMG_1.cr2", K::Other},
                                           {"IMG_1.xmp", K::Other}});
  EXPECT_TRUE(listing.raws.empty());
  EXPECT_FALSE(rawRelativeOf(listing, entryNamed(listing, "IMG_1-Edit.jpg")));
}

// Base names that share a dotted beginning ("shot.12" and "shot.123"), in a large folder:
// every JPEG finds its own RAW file, and none the RAW file of another shot.
TEST(RawRelatives, ManyDottedBaseNamesAreFoundByTheirOwn) {
  std::vector<std::pair<std::string, EntryKind>> entries;
  for (int i = 0; i < 2000; ++i) {
    entries.push_back({"shot." + std::to_string(i) + ".jpg", K::Other});
    entries.push_back({"shot." + std::to_string(i) + "-web.jpg", K::Other});
    entries.push_back({"shot." + std::to_string(i) + (i % 2 ? ".NEF" : ".cr2"), K::Other});
  }
  const FolderListing listing = listingOf(entries);
  for (int i = 0; i < 2000; ++i) {
    const std::string raw = "shot." + std::to_string(i) + (i % 2 ? ".NEF" : ".cr2");
    const RawRelative same =
        rawRelativeOf(listing, entryNamed(listing, "shot." + std::to_string(i) + ".jpg"));
    EXPECT_EQ(same.raw, i % 2 ? raw : "") << i;
    const RawRelative web =
        rawRelativeOf(listing, entryNamed(listing, "shot." + std::to_string(i) + "-web.jpg"));
    EXPECT_EQ(web.raw, raw) << i;
  }
}

}  // namespace
}  // namespace fernhollow::app
