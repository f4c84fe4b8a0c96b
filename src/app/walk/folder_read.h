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

#include "app/tree/folder_open.h"

namespace fernhollow::app {

enum class EntryKind : std::uint8_t { Other, Folder, Failed };

inline constexpr int kNotExamined = -1;

struct FolderEntry {
  std::uint64_t sortKey = 0;  // the name's first eight bytes, big-endian, zero-padded
  std::uint32_t nameAt = 0;   // into FolderListing::names
  std::uint16_t nameLength = 0;
  EntryKind kind = EntryKind::Other;
  int err = 0;  // the failed examination's errno (kind Failed)
  // For a JPEG, when the source matches sidecars: 0 when its sidecar could be examined,
  // otherwise the errno; kNotExamined for every other entry.
  int sidecarErr = kNotExamined;
};

struct FolderListing {
  bool listed = false;      // false: opening or reading failed, and there are no entries
  int err = 0;              // then the errno, if the system gave one
  std::vector<char> names;  // every name followed by a NUL
  // In ascending byte order of the names. Examination stops at the first entry that
  // fails, the last one kept: the walk ends there and never looks at the rest.
  std::vector<FolderEntry> entries;
  // What each Folder entry was when it was examined, in the order of the entries: a
  // subfolder is only entered while it is still that folder.
  std::vector<FolderId> folderIds;
  // When the source matches sidecars, the entries that are RAW files, by base name
  // (raw_relatives.h): what the log says of a JPEG scheduled in the folder comes from it.
  std::vector<std::uint32_t> raws;

  std::string_view name(const FolderEntry& entry) const {
    return {names.data() + entry.nameAt, entry.nameLength};
  }
};

// How the entries of a folder are reached.
struct FolderSource {
  std::string_view childPrefix;  // child paths are this followed by the name
  // The folder the entries are examined in: -1 for the one being read. A root whose
  // path loses a ".." to cleaning names its children by paths that may lead elsewhere
  // than the root as opened (behind a symbolic link); they are examined where those
  // paths lead.
  int examineIn = -1;
  int examineErr = 0;  // nonzero: that folder could not be opened, and so every
                       // examination fails with this errno, as it would by path
  // Whether each JPEG's sidecar is examined with the entries, in the same folder; by
  // its whole path where the folder was reached through a symbolic link on the way to
  // the root, since links count against the system's limit per examination.
  bool matchSidecars = false;
  bool sidecarsByPath = false;
};

// What each reading thread keeps between folders.
struct ReadScratch {
  std::unique_ptr<char[]> records;  // getdents64 output; left uninitialised, so only
                                    // the part a folder fills is ever touched
};

// Opens the folder by its path (the root, which is the one folder reached that way);
// the descriptor, or -errno.
int openFolder(const char* path);
void closeFolder(int fd);

// Reads all names of the open folder fd, sorts them and examines each entry. Gives up
// early, with the listing unfinished, when stop becomes true.
void readOpenFolder(int fd, const FolderSource& source, ReadScratch& scratch,
                    FolderListing& listing, const std::atomic<bool>& stop);

// readOpenFolder in steps, so that the entries of a large folder can be examined by
// several threads at once: read the names, examine the entries in ranges (each range by
// one thread; ranges may be examined in any order and at the same time), then settle.

// Reads and sorts all names of the open folder fd; listing.listed says whether that
// worked. The entries are left unexamined.
void readFolderNames(int fd, ReadScratch& scratch, FolderListing& listing);

// Examines entries [begin, end) of a listing whose names were read from fd. Stops at the
// first entry that fails, which is marked Failed; returns its index, or end.
std::size_t examineEntries(int fd, const FolderSource& source, FolderListing& listing,
                           std::size_t begin, std::size_t end, const std::atomic<bool>& stop);

// Once every range is examined: the entries end at the first that failed, folderIds
// holds what each Folder entry was, in the order of the entries, and, when the source
// matches sidecars, raws the RAW files.
void settleListing(const FolderSource& source, FolderListing& listing);

}  // namespace fernhollow::app
