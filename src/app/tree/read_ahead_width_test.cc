#include "app/tree/read_ahead_width.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "app/tree/width_control.h"
#include "support/descriptors.h"
#include "support/share.h"
#include "support/tree.h"

namespace fernhollow::app {
namespace {

using std::chrono::microseconds;

TEST(ReadAheadWidth, ManyHelpersWhereCallsWaitOneEachCpuElsewhere) {
  struct Case {
    bool remote;
    microseconds quickest;
    std::size_t cpus;
    std::size_t helpers, partEntries;
  };
  const Case cases[] = {
      {false, microseconds(1), 15, 15, kQuickPartEntries},
      {false, microseconds(0), 1, 1, kQuickPartEntries},
      {false, microseconds(0), 0, 1, kQuickPartEntries},
      {false, microseconds(199), 4, 4, kQuickPartEntries},
      // One CPU must not make a share scan one call at a time.
      {true, microseconds(0), 1, kSlowFileSystemHelpers, kSlowPartEntries},
      {true, microseconds(900), 15, kSlowFileSystemHelpers, kSlowPartEntries},
      // A kind not known as remote that answers slowly, such as a disk that seeks.
      {false, microseconds(200), 2, kSlowFileSystemHelpers, kSlowPartEntries},
      {true, microseconds(1000), 512, 512, kSlowPartEntries},
  };
  for (const Case& c : cases) {
    const ReadAheadWidth width = widthFor({c.remote, c.quickest}, c.cpus);
    EXPECT_EQ(width.helpers, c.helpers) << c.remote << " " << c.quickest.count() << " " << c.cpus;
    EXPECT_EQ(width.partEntries, c.partEntries) << c.remote << " " << c.quickest.count();
    EXPECT_EQ(width.heldFolders,
              c.partEntries == kSlowPartEntries ? kSlowHeldFolders : kQuickHeldFolders);
    // Where calls wait, how many of the helpers are at work is learned, from a few;
    // elsewhere all are from the start.
    EXPECT_EQ(width.learnFrom, c.partEntries == kSlowPartEntries ? kStartWidth : 0u);
  }
}

// On FUSE a folder's lookups queue one behind the other: folders are parted in larger
// parts, so that the helpers spread over folders. All else is as on any share.
TEST(ReadAheadWidth, FuseFoldersAreExaminedInLargerParts) {
  const ReadAheadWidth share = widthFor({true, microseconds(900)}, 4);
  const ReadAheadWidth fuse = widthFor({true, microseconds(900), true}, 4);
  EXPECT_EQ(share.partEntries, kSlowPartEntries);
  EXPECT_EQ(fuse.partEntries, kOneByOnePartEntries);
  EXPECT_GT(kOneByOnePartEntries, kSlowPartEntries);
  EXPECT_EQ(fuse.helpers, share.helpers);
  EXPECT_EQ(fuse.heldFolders, share.heldFolders);
  EXPECT_EQ(fuse.learnFrom, share.learnFrom);
  // A quick local disk stays as it is.
  EXPECT_EQ(widthFor({false, microseconds(1), true}, 4).partEntries, kQuickPartEntries);
}

// Helpers short of descriptors wait for each other's; with hundreds of them under a
// limit of a few hundred descriptors that waiting, not the share, would set the pace.
TEST(ReadAheadWidth, NoMoreHelpersThanTheDescriptorsLeftCanServe) {
  struct Case {
    std::size_t helpers, heldFolders, left, expected;
  };
  const Case cases[] = {
      {256, 4, SIZE_MAX, 256},
      {256, 4, 1000, (1000 - kReservedDescriptors) / 5},
      {15, 8, 1000, 15},
      {15, 8, 16 + 9 * 3, 3},
      // However few are left, one helper: it and the walk share what there is.
      {15, 8, 20, 1},
      {15, 8, 0, 1},
      {0, 8, 1000, 0},
  };
  for (const Case& c : cases) {
    const ReadAheadWidth width =
        withinDescriptors({c.helpers, kSlowPartEntries, c.heldFolders, kStartWidth}, c.left);
    EXPECT_EQ(width.helpers, c.expected) << c.helpers << " helpers, " << c.left << " left";
    // A width learned begins within the helpers there may be.
    EXPECT_EQ(width.learnFrom, std::min(kStartWidth, c.expected));
    EXPECT_EQ(width.partEntries, kSlowPartEntries);
    EXPECT_EQ(width.heldFolders, c.heldFolders);
  }
}

TEST(ReadAheadWidth, TheDescriptorsLeftAreTheLimitLessThoseOpen) {
  // Descriptors a test runner passes on need not be the lowest ones, so the open ones
  // are counted, not guessed from the lowest free one.
  testing::DescriptorLimit limit(40);
  struct rlimit now;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  const std::size_t left = descriptorsLeft();
  EXPECT_EQ(left, now.rlim_cur - static_cast<rlim_t>(testing::openDescriptors()));
  EXPECT_LE(left, 40u);
}

TEST(ReadAheadWidth, NetworkAndFuseKindsAreRemote) {
  // statfs's f_type is signed: the kinds above 2^31 can come out negative.
  for (const long type : {0x6969L, 0xFF534D42L, static_cast<long>(static_cast<int>(0xFE534D42u)),
                          0x65735546L, 0x517BL}) {
    EXPECT_TRUE(isRemoteKind(type)) << std::hex << type;
  }
  // ext4, tmpfs, XFS, Btrfs, overlay.
  for (const long type : {0xEF53L, 0x01021994L, 0x58465342L, 0x9123683EL, 0x794C7630L}) {
    EXPECT_FALSE(isRemoteKind(type)) << std::hex << type;
  }
}

// The stand-in share is a FUSE mount: remote, its lookups one by one; the folder it
// mirrors is neither.
TEST(ReadAheadWidth, AFuseMountIsToldByItsKind) {
  const testing::TempTree backing;
  const testing::ShareMount share(backing.root(), microseconds(1));
  if (!share.unavailable().empty()) GTEST_SKIP() << "no share to look at: " << share.unavailable();
  ASSERT_TRUE(share.mounted());
  const auto signsOf = [](const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    const FileSystemSigns signs = kindSigns(fd);
    if (fd >= 0) ::close(fd);
    return signs;
  };
  const FileSystemSigns onShare = signsOf(share.root());
  EXPECT_TRUE(onShare.remote);
  EXPECT_TRUE(onShare.lookupsOneByOne);
  EXPECT_FALSE(signsOf(backing.root()).lookupsOneByOne);
  EXPECT_FALSE(kindSigns(-1).remote);
}

}  // namespace
}  // namespace fernhollow::app
