// How wide the read-ahead goes, by what the file system under the root shows.
//
// Where calls are answered from memory or a local disk, the time of a scan is processor
// time: one helper per CPU keeps every CPU busy, and more would only wait for the lock.
// On a network share (NFS, SMB) or a FUSE file system, each call is a round trip that
// keeps its thread waiting, the server answers many at once, and the scan takes the
// calls times the latency divided by the calls in flight: there the helpers are many,
// whatever the CPUs, and a folder's entries are examined in small parts by several of
// them at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace fernhollow::app {

struct FileSystemSigns {
  bool remote = false;  // the kind of file system is one of the network or FUSE kinds
  // The quickest of the first calls made on the root; a local disk answers in
  // microseconds, from its cache in less than one.
  std::chrono::nanoseconds quickestCall{0};
  // A FUSE file system: the kernel sends it the lookups of one folder one after another
  // unless it asks for them at once, and the libfuse of Debian 12 (3.14) never passes
  // that request on. Helpers in one folder then queue behind each other.
  bool lookupsOneByOne = false;
};

// Folders are examined whole, by whoever reads them.
inline constexpr std::size_t kWholeFolders = SIZE_MAX;

struct ReadAheadWidth {
  std::size_t helpers = 0;
  // A folder with more entries than this is examined in parts of this many.
  std::size_t partEntries = kWholeFolders;
  // Folders each helper keeps open on its way down from the root (folder_chain.h).
  std::size_t heldFolders = 8;
  // 0: all the helpers at work from the start. Otherwise the helpers at work are
  // learned from the file system's answers (width_control.h), beginning with this
  // many, and `helpers` is the most there may be.
  std::size_t learnFrom = 0;
};

// Calls that take this long show a file system that waits on something.
inline constexpr std::chrono::microseconds kSlowCall{200};

// The most helpers on a slow file system: past about this many calls in flight, a
// share's own request queue, not the latency, sets the pace. How many of them are at
// work is learned from the answers, from kStartWidth (width_control.h) on.
inline constexpr std::size_t kSlowFileSystemHelpers = 256;

// Parts of a folder's entries: on a slow file system small, so that a folder of a few
// dozen photos is examined by several helpers at once; on a quick one only folders far
// larger than a helper's share of the work are parted.
inline constexpr std::size_t kSlowPartEntries = 8;
// Where one folder's lookups come one after another, several helpers in a folder only
// overlap what follows each lookup: there the parts are larger, a few to a folder of a
// hundred photos, so that the helpers spread over folders, while there are still parts
// enough for the width to learn from.
inline constexpr std::size_t kOneByOnePartEntries = 32;
inline constexpr std::size_t kQuickPartEntries = 4096;

// Folders a helper keeps open: on a slow file system fewer, as there are many more
// helpers; a photo tree is rarely more than four deep.
inline constexpr std::size_t kSlowHeldFolders = 4;
inline constexpr std::size_t kQuickHeldFolders = 8;

ReadAheadWidth widthFor(const FileSystemSigns& signs, std::size_t cpus);

// Descriptors kept for the walk's own folders, the root and the rest of the process.
inline constexpr std::size_t kReservedDescriptors = 16;

// The width with no more helpers than `descriptorsLeft` lets keep their folders open
// (and open one more) at once: helpers that run out wait for each other's descriptors,
// which is safe but, with hundreds of them, far slower than fewer helpers. At least one.
ReadAheadWidth withinDescriptors(ReadAheadWidth width, std::size_t descriptorsLeft);

// How many more descriptors the process may open: its limit less those open now.
std::size_t descriptorsLeft();

// A width fixed by hand for tests and benchmarks (FERNHOLLOW_READ_AHEAD_WIDTH=N in the
// environment, N at least 1): that many helpers, none learned; parts and held folders
// as the file system calls for. Not an option: a width that fits is learned.
std::optional<std::size_t> widthFixedByHand();

struct WidthControl;

// For tests and benchmarks: with FERNHOLLOW_WIDTH_REPORT=FILE in the environment, appends
// to FILE a line "<stage> width W widest M windows N" (the width at the end, the most
// allowed, the windows measured) once a stage is over, followed by " <name> V" where a
// name is given. Nothing otherwise.
void reportWidth(const char* stage, const WidthControl& width, const char* name = nullptr,
                 std::size_t value = 0);

// Whether statfs's f_type names a network or FUSE file system.
bool isRemoteKind(long type);

inline constexpr long kFuseKind = 0x65735546;

// What the kind of the file system of the open descriptor fd tells: whether it is such
// a kind, and whether it is FUSE.
FileSystemSigns kindSigns(int fd);

}  // namespace fernhollow::app
