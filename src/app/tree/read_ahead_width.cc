#include "app/tree/read_ahead_width.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/tree/width_control.h"
#include "base/eintr.h"

namespace fernhollow::app {
namespace {

// f_type values (linux/magic.h and the file systems' own headers, which not every
// system installs).
constexpr unsigned long kRemoteKinds[] = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    kFuseKind,   // FUSE (sshfs, GlusterFS, rclone, ...)
    0x00C36400,  // Ceph
    0x01021997,  // 9P
    0x5346414F,  // AFS (OpenAFS)
    0x6B414653,  // AFS (kAFS)
    0x73757245,  // Coda
    0x564C,      // NCP
    0x0BD00BD0,  // Lustre
    0x47504653,  // GPFS
    0x01161970,  // GFS2
    0x7461636F,  // OCFS2
};

}  // namespace

ReadAheadWidth widthFor(const FileSystemSigns& signs, std::size_t cpus) {
  if (cpus == 0) cpus = 1;
  if (signs.remote || signs.quickestCall >= kSlowCall) {
    return {cpus > kSlowFileSystemHelpers ? cpus : kSlowFileSystemHelpers,
            signs.lookupsOneByOne ? kOneByOnePartEntries : kSlowPartEntries, kSlowHeldFolders,
            kStartWidth};
  }
  return {cpus, kQuickPartEntries, kQuickHeldFolders, 0};
}

ReadAheadWidth withinDescriptors(ReadAheadWidth width, std::size_t descriptorsLeft) {
  const std::size_t usable =
      descriptorsLeft > kReservedDescriptors ? descriptorsLeft - kReservedDescriptors : 0;
  std::size_t most = usable / (width.heldFolders + 1);
  if (most == 0) most = 1;
  if (width.helpers > most) width.helpers = most;
  if (width.learnFrom > width.helpers) width.learnFrom = width.helpers;
  return width;
}

std::optional<std::size_t> widthFixedByHand() {
  const char* text = std::getenv("FERNHOLLOW_READ_AHEAD_WIDTH");
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  const unsigned long long width = std::strtoull(text, &end, 10);
  if (*end != '\0' || width == 0 || width > 4096) return std::nullopt;
  return static_cast<std::size_t>(width);
}

std::size_t descriptorsLeft() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return SIZE_MAX;
  }
  // Counting costs a listing of a few entries, once per run; without /proc, the
  // descriptors of a process that has just started are few.
  std::size_t open = kReservedDescriptors;
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    open = 0;
    while (const dirent* entry = ::readdir(fds)) open += entry->d_name[0] != '.';
    ::closedir(fds);
  }
  const auto most = static_cast<std::size_t>(limit.rlim_cur);
  return most > open ? most - open : 0;
}

void reportWidth(const char* stage, const WidthControl& width, const char* name,
                 std::size_t value) {
  const char* file = std::getenv("FERNHOLLOW_WIDTH_REPORT");
  if (file == nullptr || *file == '\0') return;
  char extra[64] = "";
  if (name != nullptr) std::snprintf(extra, sizeof extra, " %s %zu", name, value);
  char line[192];
  const int length = std::snprintf(line, sizeof line, "%s width %zu widest %zu windows %llu%s\n",
                                   stage, allowed(width), width.widest,
                                   static_cast<unsigned long long>(width.windows), extra);
  const int fd = base::retryOnEintr(
      [&] { return ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644); });
  if (fd < 0) return;
  // One write of one short line, appended whole; a failure only loses the report.
  [[maybe_unused]] const ssize_t written = ::write(fd, line, static_cast<std::size_t>(length));
  ::close(fd);
}

namespace {

// f_type is a signed long on some systems, and the magic numbers above 2^31 come out
// negative there; only the low 32 bits carry the kind.
unsigned long kindBits(long type) { return static_cast<unsigned long>(type) & 0xFFFFFFFFul; }

}  // namespace

bool isRemoteKind(long type) {
  const unsigned long kind = kindBits(type);
  for (const unsigned long remote : kRemoteKinds) {
    if (kind == remote) return true;
  }
  return false;
}

FileSystemSigns kindSigns(int fd) {
  struct statfs st;
  FileSystemSigns signs;
  if (base::retryOnEintr([&] { return ::fstatfs(fd, &st); }) != 0) return signs;
  signs.remote = isRemoteKind(static_cast<long>(st.f_type));
  signs.lookupsOneByOne = kindBits(static_cast<long>(st.f_type)) == kindBits(kFuseKind);
  return signs;
}

}  // namespace fernhollow::app
