// Faults that no real tree can be made to produce on demand: an entry vanishing between
// its folder's listing and its examination, a folder read that breaks off, a sidecar on
// a failing disk, a deletion refused by a busy or read-only file system, a full or
// interrupted standard output. A preloaded library (tests/faults/shim.c) injects them
// into the binary under test; every case also checks that its fault really struck.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/faults.h"
#include "support/log_lines.h"
#include "support/runner.h"
#include "support/tree.h"

namespace fernhollow::testing {
namespace {

using Lines = std::vector<std::string>;

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    struct stat info;
    ASSERT_EQ(::stat(FERNHOLLOW_FAULT_SHIM, &info), 0)
        << "no fault library at " << FERNHOLLOW_FAULT_SHIM;
  }

  // Runs the binary with the shim preloaded and the given rules; `rules` names paths
  // relative to the tree as {name}, replaced here by the tree's path.
  RunResult runWithFaults(const std::vector<std::string>& args, const std::string& rules) {
    RunOptions options;
    addFaults(options, rules, faultLog());
    return runFernhollow(args, options);
  }

  // One line per fault that struck: "<op> <target> errno <n>" or "<op> <target> short".
  Lines struck() const {
    std::ifstream in(faultLog());
    Lines lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string faultLog() const { return scratch.path("faults.log"); }
  std::string p(const std::string& relative) const { return tree.path(relative); }

  TempTree tree;
  TempTree scratch;  // outside the tree, so that the run never sees the fault log
};

// The examination of a listed entry fails as if someone removed the entry in between.
TEST_F(Faults, AnEntryThatVanishesAfterTheListingEndsTheScan) {
  tree.addFile("a.jpg");
  tree.addFile("a.cr2");
  tree.addFile("b.jpg");
  tree.addFile("sub/c.jpg");
  tree.addFile("sub/deeper/d.jpg");
  tree.addFile("z.jpg");
  const Lines before = tree.entries();
  for (const std::string vanishing : {"b.jpg", "sub", "sub/c.jpg", "sub/deeper", "z.jpg"}) {
    SCOPED_TRACE(vanishing);
    ::unlink(faultLog().c_str());
    const RunResult result = runWithFaults({"-imagesRootPath=" + tree.root(), "-dryRun=false"},
                                           "lstat:" + p(vanishing) + ":ENOENT");
    EXPECT_EQ(result.exitStatus, 2) << result;
    EXPECT_EQ(logLines(result.out),
              (Lines{startLine(), cleanUpFailedLine(tree.root()),
                     errorLine("lstat " + p(vanishing) + ": no such file or directory")}));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(struck(), Lines{"lstat " + p(vanishing) + " errno 2"});
    EXPECT_EQ(tree.entries(), before);
  }
}

struct ListingFault {
  std::string rules;  // with {bad} standing for the folder's path
  std::string description;
};

// A folder that cannot be read to its end is passed over with everything in it, without
// a word, and the walk goes on with its next sibling.
TEST_F(Faults, AFolderWhoseListingFailsIsPassedOverSilently) {
  const ListingFault faults[] = {
      {"getdents:{bad}:EIO>1", "fails after the first read"},
      {"getdents:{bad}:EIO", "fails on the first read"},
      {"open:{bad}:EACCES", "cannot be opened"},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.description);
    TempTree tree;
    tree.addFile("bad/x.jpg");
    tree.addFile("bad/deeper/y.jpg");
    tree.addFile("keep.jpg");
    tree.addFile("keep.cr2");
    tree.addFile("next/n.jpg");
    tree.addFile("z.jpg");
    std::string rules = fault.rules;
    rules.replace(rules.find("{bad}"), 5, tree.path("bad"));
    ::unlink(faultLog().c_str());
    const RunResult result = runWithFaults(
        {"-imagesRootPath=" + tree.root(), "-dryRun=false", "-logLevel=debug"}, rules);
    EXPECT_EQ(result.exitStatus, 0) << result;
    const std::string root = tree.root();
    EXPECT_EQ(logLines(result.out),
              (Lines{startLine(), foundLine(root + "/keep.jpg"), foundLine(root + "/next/n.jpg"),
                     foundLine(root + "/z.jpg"), existsLine(root + "/keep.cr2"),
                     keptLine(root + "/keep.jpg"), doesNotExistLine(root + "/next/n.cr2"),
                     scheduleLine(root + "/next/n.jpg"), doesNotExistLine(root + "/z.cr2"),
                     scheduleLine(root + "/z.jpg"),
                     // Of the folders without RAW files only the one listed is named.
                     noRawFolderLine(root + "/next", 1), countsLine(2, 3, root), hintsLine(1, 2),
                     deletionStartLine(2), deletingLine(root + "/next/n.jpg"),
                     deletingLine(root + "/z.jpg")}));
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(struck().empty());
    EXPECT_EQ(tree.entries(), (Lines{"bad/", "bad/deeper/", "bad/deeper/y.jpg", "bad/x.jpg",
                                     "keep.cr2", "keep.jpg", "next/"}));
  }
}

TEST_F(Faults, ARootWhoseListingFailsPartWayHoldsNoJpeg) {
  tree.addFile("a.jpg");
  tree.addFile("a.cr2");
  tree.addFile("b.jpg");
  const Lines before = tree.entries();
  const RunResult result = runWithFaults({"-imagesRootPath=" + tree.root(), "-dryRun=false"},
                                         "getdents:" + tree.root() + ":EIO>1");
  EXPECT_EQ(result.exitStatus, 3) << result;
  Lines expected{startLine(), countsLine(0, 0, tree.root())};
  for (const auto& line : guardLines(tree.root())) expected.push_back(line);
  EXPECT_EQ(logLines(result.out), expected);
  EXPECT_EQ(struck(), Lines{"getdents " + tree.root() + " errno 5"});
  EXPECT_EQ(tree.entries(), before);
}

struct SidecarFault {
  std::string errnoName;
  std::string reason;
  bool sidecarPresent;  // the fault strikes whether or not the sidecar is there
};

TEST_F(Faults, ASidecarThatCannotBeExaminedKeepsItsJpeg) {
  const SidecarFault faults[] = {
      {"EIO", "input/output error", true},
      {"EIO", "input/output error", false},
      {"EACCES", "permission denied", true},
      {"EACCES", "permission denied", false},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.errnoName + (fault.sidecarPresent ? " with" : " without") + " sidecar");
    TempTree tree;
    tree.addFile("a.jpg");
    tree.addFile("a.cr2");
    tree.addFile("b.jpg");
    if (fault.sidecarPresent) tree.addFile("b.cr2");
    tree.addFile("c.jpg");
    const std::string root = tree.root();
    const std::string statError = "stat " + root + "/b.cr2: " + fault.reason;
    ::unlink(faultLog().c_str());
    const RunResult result =
        runWithFaults({"-imagesRootPath=" + root, "-dryRun=false", "-logLevel=debug"},
                      "stat:" + root + "/b.cr2:" + fault.errnoName);
    EXPECT_EQ(result.exitStatus, 0) << result;
    EXPECT_EQ(logLines(result.out),
              (Lines{startLine(), foundLine(root + "/a.jpg"), foundLine(root + "/b.jpg"),
                     foundLine(root + "/c.jpg"), existsLine(root + "/a.cr2"),
                     keptLine(root + "/a.jpg"), statErrorLine(root + "/b.cr2", statError),
                     checkFailedLine(root + "/b.jpg", statError), doesNotExistLine(root + "/c.cr2"),
                     scheduleLine(root + "/c.jpg"), countsLine(1, 3, root), deletionStartLine(1),
                     deletingLine(root + "/c.jpg")}));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(struck().size(), 1u);
    EXPECT_TRUE(tree.has("b.jpg"));
    EXPECT_FALSE(tree.has("c.jpg"));
  }
}

// Without any existing sidecar, the JPEG whose check failed is what keeps the guard from
// holding: it counts as found but not as missing.
TEST_F(Faults, AFailedSidecarCheckCountsAsFoundButNotAsMissing) {
  tree.addFile("a.jpg");
  tree.addFile("b.jpg");
  tree.addFile("c.jpg");
  const std::string root = tree.root();
  const RunResult result =
      runWithFaults({"-imagesRootPath=" + root, "-dryRun=false"}, "stat:" + root + "/b.cr2:EIO");
  EXPECT_EQ(result.exitStatus, 0) << result;
  EXPECT_EQ(logLines(result.out),
            (Lines{startLine(), scheduleLine(root + "/a.jpg"),
                   checkFailedLine(root + "/b.jpg", "stat " + root + "/b.cr2: input/output error"),
                   scheduleLine(root + "/c.jpg"), countsLine(2, 3, root), deletionStartLine(2),
                   deletingLine(root + "/a.jpg"), deletingLine(root + "/c.jpg")}));
  EXPECT_EQ(tree.entries(), Lines{"b.jpg"});
}

struct DeletionFault {
  std::string rules;  // with {b} standing for the path of b.jpg
  std::string reason;
};

// A deletion refused in the middle of the list is reported with the error worth showing,
// and the files after it are deleted all the same.
TEST_F(Faults, AFailedDeletionIsReportedAndTheRestAreDeleted) {
  const DeletionFault faults[] = {
      // The folder attempt fails with "not a directory", so the first attempt's error counts.
      {"unlink:{b}:EBUSY", "device or resource busy"},
      {"unlink:{b}:EROFS", "read-only file system"},
      // When the folder attempt fails for another reason, its error is the one shown.
      {"unlink:{b}:EISDIR;rmdir:{b}:EBUSY", "device or resource busy"},
      {"unlink:{b}:EPERM;rmdir:{b}:EROFS", "read-only file system"},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.rules);
    TempTree tree;
    tree.addFile("a.jpg");
    tree.addFile("b.jpg");
    tree.addFile("c.jpg");
    tree.addFile("keep.jpg");
    tree.addFile("keep.cr2");
    const std::string root = tree.root();
    std::string rules = fault.rules;
    for (size_t at; (at = rules.find("{b}")) != std::string::npos;) {
      rules.replace(at, 3, root + "/b.jpg");
    }
    ::unlink(faultLog().c_str());
    const RunResult result = runWithFaults({"-imagesRootPath=" + root, "-dryRun=false"}, rules);
    EXPECT_EQ(result.exitStatus, 0) << result;
    // The refusal is learned from the removal, which comes after the line: its own line
    // may come a few lines later.
    std::string why;
    EXPECT_EQ(
        outcomesInPlace(logLines(result.out), why),
        (Lines{startLine(), scheduleLine(root + "/a.jpg"), scheduleLine(root + "/b.jpg"),
               scheduleLine(root + "/c.jpg"), countsLine(3, 4, root), deletionStartLine(3),
               deletingLine(root + "/a.jpg"), deletingLine(root + "/b.jpg"),
               failedDeletionLine(root + "/b.jpg", fault.reason), deletingLine(root + "/c.jpg")}));
    EXPECT_EQ(why, "");
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(struck().empty());
    EXPECT_EQ(tree.entries(), (Lines{"b.jpg", "keep.cr2", "keep.jpg"}));
  }
}

// Runs that write several lines and end in each of the ways that leave the tree alone.
struct OutputRun {
  std::string name;
  std::string root;  // relative to the tree
  int exitStatus;
};

void PrintTo(const OutputRun& run, std::ostream* os) { *os << run.name; }

class OutputFaults : public Faults, public ::testing::WithParamInterface<OutputRun> {
 protected:
  void SetUp() override {
    Faults::SetUp();
    tree.addFile("a.jpg");
    tree.addFile("a.cr2");
    tree.addFile("b.jpg");
    tree.addFile("sub/c.JPG");
    tree.addFile("sub/c.cr2");
    tree.addFile("sub/d.jpeg");
    tree.addFile("orphans/e.jpg");
    tree.addFile("orphans/f.jpg");
  }

  std::vector<std::string> args() const {
    return {"-imagesRootPath=" + tree.path(GetParam().root), "-logLevel=debug"};
  }

  // The same run without any fault, to compare against.
  RunResult reference() {
    const RunResult result = runFernhollow(args());
    EXPECT_EQ(result.exitStatus, GetParam().exitStatus) << result;
    EXPECT_GE(logLines(result.out).size(), 3u) << result;
    return result;
  }
};

TEST_P(OutputFaults, AFullOutputLosesEachLineWithANoticeAndChangesNothingElse) {
  const RunResult expected = reference();
  const RunResult result = runWithFaults(args(), "write:1:ENOSPC");
  EXPECT_EQ(result.exitStatus, expected.exitStatus) << result;
  EXPECT_EQ(result.out, "");
  std::string notices;
  for (size_t i = 0; i < logLines(expected.out).size(); ++i) {
    notices += "Failed to write to log, write /dev/stdout: no space left on device\n";
  }
  EXPECT_EQ(result.err, notices);
  EXPECT_EQ(struck().size(), logLines(expected.out).size());
}

TEST_P(OutputFaults, InterruptedAndShortWritesStillGiveTheWholeOutput) {
  const RunResult expected = reference();
  // Every other write interrupted; writes cut to a few bytes or to a single one.
  for (const std::string rules : {"write:1:EINTR/2", "write:1:short/7", "write:1:short/1"}) {
    SCOPED_TRACE(rules);
    ::unlink(faultLog().c_str());
    const RunResult result = runWithFaults(args(), rules);
    EXPECT_EQ(result.exitStatus, expected.exitStatus) << result;
    EXPECT_EQ(logLines(result.out), logLines(expected.out));
    EXPECT_EQ(result.err, "");
    EXPECT_GE(struck().size(), logLines(expected.out).size());
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, OutputFaults,
                         ::testing::Values(OutputRun{"DryRun", "", 0},
                                           OutputRun{"Guard", "orphans", 3},
                                           OutputRun{"MissingRoot", "missing", 2}),
                         [](const ::testing::TestParamInfo<OutputRun>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace fernhollow::testing
