#include "app/walk/folder_read.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "app/matching/sidecar.h"
#include "app/matching/sidecar_examine.h"
#include "app/walk/jpeg_name.h"
#include "app/walk/raw_relatives.h"
#include "base/eintr.h"

namespace fernhollow::app {
namespace {

// Large enough that a folder of a few thousand photos comes in one call.
constexpr std::size_t kRecordsSize = 256 * 1024;

// Where the fields of a getdents64 record sit; the kernel's layout is the one of
// struct dirent64. Fields are copied out rather than read through a cast pointer.
constexpr std::size_t kRecordLengthAt = offsetof(struct dirent64, d_reclen);
constexpr std::size_t kNameAt = offsetof(struct dirent64, d_name);

long readRecords(int fd, char* buffer, std::size_t size) {
  return base::retryOnEintr([=] { return ::syscall(SYS_getdents64, fd, buffer, size); });
}

// What the walk needs of an entry: whether it is a folder, and which.
struct EntryFacts {
  bool isFolder = false;
  FolderId id;
};

// 0 or the errno of the failed examination, without following a final link. The kind
// and the identity of a file never change, so they may come from the reply to the
// lookup that found the name (AT_STATX_DONT_SYNC): a network or FUSE file system then
// makes that one round trip, not a second one for attributes the walk does not use. The
// lookup itself is always made, so a name that is gone or cannot be reached fails as
// it would otherwise.
int examineRelative(int folderFd, const char* name, EntryFacts& facts) {
  struct statx st;
  if (::statx(folderFd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO,
              &st) != 0) {
    return errno;
  }
  facts.isFolder = S_ISDIR(st.stx_mode);
  facts.id = {static_cast<std::uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor)),
              static_cast<std::uint64_t>(st.stx_ino)};
  return 0;
}

// Comparing these first settles almost every pair without touching the names.
std::uint64_t sortKeyOf(const char* name, std::size_t length) {
  std::uint64_t key = 0;
  std::memcpy(&key, name, length < 8 ? length : 8);
  if constexpr (std::endian::native == std::endian::little) key = __builtin_bswap64(key);
  return key;
}

// Appends every name of the folder; false when a read fails.
bool readNames(int fd, char* records, FolderListing& listing) {
  for (;;) {
    const long n = readRecords(fd, records, kRecordsSize);
    if (n < 0) {
      listing.err = errno;
      return false;
    }
    if (n == 0) return true;
    // Names take less room than their records; growing by doubling keeps a huge folder,
    // read in many calls, from being copied over and over.
    std::vector<char>& names = listing.names;
    const std::size_t needed = names.size() + static_cast<std::size_t>(n);
    if (names.capacity() < needed) names.reserve(std::max(needed, 2 * names.capacity()));
    for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
      const char* record = records + at;
      unsigned short recordLength;
      std::memcpy(&recordLength, record + kRecordLengthAt, sizeof recordLength);
      at += recordLength;
      const char* name = record + kNameAt;
      const std::size_t length = std::strlen(name);
      if (name[0] == '.' && (length == 1 || (length == 2 && name[1] == '.'))) continue;
      FolderEntry entry;
      entry.sortKey = sortKeyOf(name, length);
      entry.nameAt = static_cast<std::uint32_t>(names.size());
      entry.nameLength = static_cast<std::uint16_t>(length);
      names.insert(names.end(), name, name + length + 1);
      listing.entries.push_back(entry);
    }
  }
}

// Unsigned byte order, a name before every longer name it begins.
void sortEntries(FolderListing& listing) {
  const char* const names = listing.names.data();
  std::sort(listing.entries.begin(), listing.entries.end(),
            [names](const FolderEntry& a, const FolderEntry& b) {
              if (a.sortKey != b.sortKey) return a.sortKey < b.sortKey;
              // Equal keys: the shorter name, if one ends within the key, is a prefix.
              if (a.nameLength <= 8 || b.nameLength <= 8) return a.nameLength < b.nameLength;
              const std::size_t common = std::min(a.nameLength, b.nameLength) - 8u;
              const int order = std::memcmp(names + a.nameAt + 8, names + b.nameAt + 8, common);
              return order != 0 ? order < 0 : a.nameLength < b.nameLength;
            });
}

}  // namespace

int openFolder(const char* path) {
  const int fd = base::openRetrying(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? -errno : fd;
}

void closeFolder(int fd) { ::close(fd); }

void readFolderNames(int fd, ReadScratch& scratch, FolderListing& listing) {
  listing.listed = false;
  listing.err = 0;
  listing.names.clear();
  listing.entries.clear();
  listing.folderIds.clear();
  listing.raws.clear();
  if (!scratch.records) scratch.records.reset(new char[kRecordsSize]);
  // A folder that fails part-way gives no names at all: half a listing would make the
  // walk depend on where the failure struck.
  if (!readNames(fd, scratch.records.get(), listing)) {
    listing.names.clear();
    listing.entries.clear();
    return;
  }
  sortEntries(listing);
  // One place per entry while ranges are examined, wherever they are; settling keeps
  // those of the folders.
  listing.folderIds.resize(listing.entries.size());
  listing.listed = true;
}

namespace {

// The sidecar of the JPEG `name`, examined following links: relative to the folder,
// unless the source says otherwise or the whole path would be too long for the system,
// which must then give its own answer.
int examineSidecarOf(int examineFd, const FolderSource& source, std::string_view name) {
  std::string sidecar;
  sidecarNameOf(name, sidecar);
  if (source.sidecarsByPath || source.childPrefix.size() + sidecar.size() >= PATH_MAX) {
    return examineSidecar(std::string(source.childPrefix).append(sidecar));
  }
  return examineSidecarRelative(examineFd, sidecar.c_str());
}

}  // namespace

std::size_t examineEntries(int fd, const FolderSource& source, FolderListing& listing,
                           std::size_t begin, std::size_t end, const std::atomic<bool>& stop) {
  const int examineFd = source.examineIn >= 0 ? source.examineIn : fd;
  for (std::size_t i = begin; i < end; ++i) {
    if (stop.load(std::memory_order_relaxed)) return end;
    FolderEntry& entry = listing.entries[i];
    const char* name = listing.names.data() + entry.nameAt;
    EntryFacts facts;
    int err;
    // A child path the system would refuse as too long must fail here as it would by
    // path, not succeed relative to the folder.
    if (source.childPrefix.size() + entry.nameLength >= PATH_MAX) {
      err = ENAMETOOLONG;
    } else if (source.examineErr != 0) {
      err = source.examineErr;
    } else {
      err = examineRelative(examineFd, name, facts);
    }
    if (err != 0) {
      entry.kind = EntryKind::Failed;
      entry.err = err;
      return i;
    }
    if (facts.isFolder) {
      entry.kind = EntryKind::Folder;
      listing.folderIds[i] = facts.id;
    } else {
      entry.kind = EntryKind::Other;
      if (source.matchSidecars && isJpegName({name, entry.nameLength})) {
        entry.sidecarErr = examineSidecarOf(examineFd, source, {name, entry.nameLength});
      }
    }
  }
  return end;
}

void settleListing(const FolderSource& source, FolderListing& listing) {
  std::vector<FolderEntry>& entries = listing.entries;
  std::size_t kept = 0;
  std::size_t folders = 0;
  for (; kept < entries.size(); ++kept) {
    if (entries[kept].kind == EntryKind::Folder) {
      // In place: a folder's rank among the folders is never above its index.
      listing.folderIds[folders++] = listing.folderIds[kept];
    } else if (entries[kept].kind == EntryKind::Failed) {
      ++kept;
      break;
    }
  }
  // The walk ends at the failed entry and never looks at the rest.
  entries.resize(kept);
  listing.folderIds.resize(folders);
  // On the reader's thread, like the sidecars' examinations, and not on the walk's.
  if (source.matchSidecars) indexRawFiles(listing);
}

void readOpenFolder(int fd, const FolderSource& source, ReadScratch& scratch,
                    FolderListing& listing, const std::atomic<bool>& stop) {
  readFolderNames(fd, scratch, listing);
  if (!listing.listed) return;
  examineEntries(fd, source, listing, 0, listing.entries.size(), stop);
  settleListing(source, listing);
}

}  // namespace fernhollow::app
