// Reading one folder for the walk: all its names, sorted by their bytes, and each entry
// examined without following a symbolic link while the folder is still open.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fernhollow::app {

enum class EntryKind : std::uint8_t { Other, Folder, Failed };

struct FolderEntry {
  std::uint64_t sortKey = 0;  // the name's first eight bytes, big-endian, zero-padded
  std::uint32_t nameAt = 0;   // into FolderListing::names
  std::uint16_t nameLength = 0;
  EntryKind kind = EntryKind::Other;
  int err = 0;  // the failed examination's errno (kind Failed)
};

struct FolderListing {
  bool listed = false;      // false: opening or reading failed, and there are no entries
  std::vector<char> names;  // every name followed by a NUL
  // In ascending byte order of the names. Examination stops at the first entry that
  // fails, the last one kept: the walk ends there and never looks at the rest.
  std::vector<FolderEntry> entries;

  std::string_view name(const FolderEntry& entry) const {
    return {names.data() + entry.nameAt, entry.nameLength};
  }
};

// Where a folder is read from and how its entries are reached.
struct FolderSource {
  std::string_view openPath;     // the path the folder is opened by
  std::string_view childPrefix;  // child paths are this followed by the name
  // Examine by the joined child paths instead of relative to the open folder, for a
  // folder whose path as opened may lead elsewhere than its children's paths do.
  bool byChildPath = false;
};

// What each reading thread keeps between folders.
struct ReadScratch {
  std::unique_ptr<char[]> records;  // getdents64 output; left uninitialised, so only
                                    // the part a folder fills is ever touched
  std::string childPath;
};

// Opens the folder; the descriptor, or -errno.
int openFolder(const char* path);
void closeFolder(int fd);

// Reads all names of the open folder fd, sorts them and examines each entry. Gives up
// early, with the listing unfinished, when stop becomes true.
void readOpenFolder(int fd, const FolderSource& source, ReadScratch& scratch,
                    FolderListing& listing, const std::atomic<bool>& stop);

}  // namespace fernhollow::app
