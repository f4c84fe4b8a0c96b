#include "app/walk/raw_relatives.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "app/matching/sidecar.h"
#include "app/walk/raw_names.h"
#include "base/ascii.h"

namespace fernhollow::app {
namespace {

// The hints keep a RAW file's extension within themselves.
static_assert(kLongestRawExtension <= kHintExtensionSize);

// The names of RAW files, each with a base name before its ".".
std::string_view rawBase(const FolderListing& listing, std::uint32_t entry) {
  return filenameWithoutExtension(listing.name(listing.entries[entry]));
}

// The RAW files of the listing whose base name is `base`, as a range of listing.raws.
std::pair<const std::uint32_t*, const std::uint32_t*> rawsNamed(const FolderListing& listing,
                                                                std::string_view base) {
  const std::uint32_t* first = listing.raws.data();
  const std::uint32_t* last = first + listing.raws.size();
  // Most base names asked for are a camera's prefix ("IMG", before an "_"), which sorts
  // before every RAW file of the folder.
  if (first == last || base < rawBase(listing, *first) || rawBase(listing, last[-1]) < base) {
    return {last, last};
  }
  const std::uint32_t* from = std::lower_bound(
      first, last, base,
      [&](std::uint32_t entry, std::string_view b) { return rawBase(listing, entry) < b; });
  const std::uint32_t* to = from;
  while (to != last && rawBase(listing, *to) == base) ++to;
  return {from, to};
}

// What may end the base name of the RAW file that a JPEG was made from.
bool endsAnOriginalsName(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x80) return false;
  return !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
}

}  // namespace

void indexRawFiles(FolderListing& listing) {
  listing.raws.clear();
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    const FolderEntry& entry = listing.entries[i];
    if (entry.kind == EntryKind::Folder) continue;
    if (!rawExtensionOf(listing.name(entry)).empty()) {
      listing.raws.push_back(static_cast<std::uint32_t>(i));
    }
  }
  // The listing's byte order of the names is nearly always that of the base names too;
  // it is not where a base name is continued by a byte that sorts before "." (a blank,
  // "-", "(": IMG_1.cr2, "IMG_1 copy.cr2").
  const auto byBase = [&](std::uint32_t a, std::uint32_t b) {
    return rawBase(listing, a) < rawBase(listing, b);
  };
  if (!std::is_sorted(listing.raws.begin(), listing.raws.end(), byBase)) {
    std::stable_sort(listing.raws.begin(), listing.raws.end(), byBase);
  }
}

RawRelative rawRelativeOf(const FolderListing& listing, std::size_t jpeg) {
  if (listing.raws.empty()) return {};
  const std::string_view base = filenameWithoutExtension(listing.name(listing.entries[jpeg]));
  RawRelative otherFormat;
  for (auto [at, end] = rawsNamed(listing, base); at != end; ++at) {
    const std::string_view name = listing.name(listing.entries[*at]);
    const std::string_view extension = name.substr(base.size() + 1);
    if (!base::equalsIgnoringAsciiCase(extension, kSidecarExtension)) {
      if (!otherFormat) otherFormat = {KeptHint::RawOfOtherFormat, name};
    } else if (extension != kSidecarExtension) {
      return {KeptHint::RawInOtherCase, name};
    }
  }
  if (otherFormat) return otherFormat;
  for (std::size_t end = base.size(); end-- > 1;) {
    if (!endsAnOriginalsName(base[end])) continue;
    const auto [at, last] = rawsNamed(listing, base.substr(0, end));
    if (at != last) return {KeptHint::ExportOfRaw, listing.name(listing.entries[*at])};
  }
  return {};
}

}  // namespace fernhollow::app
