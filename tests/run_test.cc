// Whole clean-up runs: the guard, the dry run, the deletion and the exit statuses.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/log_lines.h"
#include "support/runner.h"
#include "support/tree.h"

namespace fernhollow::testing {
namespace {

using Lines = std::vector<std::string>;

// With no arguments there is no root to scan, so the run stops after its start line with one
// error. The error is expected in the log on standard output, which leaves standard error empty.
TEST(Run, WithoutRootEndsWithStatusOne) {
  const RunResult result = runFernhollow({});
  EXPECT_EQ(result.exitStatus, 1) << result;
  EXPECT_EQ(logLines(result.out),
            (Lines{startLine(), errorLine("No images root folder set, exiting.")}));
  EXPECT_EQ(result.err, "");
}

// One root the scan must fail on; the test uses it both as the flag value and inside the expected
// messages.
struct FailedScanCase {
  std::string root;  // relative to the tree, which is also the working directory
  std::string reason;
};

// Exit status 2 stands for a scan that failed at the root itself, as opposed to 1 for no root
// given and 3 for a scan the guard refuses.
TEST(Run, ARootThatCannotBeExaminedEndsWithStatusTwo) {
  TempTree tree;
  tree.addFile("file.txt");
  tree.addFile("photos/a.jpg");
  const FailedScanCase cases[] = {
      {tree.path("missing"), "no such file or directory"},
      {"missing", "no such file or directory"},
      {"photos/../missing", "no such file or directory"},
      {tree.path("file.txt/photos"), "not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    // The working directory is the tree, so "missing" and "photos/../missing" resolve inside it.
    // Debug level shows that nothing else is logged between the start line and the failure.
    const RunResult result =
        runFernhollow({"-imagesRootPath=" + c.root, "-dryRun=false", "-logLevel=debug"},
                      {.workingDirectory = tree.root()});
    EXPECT_EQ(result.exitStatus, 2) << result;
    // The root is logged as it was typed: "photos/../missing" must not be shortened to "missing"
    // in either message. The last case gets a different reason because file.txt is a regular file
    // and cannot have a path below it.
    EXPECT_EQ(logLines(result.out), (Lines{startLine(), cleanUpFailedLine(c.root),
                                           errorLine("lstat " + c.root + ": " + c.reason)}));
    EXPECT_EQ(result.err, "");
  }
  EXPECT_TRUE(tree.has("photos/a.jpg"));
}

// No JPEG with a sidecar means a wrong root: nothing is deleted, whatever dryRun says.
class Guard : public ::testing::TestWithParam<std::vector<std::string>> {
 protected:
  // Runs on the fixture's tree with the extra arguments of the current parameter and expects
  // status 3. The caller passes the lines due between the start line and the guard's own lines, so
  // files must be added before this call.
  void expectRefused(const Lines& before) {
    std::vector<std::string> args{"-imagesRootPath=" + tree.root()};
    args.insert(args.end(), GetParam().begin(), GetParam().end());
    const RunResult result = runFernhollow(args);
    EXPECT_EQ(result.exitStatus, 3) << result;
    Lines expected{startLine()};
    expected.insert(expected.end(), before.begin(), before.end());
    for (const auto& line : guardLines(tree.root())) expected.push_back(line);
    EXPECT_EQ(logLines(result.out), expected);
    EXPECT_EQ(result.err, "");
  }
  // GoogleTest builds a new fixture for every test and parameter, so each run starts with an empty
  // tree.
  TempTree tree;
};

// The first number of the counts line is the JPEGs scheduled, the second the JPEGs found. Here
// both are 0, so the guard must also refuse when there is nothing to delete; a RAW file alone does
// not satisfy it.
TEST_P(Guard, NoJpegAtAll) {
  tree.addFile("a.cr2");
  tree.addFile("notes.txt");
  tree.addFolder("empty");
  const Lines before = tree.entries();
  expectRefused({countsLine(0, 0, tree.root())});
  EXPECT_EQ(tree.entries(), before);
}

// Two of two JPEGs are scheduled, which leaves none with a sidecar. The schedule and counts lines
// still come first, because the guard can decide only after every JPEG has been checked.
TEST_P(Guard, EveryJpegWithoutSidecar) {
  tree.addFile("a.jpg");
  tree.addFile("sub/b.jpeg");
  // A RAW file in the same folder as b.jpeg but with another base name, so it is nobody's sidecar
  // and the guard still refuses.
  tree.addFile("sub/x.cr2");
  const Lines before = tree.entries();
  expectRefused({scheduleLine(tree.path("a.jpg")), scheduleLine(tree.path("sub/b.jpeg")),
                 countsLine(2, 2, tree.root())});
  EXPECT_EQ(tree.entries(), before);
}

// The empty argument list relies on dry run being the default; the second list turns it off. Both
// must give the same log and status.
INSTANTIATE_TEST_SUITE_P(DryRunOnAndOff, Guard,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"-dryRun=false"}));

// The opposite end from the guard tests: 0 of 2 JPEGs are scheduled, so the run goes through and
// ends with status 0. Both runs can share one tree because neither may change it.
TEST(Run, AllJpegsWithSidecarsDeleteNothing) {
  TempTree tree;
  tree.addFile("a.jpg");
  tree.addFile("a.cr2");
  // The JPEG's extension may be upper case and still pair with b.cr2, since it is replaced as a
  // whole when the sidecar's path is formed.
  tree.addFile("sub/b.JPG");
  tree.addFile("sub/b.cr2");
  const Lines before = tree.entries();
  {
    const RunResult result = runFernhollow({"-imagesRootPath=" + tree.root()});
    EXPECT_EQ(result.exitStatus, 0) << result;
    EXPECT_EQ(logLines(result.out),
              (Lines{startLine(), countsLine(0, 2, tree.root()), dryRunLine()}));
  }
  {
    // A real run announces a deletion of 0 files and then writes no deleting line; the dry-run
    // line is absent.
    const RunResult result = runFernhollow({"-imagesRootPath=" + tree.root(), "-dryRun=false"});
    EXPECT_EQ(result.exitStatus, 0) << result;
    EXPECT_EQ(logLines(result.out),
              (Lines{startLine(), countsLine(0, 2, tree.root()), deletionStartLine(0)}));
  }
  EXPECT_EQ(tree.entries(), before);
}

// Two orphans, one of them in a subfolder, beside JPEGs that keep their sidecars.
class Orphans : public ::testing::Test {
 protected:
  // Four JPEGs, of which a/x.jpg and b.jpeg have no sidecar. The pairs y and c are needed as well:
  // without them all JPEGs would be orphans and the guard would end the run with status 3.
  void SetUp() override {
    tree.addFile("a/x.jpg");
    tree.addFile("a/y.jpg");
    tree.addFile("a/y.cr2");
    tree.addFile("b.jpeg");
    tree.addFile("c.jpg");
    tree.addFile("c.cr2");
  }
  TempTree tree;
};

TEST_F(Orphans, ADryRunListsThemAndDeletesNothing) {
  const Lines before = tree.entries();
  const RunResult result = runFernhollow({"-imagesRootPath=" + tree.root()});
  EXPECT_EQ(result.exitStatus, 0) << result;
  EXPECT_EQ(logLines(result.out), (Lines{startLine(), scheduleLine(tree.path("a/x.jpg")),
                                         scheduleLine(tree.path("b.jpeg")),
                                         countsLine(2, 4, tree.root()), dryRunLine()}));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(tree.entries(), before);
}

// Scheduling and deleting are separate passes: both schedule lines and the counts 2 of 4 must
// appear before the first deleting line, and deletions follow the order of scheduling.
TEST_F(Orphans, ARealRunDeletesExactlyThem) {
  const RunResult result = runFernhollow({"-imagesRootPath=" + tree.root(), "-dryRun=false"});
  EXPECT_EQ(result.exitStatus, 0) << result;
  EXPECT_EQ(
      logLines(result.out),
      (Lines{startLine(), scheduleLine(tree.path("a/x.jpg")), scheduleLine(tree.path("b.jpeg")),
             countsLine(2, 4, tree.root()), deletionStartLine(2),
             deletingLine(tree.path("a/x.jpg")), deletingLine(tree.path("b.jpeg"))}));
  EXPECT_EQ(result.err, "");
  // Folder "a/" and the two complete pairs remain; just the two scheduled files are gone.
  EXPECT_EQ(tree.entries(), (Lines{"a/", "a/y.cr2", "a/y.jpg", "c.cr2", "c.jpg"}));
}

// A failed sidecar check is logged and the run carries on to status 0. The JPEG concerned, b.jpg,
// is not scheduled but is still part of the total: 2 of 3. That total also keeps the guard from
// refusing, since 2 is less than 3.
TEST(Run, ASidecarThatCannotBeExaminedKeepsItsJpegOutOfBothCounts) {
  TempTree tree;
  tree.addFile("a.jpg");
  tree.addFile("b.jpg");
  tree.addFile("c.jpg");
  // The link's target comes first, its own path second. b.cr2 and loop.cr2 point at each other, so
  // following either one never reaches a file and stat fails, which is not the same as the sidecar
  // being absent.
  tree.addLink("loop.cr2", "b.cr2");
  tree.addLink("b.cr2", "loop.cr2");
  const RunResult result = runFernhollow({"-imagesRootPath=" + tree.root(), "-dryRun=false"});
  EXPECT_EQ(result.exitStatus, 0) << result;
  EXPECT_EQ(
      logLines(result.out),
      (Lines{startLine(), scheduleLine(tree.path("a.jpg")),
             checkFailedLine(tree.path("b.jpg"),
                             "stat " + tree.path("b.cr2") + ": too many levels of symbolic links"),
             scheduleLine(tree.path("c.jpg")), countsLine(2, 3, tree.root()), deletionStartLine(2),
             deletingLine(tree.path("a.jpg")), deletingLine(tree.path("c.jpg"))}));
  EXPECT_EQ(tree.entries(), (Lines{"b.cr2", "b.jpg", "loop.cr2"}));
}

// Links named like JPEGs are treated as JPEGs, whether they lead to a file, a folder or nothing.
// The pair a.jpg and a.cr2 makes it 3 of 4 and so gets the run past the guard.
TEST(Run, AJpegThatIsASymbolicLinkIsDeletedItselfNotItsTarget) {
  TempTree tree;
  tree.addFile("outside/real.jpg");
  tree.addFolder("outside/album");
  tree.addFile("photos/a.jpg");
  tree.addFile("photos/a.cr2");
  // A relative target is resolved from the folder holding the link, so "../outside" leads from
  // photos to its sibling.
  tree.addLink("../outside/real.jpg", "photos/file.jpg");
  tree.addLink("../outside/album", "photos/folder.jpg");
  tree.addLink("nowhere", "photos/gone.jpg");
  // The root is photos, not the tree, so outside/real.jpg is neither counted nor scheduled on its
  // own account and can be lost only through a link.
  const std::string root = tree.path("photos");
  const RunResult result = runFernhollow({"-imagesRootPath=" + root, "-dryRun=false"});
  EXPECT_EQ(result.exitStatus, 0) << result;
  EXPECT_EQ(logLines(result.out),
            (Lines{startLine(), scheduleLine(root + "/file.jpg"),
                   scheduleLine(root + "/folder.jpg"), scheduleLine(root + "/gone.jpg"),
                   countsLine(3, 4, root), deletionStartLine(3), deletingLine(root + "/file.jpg"),
                   deletingLine(root + "/folder.jpg"), deletingLine(root + "/gone.jpg")}));
  EXPECT_EQ(tree.entries(), (Lines{"outside/", "outside/album/", "outside/real.jpg", "photos/",
                                   "photos/a.cr2", "photos/a.jpg"}));
}

// The sidecar check follows links and asks just whether something is there. A folder, a link to a
// file and a link to a device all count; a dangling link does not, so c.jpg is the one orphan
// among four.
TEST(Run, SidecarsCountAsExistingWhenTheirPathLeadsAnywhere) {
  TempTree tree;
  tree.addFile("raw/b.raw");
  tree.addFile("photos/a.jpg");
  tree.addFolder("photos/a.cr2");
  tree.addFile("photos/b.jpg");
  tree.addLink("../raw/b.raw", "photos/b.cr2");
  tree.addFile("photos/c.jpg");
  tree.addLink("../raw/missing.raw", "photos/c.cr2");
  tree.addFile("photos/d.jpg");
  tree.addLink("/dev/null", "photos/d.cr2");
  const std::string root = tree.path("photos");
  const RunResult result =
      runFernhollow({"-imagesRootPath=" + root, "-dryRun=false", "-logLevel=debug"});
  EXPECT_EQ(result.exitStatus, 0) << result;
  // Keeps the lines on sidecar checks, verdicts and deletions, so the expected list need not
  // repeat the walk and the counts. The check and kept lines need debug level.
  const Lines matching =
      linesStartingWith(logLines(result.out), {"file ", kKeptHead, kScheduleHead, kDeletingHead});
  EXPECT_EQ(matching, (Lines{
                          existsLine(root + "/a.cr2"),
                          keptLine(root + "/a.jpg"),
                          existsLine(root + "/b.cr2"),
                          keptLine(root + "/b.jpg"),
                          doesNotExistLine(root + "/c.cr2"),
                          scheduleLine(root + "/c.jpg"),
                          existsLine(root + "/d.cr2"),
                          keptLine(root + "/d.jpg"),
                          deletingLine(root + "/c.jpg"),
                      }));
  EXPECT_FALSE(tree.has("photos/c.jpg"));
  // Only the JPEG is deleted; the dangling link that failed to count as its sidecar stays.
  EXPECT_TRUE(tree.has("photos/c.cr2"));
  EXPECT_TRUE(tree.has("photos/a.jpg") && tree.has("photos/b.jpg") && tree.has("photos/d.jpg"));
}

// Canon cameras name the RAW file IMG_1234.CR2. Only a lower-case ".cr2" is a JPEG's
// sidecar, so such JPEGs are scheduled as ever, but each with a warning that names the
// RAW file beside it, in upper or mixed case; a JPEG with no RAW file at all gets none.
// The counts and the real run are what they would be without the warning.
TEST(Run, AJpegBesideARawInAnotherLetterCaseIsScheduledWithAWarning) {
  TempTree tree;
  // The keep pair leaves one JPEG with a sidecar, so 3 of 4 are scheduled and the guard lets the
  // run pass. IMG_4.CR2 has no JPEG beside it and must not appear in the log. The names assume a
  // case-sensitive file system, where IMG_1.CR2 is not found as IMG_1.cr2.
  for (const char* name : {"keep.jpg", "keep.cr2", "c/IMG_1.CR2", "c/IMG_1.JPG", "c/IMG_2.Cr2",
                           "c/IMG_2.jpg", "c/IMG_3.jpg", "c/IMG_4.CR2"}) {
    tree.addFile(name);
  }
  const auto scheduled = [&](const std::string& jpeg) { return scheduleLine(tree.path(jpeg)); };
  const auto warned = [&](const std::string& raw, const std::string& jpeg) {
    return warningLine("Found " + tree.path(raw) + " beside " + tree.path(jpeg) +
                       ", but only a lower-case .cr2 counts as its raw file");
  };
  // The part of the log both runs share. Each warning directly follows the schedule line of its
  // JPEG, and the hints line says 2 of 3 because IMG_3.jpg has no warning.
  const Lines matching = {scheduled("c/IMG_1.JPG"), warned("c/IMG_1.CR2", "c/IMG_1.JPG"),
                          scheduled("c/IMG_2.jpg"), warned("c/IMG_2.Cr2", "c/IMG_2.jpg"),
                          scheduled("c/IMG_3.jpg"), countsLine(3, 4, tree.root()),
                          hintsLine(2, 3)};
  {
    const RunResult result = runFernhollow({"-imagesRootPath=" + tree.root()});
    EXPECT_EQ(result.exitStatus, 0) << result;
    Lines expected{startLine()};
    expected.insert(expected.end(), matching.begin(), matching.end());
    expected.push_back(dryRunLine());
    EXPECT_EQ(logLines(result.out), expected);
  }
  // The dry run above left the tree as it was, so the real run must log the same schedule,
  // warnings and counts before it deletes.
  const RunResult result = runFernhollow({"-imagesRootPath=" + tree.root(), "-dryRun=false"});
  EXPECT_EQ(result.exitStatus, 0) << result;
  Lines expected{startLine()};
  expected.insert(expected.end(), matching.begin(), matching.end());
  expected.push_back(deletionStartLine(3));
  for (const char* jpeg : {"c/IMG_1.JPG", "c/IMG_2.jpg", "c/IMG_3.jpg"}) {
    expected.push_back(deletingLine(tree.path(jpeg)));
  }
  EXPECT_EQ(logLines(result.out), expected);
  EXPECT_EQ(tree.entries(),
            (Lines{"c/", "c/IMG_1.CR2", "c/IMG_2.Cr2", "c/IMG_4.CR2", "keep.cr2", "keep.jpg"}));
}

}  // namespace
}  // namespace fernhollow::testing
