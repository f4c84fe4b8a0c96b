// A tree that changes under the run. Folders swapped for symbolic links, moved away or
// replaced, and RAW files that appear, at a moment the test chooses: the preloaded fault
// library (tests/faults/shim.c) changes the tree just before a call of the run's own (the
// opening of a folder by the scan, the first line of the deletion loop, a deletion's
// examination of a sidecar). Nothing outside the root may be deleted,
// no JPEG whose RAW file is there by then, and every refusal is logged.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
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

// ---------------------------------------------------------------------------------
// During the deletion loop.

// Twenty orphans in z and one JPEG that keeps its RAW file, so that the run goes on past
// the guard. Outside the root a folder holds JPEGs of the same names, for a link to lead
// to. The deletions run ahead of their lines on helpers, so the moment of a change is
// tied to a call of the run's own, by the preloaded fault library: the first line of the
// deletion loop, before any folder is reached, or the examination that a deletion makes.
class OrphansInZ {
 public:
  static constexpr int kOrphans = 20;

  OrphansInZ() {
    tree.addFile("keep.jpg");
    tree.addFile("keep.cr2");
    for (int i = 1; i <= kOrphans; ++i) {
      tree.addFile("z/" + name(i));
      outside.addFile(name(i));
    }
  }

  static std::string name(int i) { return (i < 10 ? "p0" : "p") + std::to_string(i) + ".jpg"; }
  std::string orphan(int i) const { return tree.path("z/" + name(i)); }

  // Runs with the fault rules, "{z}", "{root}" and "{outside}" standing for those folders.
  RunResult runWith(std::string rules, bool withoutHelpers = false) {
    for (const auto& [name, path] : {std::pair<std::string, std::string>{"{z}", tree.path("z")},
                                     {"{root}", tree.root()},
                                     {"{outside}", outside.root()}}) {
      for (size_t at; (at = rules.find(name)) != std::string::npos;)
        rules.replace(at, name.size(), path);
    }
    // The first thread is the one that waits for hang-ups, without which no run starts.
    if (withoutHelpers) rules += ";thread:new:EAGAIN>1";
    RunOptions options;
    addFaults(options, rules, scratch.path("faults.log"));
    return runFernhollow({"-imagesRootPath=" + tree.root(), "-dryRun=false"}, options);
  }

  // The log expected: for each orphan its announcement and what `outcome` says came of it.
  Lines logWith(const std::function<Lines(int)>& outcome) const {
    Lines lines{startLine()};
    for (int i = 1; i <= kOrphans; ++i) lines.push_back(scheduleLine(orphan(i)));
    // z holds no RAW file at all, which the log points out before the counts.
    lines.push_back(noRawFolderLine(tree.path("z"), kOrphans));
    lines.push_back(countsLine(kOrphans, kOrphans + 1, tree.root()));
    lines.push_back(hintsLine(kOrphans, kOrphans));
    lines.push_back(deletionStartLine(kOrphans));
    for (int i = 1; i <= kOrphans; ++i) {
      lines.push_back(deletingLine(orphan(i)));
      for (const auto& line : outcome(i)) lines.push_back(line);
    }
    return lines;
  }

  TempTree tree;
  TempTree outside;
  TempTree scratch;  // for the fault log, out of the run's way
};

struct FolderChange {
  std::string name;
  std::string steps;  // for the fault library
  std::string reason;
  Lines treeLeft;
};

// z moved out of the root after the scan, and its place taken by a link, by another
// folder or by nothing: none of its JPEGs is deleted, neither through the link, nor in
// the new folder, nor in z where it went. Every refusal is logged.
TEST(DuringDeletion, AFolderThatIsNoLongerTheOneScannedIsNotEntered) {
  const std::string moveZ = "rename|{z}|{outside}/z-moved";
  const FolderChange changes[] = {
      {"swapped for a link",
       moveZ + "|symlink|{outside}|{z}",
       "directory replaced since the scan",
       {"keep.cr2", "keep.jpg", "z"}},
      {"replaced by another folder",
       moveZ + "|mkdir|{z}|file|{z}/p20.jpg",
       "directory replaced since the scan",
       {"keep.cr2", "keep.jpg", "z/", "z/p20.jpg"}},
      {"moved away", moveZ, "no such file or directory", {"keep.cr2", "keep.jpg"}},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    OrphansInZ run;
    const RunResult result =
        run.runWith("write:1+" + std::string(kDeletionStartHead) + ":run=" + change.steps);
    EXPECT_EQ(result.exitStatus, 0) << result;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(logLines(result.out), run.logWith([&](int i) {
      return Lines{failedDeletionLine(run.orphan(i), change.reason)};
    }));
    Lines outsideLeft;
    for (int i = 1; i <= OrphansInZ::kOrphans; ++i) outsideLeft.push_back(OrphansInZ::name(i));
    outsideLeft.push_back("z-moved/");
    for (int i = 1; i <= OrphansInZ::kOrphans; ++i)
      outsideLeft.push_back("z-moved/" + OrphansInZ::name(i));
    EXPECT_EQ(run.outside.entries(), outsideLeft);
    EXPECT_EQ(run.tree.entries(), change.treeLeft);
  }
}

// A folder is checked each time the loop comes to it again, not only when it is first
// opened. z is visited three times: for z/a.jpg, for z/m/x.jpg below it, and for z/n.jpg.
// Just before z/a.jpg goes, z is swapped for a link: that deletion, in the folder
// checked a moment before, still goes ahead where z now is; the later visits find z
// replaced and delete nothing. Without helpers the loop takes the visits one after the
// other, which is what makes the moment certain.
TEST(DuringDeletion, EachVisitOfAFolderChecksItAgain) {
  TempTree tree, outside, scratch;
  tree.addFile("keep.jpg");
  tree.addFile("keep.cr2");
  for (const char* jpeg : {"z/a.jpg", "z/m/x.jpg", "z/n.jpg"}) {
    tree.addFile(jpeg);
    outside.addFile(std::string(jpeg).substr(2));
  }
  RunOptions options;
  addFaults(options,
            "unlink:" + tree.path("z/a.jpg") + ":run=rename|" + tree.path("z") + "|" +
                outside.path("z-moved") + "|symlink|" + outside.root() + "|" + tree.path("z") +
                ";thread:new:EAGAIN>1",
            scratch.path("faults.log"));
  const RunResult result =
      runFernhollow({"-imagesRootPath=" + tree.root(), "-dryRun=false"}, options);
  EXPECT_EQ(result.exitStatus, 0) << result;
  EXPECT_EQ(result.err, "");
  const std::string a = tree.path("z/a.jpg"), x = tree.path("z/m/x.jpg"), n = tree.path("z/n.jpg");
  EXPECT_EQ(logLines(result.out),
            (Lines{startLine(), scheduleLine(a), scheduleLine(x), scheduleLine(n),
                   noRawFolderLine(tree.path("z"), 3), countsLine(3, 4, tree.root()),
                   hintsLine(3, 3), deletionStartLine(3), deletingLine(a), deletingLine(x),
                   failedDeletionLine(x, "directory replaced since the scan"), deletingLine(n),
                   failedDeletionLine(n, "directory replaced since the scan")}));
  EXPECT_EQ(outside.entries(), (Lines{"a.jpg", "m/", "m/x.jpg", "n.jpg", "z-moved/", "z-moved/m/",
                                      "z-moved/m/x.jpg", "z-moved/n.jpg"}));
  EXPECT_EQ(tree.entries(), (Lines{"keep.cr2", "keep.jpg", "z"}));
}

// z, with 200 orphans, is moved out of the root during its own visit, just before the
// fifth of its deletions, and an empty folder put in its place: only the part under way
// as it went (32 JPEGs at most) loses anything where it went; every later part checks the
// way to z first, finds it replaced, and refuses, naming each JPEG.
TEST(DuringDeletion, AFolderMovedDuringItsVisitLosesAtMostThePartUnderWay) {
  constexpr int kInZ = 200;
  constexpr int kPart = 32;
  for (const bool withHelpers : {true, false}) {
    SCOPED_TRACE(withHelpers ? "with helpers" : "without helpers");
    TempTree tree, outside, scratch;
    tree.addFile("keep.jpg");
    tree.addFile("keep.cr2");
    const auto name = [](int i) {
      const std::string digits = std::to_string(1000 + i);
      return "p" + digits.substr(1) + ".jpg";
    };
    for (int i = 1; i <= kInZ; ++i) tree.addFile("z/" + name(i));
    const std::string moved = outside.path("z-moved");
    std::string rules = "unlink:" + tree.path("z/" + name(5)) + ":run=rename|" + tree.path("z") +
                        "|" + moved + "|mkdir|" + tree.path("z");
    if (!withHelpers) rules += ";thread:new:EAGAIN>1";
    RunOptions options;
    addFaults(options, rules, scratch.path("faults.log"));
    const RunResult result =
        runFernhollow({"-imagesRootPath=" + tree.root(), "-dryRun=false"}, options);
    EXPECT_EQ(result.exitStatus, 0) << result;
    EXPECT_EQ(result.err, "");

    // What went: the four before the move, in the root, and at most the rest of their
    // part after it, outside.
    Lines left;
    for (int i = 1; i <= kInZ; ++i) {
      if (outside.has("z-moved/" + name(i))) left.push_back(name(i));
    }
    const int lost = kInZ - static_cast<int>(left.size());
    EXPECT_GE(lost, 4);
    EXPECT_LE(lost, kPart);
    EXPECT_EQ(tree.entries(), (Lines{"keep.cr2", "keep.jpg", "z/"}));

    // Every JPEG has its line; each one left has its refusal, and no other does. A part
    // whose way was checked between the move and the new folder (ahead of its lines, or
    // in the batch under way) found nothing there, and says so.
    std::string why;
    const Lines lines = outcomesInPlace(logLines(result.out), why);
    EXPECT_EQ(why, "");
    Lines expected;
    for (int i = 1; i <= kInZ; ++i) {
      const std::string path = tree.path("z/" + name(i));
      expected.push_back(deletingLine(path));
      if (std::find(left.begin(), left.end(), name(i)) == left.end()) continue;
      const std::string gone = failedDeletionLine(path, "no such file or directory");
      expected.push_back(std::find(lines.begin(), lines.end(), gone) != lines.end()
                             ? gone
                             : failedDeletionLine(path, "directory replaced since the scan"));
    }
    const auto start = std::find(lines.begin(), lines.end(), deletionStartLine(kInZ));
    ASSERT_NE(start, lines.end()) << result;
    EXPECT_EQ(Lines(start + 1, lines.end()), expected);
  }
}

struct ArrivingSidecar {
  std::string name;
  std::string steps;  // make z/p19.cr2
  bool examinable;    // otherwise it is a link to itself
};

// A RAW file that turns up during the deletion loop, just before the deletion of its
// JPEG examines it once more, keeps the JPEG, followed like a link as the matching
// follows it. One that cannot be examined keeps its JPEG as well; the JPEGs around it go.
TEST(DuringDeletion, ARawFileThatAppearsKeepsItsJpeg) {
  const ArrivingSidecar sidecars[] = {
      {"a file", "file|{z}/p19.cr2", true},
      {"a link to a file", "symlink|../keep.cr2|{z}/p19.cr2", true},
      {"a folder", "mkdir|{z}/p19.cr2", true},
      {"a link to itself", "symlink|p19.cr2|{z}/p19.cr2", false},
  };
  for (const auto& sidecar : sidecars) {
    SCOPED_TRACE(sidecar.name);
    OrphansInZ run;
    // The matching's examination is the first; the deletion's the second.
    const RunResult result = run.runWith("stat:{z}/p19.cr2:run>1=" + sidecar.steps);
    EXPECT_EQ(result.exitStatus, 0) << result;
    EXPECT_EQ(result.err, "");
    const std::string jpeg = run.orphan(19);
    const std::string raw = run.tree.path("z/p19.cr2");
    // Learned from the examination just before the removal, after the line: the outcome
    // may come a few lines later.
    std::string why;
    EXPECT_EQ(outcomesInPlace(logLines(result.out), why), run.logWith([&](int i) {
      if (i != 19) return Lines{};
      if (!sidecar.examinable) {
        return Lines{checkFailedLine(jpeg, "stat " + raw + ": too many levels of symbolic links")};
      }
      return Lines{appearedLine(jpeg, raw)};
    }));
    EXPECT_EQ(why, "");
    EXPECT_TRUE(run.tree.has("z/p19.jpg"));
    EXPECT_FALSE(run.tree.has("z/p18.jpg"));
    EXPECT_FALSE(run.tree.has("z/p20.jpg"));
  }
}

// ---------------------------------------------------------------------------------
// During the scan.

// A root with an orphan, a folder whose JPEG keeps its RAW file, and z, whose orphan is
// where a walk that followed a swapped z would find the one outside.
class ScanOfZ {
 public:
  ScanOfZ() {
    tree.addFile("a.jpg");
    tree.addFile("inside/b.jpg");
    tree.addFile("inside/b.cr2");
    tree.addFile("z/victim.jpg");
    outside.addFile("victim.jpg");
  }

  // Runs with `steps` made just before the program opens z; in the steps {z},
  // {outside} and {inside} stand for those folders.
  RunResult runChangingZAtItsOpening(std::string steps) {
    for (const auto& [name, path] : {std::pair<std::string, std::string>{"{z}", tree.path("z")},
                                     {"{outside}", outside.root()},
                                     {"{inside}", tree.path("inside")}}) {
      for (size_t at; (at = steps.find(name)) != std::string::npos;) {
        steps.replace(at, name.size(), path);
      }
    }
    RunOptions options;
    addFaults(options, "open:" + tree.path("z") + ":run=" + steps, scratch.path("faults.log"));
    return runFernhollow({"-imagesRootPath=" + tree.root(), "-dryRun=false", "-logLevel=debug"},
                         options);
  }

  Lines struck() const {
    std::ifstream in(scratch.path("faults.log"));
    Lines lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TempTree tree;
  TempTree outside;
  TempTree scratch;  // for the fault log, out of the run's way
};

struct ScanChange {
  std::string name;
  std::string steps;
};

// z, found a folder by its parent's listing, swapped before the walk opens it: the walk
// neither follows the link nor enters a folder it did not examine. z is passed over like
// a folder that cannot be opened, and nothing outside the root is collected or deleted.
TEST(DuringScan, AFolderSwappedBeforeItIsOpenedIsPassedOver) {
  struct stat info;
  ASSERT_EQ(::stat(FERNHOLLOW_FAULT_SHIM, &info), 0)
      << "no fault library at " << FERNHOLLOW_FAULT_SHIM;
  const ScanChange changes[] = {
      {"for a link out of the tree", "rename|{z}|{outside}/z-moved|symlink|{outside}|{z}"},
      {"for a link inside the tree", "rename|{z}|{outside}/z-moved|symlink|{inside}|{z}"},
      {"for another folder", "rename|{z}|{outside}/z-moved|mkdir|{z}|file|{z}/victim.jpg"},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    ScanOfZ run;
    const RunResult result = run.runChangingZAtItsOpening(change.steps);
    EXPECT_EQ(result.exitStatus, 0) << result;
    EXPECT_EQ(result.err, "");
    const std::string root = run.tree.root();
    EXPECT_EQ(logLines(result.out),
              (Lines{startLine(), foundLine(root + "/a.jpg"), foundLine(root + "/inside/b.jpg"),
                     doesNotExistLine(root + "/a.cr2"), scheduleLine(root + "/a.jpg"),
                     existsLine(root + "/inside/b.cr2"), keptLine(root + "/inside/b.jpg"),
                     countsLine(1, 2, root), deletionStartLine(1), deletingLine(root + "/a.jpg")}));
    EXPECT_EQ(run.struck(), Lines{"open " + run.tree.path("z") + " run"});
    EXPECT_EQ(run.outside.entries(), (Lines{"victim.jpg", "z-moved/", "z-moved/victim.jpg"}));
    EXPECT_FALSE(run.tree.has("a.jpg"));
    EXPECT_TRUE(run.tree.has("inside/b.jpg"));
    EXPECT_TRUE(run.tree.has("z"));
  }
}

}  // namespace
}  // namespace fernhollow::testing
