/*
 * Checks the pairing of JPEG names with RAW names on a listing built in memory, so no folder is
 * read; the pairs are gathered once and every case queries that same result, while the listing
 * they view stays alive.
 */
#include "app/walk/raw_case.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace fernhollow::app {
namespace {

FolderListing listingOf(const std::vector<std::pair<std::string, EntryKind>>& entries) {
  FolderListing listing;
  listing.listed = true;
  for (const auto& [name, kind] : entries) {
    FolderEntry entry;
    // The offset is taken before the name is appended, so it points at the name's first byte; the
    // NUL that follows the name is not counted in nameLength.
    entry.nameAt = static_cast<std::uint32_t>(listing.names.size());
    entry.nameLength = static_cast<std::uint16_t>(name.size());
    entry.kind = kind;
    listing.names.insert(listing.names.end(), name.begin(), name.end());
    listing.names.push_back('\0');
    listing.entries.push_back(entry);
  }
  return listing;
}

// Which RAW file, if any, a JPEG's warning names: the base name exactly, the extension
// ".cr2" in any other letter case, never the sidecar itself, never a folder.
TEST(RawsInOtherCase, AreFoundByTheJpegsExactBaseName) {
  using K = EntryKind;
  const FolderListing listing = listingOf({{"IMG_1.CR2", K::Other},
                                           {"IMG_1.JPG", K::Other},
                                           {"IMG_2.Cr2", K::Other},
                                           {"IMG_3.cr2", K::Other},
                                           {"IMG_4.CR2", K::Folder},
                                           {"img_5.CR2", K::Other},
                                           {"x.y.cR2", K::Other},
                                           {".CR2", K::Other}});
  const RawsInOtherCase raws = rawsInOtherCaseIn(listing);
  // An empty raw means no match: x.JPG finds nothing because x.y.cR2 is cut at its last dot to the
  // base "x.y", and IMG_5.JPG finds nothing because "img_5" differs in letter case.
  const struct {
    const char* jpeg;
    const char* raw;
  } cases[] = {
      {"IMG_1.JPG", "IMG_1.CR2"},  {"IMG_2.jpeg", "IMG_2.Cr2"}, {"IMG_3.jpg", ""},
      {"IMG_4.jpg", ""},           {"IMG_5.JPG", ""},           {"x.y.jpg", "x.y.cR2"},
      {"x.JPG", ""},               {"IMG_9.JPG", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rawInOtherCaseOf(raws, c.jpeg), c.raw) << c.jpeg;
  }
}

}  // namespace
}  // namespace fernhollow::app
