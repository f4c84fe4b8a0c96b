// The stand-in network share shows its backing as it is at every moment (nothing is
// answered from the kernel's caches), deletes through to it, refuses callers what the
// backing's modes refuse them, and leaves nothing mounted or running behind.
#include "support/share.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/runner.h"
#include "support/tree.h"

namespace fernhollow::testing {
namespace {

using namespace std::chrono_literals;

struct Listed {
  ino_t ino;
  unsigned char type;
  bool operator==(const Listed&) const = default;
};

// What a folder's listing says about each entry, "." and ".." left out.
std::map<std::string, Listed> listing(const std::string& folder) {
  std::map<std::string, Listed> entries;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    ADD_FAILURE() << "opendir " << folder << ": " << std::strerror(errno);
    return entries;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") entries[name] = {entry->d_ino, entry->d_type};
  }
  ::closedir(dir);
  return entries;
}

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int lstatError(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 ? 0 : errno;
}

bool listedAsMounted(const std::string& path) {
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    if (line.find(" " + path + " ") != std::string::npos) return true;
  }
  return false;
}

class Share : public ::testing::Test {
 protected:
  void SetUp() override {
    share_ = std::make_unique<ShareMount>(backing_.root(), 100us);
    if (!share_->unavailable().empty()) GTEST_SKIP() << share_->unavailable();
    ASSERT_TRUE(share_->mounted());
  }

  TempTree backing_;
  std::unique_ptr<ShareMount> share_;
};

TEST_F(Share, ShowsTheBackingAsItIs) {
  backing_.addFile("2019/IMG_0001.jpg", "jpeg bytes");
  backing_.addFile("2019/IMG_0001.cr2");
  backing_.addLink("IMG_0001.jpg", "2019/link.jpg");
  backing_.addFolder("2019/empty");
  const ShareMount& share = *share_;
  EXPECT_NE(share.root(), backing_.root());

  // The same entries, with the backing's own inode numbers in the listing and in each
  // examination: the program checks one against the other.
  EXPECT_EQ(listing(share.path("2019")), listing(backing_.path("2019")));
  EXPECT_EQ(listing(share.path("2019")).size(), 4u);
  for (const char* name : {"2019", "2019/IMG_0001.jpg", "2019/link.jpg", "2019/empty"}) {
    struct stat through, direct;
    ASSERT_EQ(::lstat(share.path(name).c_str(), &through), 0) << name;
    ASSERT_EQ(::lstat(backing_.path(name).c_str(), &direct), 0) << name;
    EXPECT_EQ(through.st_ino, direct.st_ino) << name;
    EXPECT_EQ(through.st_mode, direct.st_mode) << name;
    EXPECT_EQ(through.st_uid, direct.st_uid) << name;
    EXPECT_EQ(through.st_size, direct.st_size) << name;
    EXPECT_EQ(through.st_mtim.tv_sec, direct.st_mtim.tv_sec) << name;
  }
  struct stat rootThrough, rootDirect;
  ASSERT_EQ(::stat(share.root().c_str(), &rootThrough), 0);
  ASSERT_EQ(::stat(backing_.root().c_str(), &rootDirect), 0);
  EXPECT_EQ(rootThrough.st_ino, rootDirect.st_ino);
  EXPECT_NE(rootThrough.st_dev, rootDirect.st_dev);

  char target[64] = {};
  EXPECT_EQ(::readlink(share.path("2019/link.jpg").c_str(), target, sizeof target - 1), 12);
  EXPECT_STREQ(target, "IMG_0001.jpg");
  EXPECT_EQ(contentOf(share.path("2019/link.jpg")), "jpeg bytes");

  struct statvfs shareSpace, backingSpace;
  ASSERT_EQ(::statvfs(share.root().c_str(), &shareSpace), 0);
  ASSERT_EQ(::statvfs(backing_.root().c_str(), &backingSpace), 0);
  EXPECT_EQ(shareSpace.f_blocks, backingSpace.f_blocks);
  EXPECT_EQ(shareSpace.f_bsize, backingSpace.f_bsize);
}

// Each of these would be answered from a cache of the kernel, and wrongly, if the share
// let it keep one: a name missing a moment ago, an entry gone since, a mode changed
// since (also asked through an open descriptor, which looks up no name), a listing
// grown since (also with the folder's times put back, which a cached listing is
// checked against), an entry replaced by one of another kind, the content of a file.
TEST_F(Share, AsksTheBackingEveryTime) {
  const ShareMount& share = *share_;
  backing_.addFolder("folder");
  EXPECT_EQ(lstatError(share.path("folder/late.jpg")), ENOENT);
  backing_.addFile("folder/late.jpg");
  EXPECT_EQ(lstatError(share.path("folder/late.jpg")), 0);

  EXPECT_EQ(listing(share.path("folder")).size(), 1u);
  backing_.addFile("folder/later.jpg");
  EXPECT_EQ(listing(share.path("folder")).size(), 2u);
  struct stat before;
  ASSERT_EQ(::stat(backing_.path("folder").c_str(), &before), 0);
  backing_.addFile("folder/latest.jpg");
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, backing_.path("folder").c_str(), times, 0), 0);
  EXPECT_EQ(listing(share.path("folder")).size(), 3u);

  const int open = ::open(share.path("folder/later.jpg").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(open, 0);
  struct stat seen;
  EXPECT_EQ(::fstat(open, &seen), 0);
  EXPECT_EQ(seen.st_mode & 07777, 0644u);
  backing_.setMode("folder/later.jpg", 0604);
  EXPECT_EQ(::fstat(open, &seen), 0);
  EXPECT_EQ(seen.st_mode & 07777, 0604u);
  ::close(open);

  backing_.setMode("folder/late.jpg", 0600);
  struct stat info;
  ASSERT_EQ(::lstat(share.path("folder/late.jpg").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  backing_.setMode("folder/late.jpg", 0640);
  ASSERT_EQ(::lstat(share.path("folder/late.jpg").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  ASSERT_EQ(::unlink(backing_.path("folder/late.jpg").c_str()), 0);
  EXPECT_EQ(lstatError(share.path("folder/late.jpg")), ENOENT);

  backing_.addFolder("folder/late.jpg");
  ASSERT_EQ(::lstat(share.path("folder/late.jpg").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // Rewritten in place to the same size and with its times put back, a file whose
  // pages the kernel kept would read as it was.
  backing_.writeFile("file", "first");
  EXPECT_EQ(contentOf(share.path("file")), "first");
  struct stat written;
  ASSERT_EQ(::stat(backing_.path("file").c_str(), &written), 0);
  backing_.writeFile("file", "other");
  const timespec fileTimes[2] = {written.st_atim, written.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, backing_.path("file").c_str(), fileTimes, 0), 0);
  EXPECT_EQ(contentOf(share.path("file")), "other");
}

TEST_F(Share, DeletesThroughToTheBackingAndWritesNothing) {
  const ShareMount& share = *share_;
  backing_.addFile("a/IMG_0002.jpg");
  backing_.addFile("full/kept.jpg");
  backing_.addFolder("a/empty");
  EXPECT_EQ(::unlink(share.path("a/IMG_0002.jpg").c_str()), 0);
  EXPECT_EQ(::rmdir(share.path("a/empty").c_str()), 0);
  EXPECT_EQ(::rmdir(share.path("full").c_str()), -1);
  EXPECT_EQ(errno, ENOTEMPTY);
  EXPECT_EQ(::unlink(share.path("a/IMG_0002.jpg").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(backing_.entries(), (std::vector<std::string>{"a/", "full/", "full/kept.jpg"}));

  // A name deleted through the share and made again behind its back is the new entry.
  backing_.addFile("a/IMG_0002.jpg", "new");
  EXPECT_EQ(contentOf(share.path("a/IMG_0002.jpg")), "new");

  EXPECT_EQ(::open(share.path("full/kept.jpg").c_str(), O_WRONLY | O_CLOEXEC), -1);
  EXPECT_EQ(errno, EROFS);
}

// As root the share is open to the unprivileged user, and the backing's modes bind
// that user there as they would on the backing; as an ordinary account the account's
// own modes bind it.
TEST_F(Share, RefusesCallersWhatTheModesRefuse) {
  const ShareMount& share = *share_;
  backing_.addFile("open/a.jpg");
  backing_.addFile("closed/b.jpg");
  backing_.addFile("fixed/c.jpg");
  backing_.handToUnprivileged();
  backing_.setMode("closed", 0000);
  backing_.setMode("fixed", 0555);
  RunOptions unprivileged;
  unprivileged.unprivileged = true;

  const RunResult listed = run("/bin/ls", {"ls", share.path("open")}, unprivileged);
  EXPECT_EQ(listed.exitStatus, 0) << listed;
  EXPECT_EQ(listed.out, "a.jpg\n");
  const RunResult refused = run("/bin/ls", {"ls", share.path("closed")}, unprivileged);
  EXPECT_NE(refused.exitStatus, 0) << refused;
  EXPECT_NE(refused.err.find("Permission denied"), std::string::npos) << refused;
  const RunResult kept = run("/bin/rm", {"rm", "-f", share.path("fixed/c.jpg")}, unprivileged);
  EXPECT_NE(kept.exitStatus, 0) << kept;
  EXPECT_NE(kept.err.find("Permission denied"), std::string::npos) << kept;
  const RunResult removed = run("/bin/rm", {"rm", share.path("open/a.jpg")}, unprivileged);
  EXPECT_EQ(removed.exitStatus, 0) << removed;

  backing_.setMode("closed", 0755);
  backing_.setMode("fixed", 0755);
  EXPECT_EQ(backing_.entries(), (std::vector<std::string>{"closed/", "closed/b.jpg", "fixed/",
                                                          "fixed/c.jpg", "open/"}));
}

TEST(ShareMountEnd, LeavesNothingMounted) {
  TempTree backing;
  backing.addFile("a.jpg");
  std::string root;
  {
    ShareMount share(backing.root(), 0us);
    if (!share.unavailable().empty()) GTEST_SKIP() << share.unavailable();
    ASSERT_TRUE(share.mounted());
    root = share.root();
    EXPECT_TRUE(listedAsMounted(root));
    EXPECT_EQ(lstatError(share.path("a.jpg")), 0);
  }
  EXPECT_FALSE(listedAsMounted(root));
  EXPECT_EQ(lstatError(root), ENOENT);
  EXPECT_TRUE(backing.has("a.jpg"));
}

}  // namespace
}  // namespace fernhollow::testing
