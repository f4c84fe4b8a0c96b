// Runs unprivileged (as uid 65534 when the tests run as root, who would be granted what
// these cases refuse; otherwise as the account itself).
#include <sys/stat.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/log_lines.h"
#include "support/runner.h"
#include "support/tree.h"

namespace fernhollow::testing {
namespace {

using Lines = std::vector<std::string>;

// Each case fills the tree, lets runUnprivileged narrow the mode of one folder and run the
// program, then compares exit status and log, and mostly calls entriesLeft to see which files
// survived. Files are added before the run, because the tree is handed over at its start. The
// paths in restricted link the two helpers: the first records them, the second restores and
// forgets them.
class Permissions : public ::testing::Test {
 protected:
  // Hands the tree to the unprivileged account, then takes away the given permissions.
  RunResult runUnprivileged(const std::vector<std::string>& args,
                            const std::vector<std::pair<std::string, mode_t>>& modes) {
    tree.handToUnprivileged();
    for (const auto& [relative, mode] : modes) {
      // An empty relative path stands for the root of the tree itself.
      tree.setMode(relative, mode);
      restricted.push_back(relative);
    }
    RunOptions options;
    options.unprivileged = true;
    return runFernhollow(args, options);
  }

  // What the run left, seen with the permissions given back: an account that is not
  // root could not look into the folders it was refused itself.
  Lines entriesLeft() {
    // Restored in the order given, so a folder inside another restricted one would have to come
    // after it: chmod needs search permission on every parent.
    for (const std::string& relative : restricted) tree.setMode(relative, 0755);
    restricted.clear();
    return tree.entries();
  }

  std::string p(const char* relative) const { return tree.path(relative); }

  TempTree tree;
  std::vector<std::string> restricted;
};

TEST_F(Permissions, AFolderThatCannotBeListedIsPassedOverSilently) {
  tree.addFile("a.jpg");
  tree.addFile("a.cr2");
  tree.addFile("locked/b.jpg");
  tree.addFile("z.jpg");
  // Mode 0300 leaves write and search but no read, so listing the folder fails. locked/b.jpg has
  // no sidecar either, yet it is never found: the counts are 1 of 2, and only z.jpg goes.
  const RunResult result = runUnprivileged(
      {"-imagesRootPath=" + tree.root(), "-dryRun=false", "-logLevel=debug"}, {{"locked", 0300}});
  EXPECT_EQ(result.exitStatus, 0) << result;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(logLines(result.out), (Lines{
                                      startLine(),
                                      foundLine(p("a.jpg")),
                                      foundLine(p("z.jpg")),
                                      existsLine(p("a.cr2")),
                                      keptLine(p("a.jpg")),
                                      doesNotExistLine(p("z.cr2")),
                                      scheduleLine(p("z.jpg")),
                                      countsLine(1, 2, tree.root()),
                                      deletionStartLine(1),
                                      deletingLine(p("z.jpg")),
                                  }));
  EXPECT_EQ(entriesLeft(), (Lines{"a.cr2", "a.jpg", "locked/", "locked/b.jpg"}));
}

TEST_F(Permissions, ARootThatCannotBeListedYieldsNoJpegs) {
  tree.addFile("a.jpg");
  tree.addFile("b.jpg");
  tree.addFile("b.cr2");
  const RunResult result =
      runUnprivileged({"-imagesRootPath=" + tree.root(), "-dryRun=false"}, {{"", 0300}});
  // A root that cannot be listed counts as 0 of 0 and ends with status 3 and the two guard lines.
  // Mode 0300 would still permit unlinking, so a.jpg, which has no sidecar, survives because the
  // run never tries.
  EXPECT_EQ(result.exitStatus, 3) << result;
  const auto guard = guardLines(tree.root());
  EXPECT_EQ(logLines(result.out),
            (Lines{startLine(), countsLine(0, 0, tree.root()), guard[0], guard[1]}));
  EXPECT_EQ(entriesLeft(), (Lines{"a.jpg", "b.cr2", "b.jpg"}));
}

struct UnsearchableCase {
  std::string folder;      // listed, but its entries cannot be examined
  std::string firstEntry;  // the first of them in byte order
};

TEST_F(Permissions, AFolderThatCanBeListedButNotSearchedEndsTheScan) {
  tree.addFile("a.jpg");
  tree.addFile("m/c.jpg");
  tree.addFile("m/B.jpg");
  tree.addFile("z.jpg");
  tree.addFile("z.cr2");
  // In byte order "B" (0x42) sorts before "c" (0x63), so m/B.jpg is the entry that fails although
  // m/c.jpg was added first.
  const UnsearchableCase cases[] = {{"", p("a.jpg")}, {"m", p("m/B.jpg")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    // Mode 0600 lets the names be read, but lstat on an entry needs the missing search bit. The
    // error ends the run before any deletion, so the same tree serves both rounds once entriesLeft
    // has given the mode back.
    const RunResult result =
        runUnprivileged({"-imagesRootPath=" + tree.root(), "-dryRun=false"}, {{c.folder, 0600}});
    EXPECT_EQ(result.exitStatus, 2) << result;
    EXPECT_EQ(logLines(result.out),
              (Lines{startLine(), cleanUpFailedLine(tree.root()),
                     errorLine("lstat " + c.firstEntry + ": permission denied")}));
    EXPECT_EQ(entriesLeft(), (Lines{"a.jpg", "m/", "m/B.jpg", "m/c.jpg", "z.cr2", "z.jpg"}));
  }
}

TEST_F(Permissions, ASidecarBehindAnUnsearchableFolderIsReportedAndItsJpegKept) {
  tree.addFile("vault/a.raw");
  tree.addFile("photos/a.jpg");
  // The link itself can be examined, as photos keeps its mode; only following it into vault is
  // refused. That is an error, not proof that the sidecar is missing, so a.jpg must stay.
  tree.addLink("../vault/a.raw", "photos/a.cr2");
  tree.addFile("photos/b.jpg");
  tree.addFile("photos/b.cr2");
  tree.addFile("photos/c.jpg");
  const std::string root = p("photos");
  const std::string denied = "stat " + root + "/a.cr2: permission denied";
  const RunResult result = runUnprivileged(
      {"-imagesRootPath=" + root, "-dryRun=false", "-logLevel=debug"}, {{"vault", 0600}});
  EXPECT_EQ(result.exitStatus, 0) << result;
  EXPECT_EQ(
      linesStartingWith(logLines(result.out), {"file ", kCheckFailedHead, "Found ", kDeletingHead}),
      (Lines{
          foundLine(root + "/a.jpg"),
          foundLine(root + "/b.jpg"),
          foundLine(root + "/c.jpg"),
          statErrorLine(root + "/a.cr2", denied),
          checkFailedLine(root + "/a.jpg", denied),
          existsLine(root + "/b.cr2"),
          keptLine(root + "/b.jpg"),
          doesNotExistLine(root + "/c.cr2"),
          scheduleLine(root + "/c.jpg"),
          countsLine(1, 3, root),
          deletingLine(root + "/c.jpg"),
      }));
  EXPECT_TRUE(tree.has("photos/a.jpg"));
  EXPECT_FALSE(tree.has("photos/c.jpg"));
}

TEST_F(Permissions, AFailedDeletionIsLoggedAndTheRestStillDeleted) {
  tree.addFile("a/1.jpg");
  tree.addFile("b/2.jpg");
  tree.addFile("c/3.jpg");
  tree.addFile("keep.jpg");
  tree.addFile("keep.cr2");
  // Mode 0555 still allows listing and searching, so b/2.jpg is scheduled like the others;
  // unlinking it needs write permission on b, and only that step fails.
  const RunResult result =
      runUnprivileged({"-imagesRootPath=" + tree.root(), "-dryRun=false"}, {{"b", 0555}});
  EXPECT_EQ(result.exitStatus, 0) << result;
  const auto lines = logLines(result.out);
  // The last five lines are one start line, three deletions and one failure. The min keeps the
  // iterator from going before begin() when the log is shorter, so the comparison below fails
  // cleanly instead.
  const Lines deletion(lines.end() - std::min<size_t>(lines.size(), 5), lines.end());
  EXPECT_EQ(deletion, (Lines{
                          deletionStartLine(3),
                          deletingLine(p("a/1.jpg")),
                          deletingLine(p("b/2.jpg")),
                          failedDeletionLine(p("b/2.jpg"), "permission denied"),
                          deletingLine(p("c/3.jpg")),
                      }));
  EXPECT_EQ(entriesLeft(), (Lines{"a/", "b/", "b/2.jpg", "c/", "keep.cr2", "keep.jpg"}));
}

}  // namespace
}  // namespace fernhollow::testing
