// A tree that changes under the run. Folders swapped for symbolic links, moved away or
// replaced, and RAW files that appear, at a moment the test chooses: during the
// deletion loop the run is held on a full standard-output pipe while the test changes
// the tree; during the scan the preloaded fault library (tests/faults/shim.c) changes
// it just before the program opens the folder. Nothing outside the root may be deleted,
// no JPEG whose RAW file is there by then, and every refusal is logged.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/log_lines.h"
#include "support/runner.h"
#include "support/tree.h"

namespace fernhollow::testing {
namespace {

using Lines = std::vector<std::string>;

std::string scheduleLine(const std::string& path) {
  return infoLine("Found jpeg with missing raw file, schedule for delete " + path);
}
std::string deletingLine(const std::string& path) { return infoLine("Deleting " + path); }
void moveAway(const std::string& from, const std::string& to) {
  ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0) << from << ": " << std::strerror(errno);
}

// ---------------------------------------------------------------------------------
// During the deletion loop.

// Twenty orphans in z, deleted one after the other, and one JPEG that keeps its RAW
// file so that the run goes on past the guard. The log up to the deletion loop fits in
// the stall pipe and the whole loop does not, so the run stalls in the middle of z,
// with z open for the deletions before. Outside the root a folder holds JPEGs of the
// same names, for a link to lead to.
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

  // Runs, held on its output while `change` is made, and tells how many orphans were
  // deleted before the stall.
  RunResult runWithChange(const std::function<void()>& change) {
    const Lines unchanged = unchangedLog();
    const std::size_t stall = stallingLine(unchanged, kStallPipeSize);
    stalledAt = static_cast<int>(stall) - (kOrphans + 3);
    // The case only shows something if z was entered before the stall and still has
    // JPEGs to go after it.
    EXPECT_GT(stalledAt, 0);
    EXPECT_LT(stalledAt, kOrphans - 1);
    RunOptions options;
    options.stall = Stall{writtenSize(Lines(unchanged.begin(), unchanged.begin() + stall)), change};
    return runFernhollow({"-imagesRootPath=" + tree.root(), "-dryRun=false"}, options);
  }

  // The log expected: the unchanged one up to the stall, then for each orphan left its
  // announcement and what `outcome` says came of it.
  Lines logWith(const std::function<Lines(int)>& outcome) const {
    Lines lines = unchangedLog();
    lines.resize(kOrphans + 3 + stalledAt);
    for (int i = stalledAt + 1; i <= kOrphans; ++i) {
      lines.push_back(deletingLine(orphan(i)));
      for (const auto& line : outcome(i)) lines.push_back(line);
    }
    return lines;
  }

  // The orphans still there after a stall that kept all of them from then on.
  Lines keptAfterStall(const std::string& folder) const {
    Lines kept;
    for (int i = stalledAt + 1; i <= kOrphans; ++i) kept.push_back(folder + name(i));
    return kept;
  }

  TempTree tree;
  TempTree outside;
  int stalledAt = 0;

 private:
  Lines unchangedLog() const {
    Lines lines{startLine()};
    for (int i = 1; i <= kOrphans; ++i) lines.push_back(scheduleLine(orphan(i)));
    lines.push_back(countsLine(kOrphans, kOrphans + 1, tree.root()));
    lines.push_back(infoLine("Starting to delete " + std::to_string(kOrphans) + " files..."));
    for (int i = 1; i <= kOrphans; ++i) lines.push_back(deletingLine(orphan(i)));
    return lines;
  }
};

struct FolderChange {
  std::string name;
  bool linkToOutside;  // z's place taken by a link to the outside folder
  bool newFolder;      // z's place taken by a new folder, with a JPEG the scan never saw
  std::string reason;
};

// z moved out of the root while the loop deletes in it, and its place taken by a link,
// by another folder or by nothing: the JPEGs left are deleted neither through the link,
// nor in the new folder, nor in z where it went. Every refusal is logged. z is checked
// again before every deletion, not only when it is first opened.
TEST(DuringDeletion, AFolderThatIsNoLongerTheOneScannedIsNotEntered) {
  const FolderChange changes[] = {
      {"swapped for a link", true, false, "directory replaced since the scan"},
      {"replaced by another folder", false, true, "directory replaced since the scan"},
      {"moved away", false, false, "no such file or directory"},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    OrphansInZ run;
    const RunResult result = run.runWithChange([&] {
      moveAway(run.tree.path("z"), run.outside.path("z-moved"));
      if (change.linkToOutside) run.tree.addLink(run.outside.root(), "z");
      if (change.newFolder) run.tree.addFile("z/" + OrphansInZ::name(OrphansInZ::kOrphans), "new");
    });
    EXPECT_EQ(result.exitStatus, 0) << result;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(logLines(result.out), run.logWith([&](int i) {
      const std::string path = run.orphan(i);
      return Lines{errorLine("Could not delete " + path + " because of remove " + path + ": " +
                             change.reason)};
    }));
    Lines outsideLeft;
    for (int i = 1; i <= OrphansInZ::kOrphans; ++i) outsideLeft.push_back(OrphansInZ::name(i));
    outsideLeft.push_back("z-moved/");
    for (const auto& kept : run.keptAfterStall("z-moved/")) outsideLeft.push_back(kept);
    EXPECT_EQ(run.outside.entries(), outsideLeft);
    Lines treeLeft{"keep.cr2", "keep.jpg"};
    if (change.linkToOutside) treeLeft.push_back("z");
    if (change.newFolder) treeLeft.insert(treeLeft.end(), {"z/", "z/p20.jpg"});
    EXPECT_EQ(run.tree.entries(), treeLeft);
  }
}

struct ArrivingSidecar {
  std::string name;
  std::function<void(TempTree&)> make;  // makes z/p19.cr2
  bool examinable;                      // otherwise it is a link to itself
};

// A RAW file that turns up during the deletion loop, before the loop reaches its JPEG,
// keeps the JPEG: the sidecar is examined once more just before each deletion,
// following a link as the matching does. One that cannot be examined keeps its JPEG as
// well; the JPEGs around it go.
TEST(DuringDeletion, ARawFileThatAppearsKeepsItsJpeg) {
  const ArrivingSidecar sidecars[] = {
      {"a file", [](TempTree& t) { t.addFile("z/p19.cr2"); }, true},
      {"a link to a file", [](TempTree& t) { t.addLink("../keep.cr2", "z/p19.cr2"); }, true},
      {"a folder", [](TempTree& t) { t.addFolder("z/p19.cr2"); }, true},
      {"a link to itself", [](TempTree& t) { t.addLink("p19.cr2", "z/p19.cr2"); }, false},
  };
  for (const auto& sidecar : sidecars) {
    SCOPED_TRACE(sidecar.name);
    OrphansInZ run;
    const RunResult result = run.runWithChange([&] { sidecar.make(run.tree); });
    EXPECT_EQ(result.exitStatus, 0) << result;
    EXPECT_EQ(result.err, "");
    const std::string jpeg = run.orphan(19);
    const std::string raw = run.tree.path("z/p19.cr2");
    EXPECT_EQ(logLines(result.out), run.logWith([&](int i) {
      if (i != 19) return Lines{};
      if (!sidecar.examinable) {
        return Lines{errorLine("There was an error on checking " + jpeg + ": stat " + raw +
                               ": too many levels of symbolic links")};
      }
      return Lines{
          warningLine("Keeping " + jpeg + " as its raw file " + raw + " appeared since the scan")};
    }));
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
    options.environment.push_back(std::string("LD_PRELOAD=") + FERNHOLLOW_FAULT_SHIM);
    options.environment.push_back("FERNHOLLOW_FAULTS=open:" + tree.path("z") + ":run=" + steps);
    options.environment.push_back("FERNHOLLOW_FAULTS_LOG=" + scratch.path("faults.log"));
    // The sanitizer runtime wants to be loaded first; the shim must come before it.
    options.environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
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
    EXPECT_EQ(
        logLines(result.out),
        (Lines{startLine(), debugLine("Found file " + root + "/a.jpg"),
               debugLine("Found file " + root + "/inside/b.jpg"),
               debugLine("file " + root + "/a.cr2 does not exist"), scheduleLine(root + "/a.jpg"),
               debugLine("file " + root + "/inside/b.cr2 exists"),
               debugLine("Found exising sidecar, keeping jpeg " + root + "/inside/b.jpg"),
               countsLine(1, 2, root), infoLine("Starting to delete 1 files..."),
               deletingLine(root + "/a.jpg")}));
    EXPECT_EQ(run.struck(), Lines{"open " + run.tree.path("z") + " run"});
    EXPECT_EQ(run.outside.entries(), (Lines{"victim.jpg", "z-moved/", "z-moved/victim.jpg"}));
    EXPECT_FALSE(run.tree.has("a.jpg"));
    EXPECT_TRUE(run.tree.has("inside/b.jpg"));
    EXPECT_TRUE(run.tree.has("z"));
  }
}

}  // namespace
}  // namespace fernhollow::testing
