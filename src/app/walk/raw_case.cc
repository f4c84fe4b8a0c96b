/*
 * Gathers a listing's ".cr2" names in other letter cases into pairs sorted by base, which a binary
 * search then answers for each JPEG; the pairs are views into the listing's names, so the listing
 * must outlive them unchanged.
 */
#include "app/walk/raw_case.h"

#include <algorithm>

#include "base/ascii.h"

namespace fernhollow::app {
namespace {

constexpr std::string_view kRaw = ".cr2";

std::string_view baseOf(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

}  // namespace

RawsInOtherCase rawsInOtherCaseIn(const FolderListing& listing) {
  RawsInOtherCase raws;
  for (const FolderEntry& entry : listing.entries) {
    // A bare ".CR2" is no longer than kRaw and is passed over, so no base is empty.
    if (entry.kind == EntryKind::Folder || entry.nameLength <= kRaw.size()) continue;
    const std::string_view name = listing.name(entry);
    const std::string_view extension = name.substr(name.size() - kRaw.size());
    if (extension == kRaw || !base::equalsIgnoringAsciiCase(extension, kRaw)) continue;
    // Name order is not base order, hence the sort below: "a-b.CR2" precedes "a.CR2", but "a"
    // precedes "a-b".
    raws.emplace_back(name.substr(0, name.size() - kRaw.size()), name);
  }
  // Listings are in byte order of the names, and so of the bases before their ".".
  std::stable_sort(raws.begin(), raws.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return raws;
}

std::string_view rawInOtherCaseOf(const RawsInOtherCase& raws, std::string_view jpegName) {
  if (raws.empty()) return {};
  const std::string_view base = baseOf(jpegName);
  // With X.CR2 and X.Cr2 both present, the stable sort has kept their byte order, so this lands on
  // X.CR2.
  const auto at = std::lower_bound(raws.begin(), raws.end(), base,
                                   [](const auto& raw, std::string_view b) { return raw.first < b; });
  return at != raws.end() && at->first == base ? at->second : std::string_view();
}

}  // namespace fernhollow::app
