// The random trees of invariant_test.cc, changing under the run: folders swapped for
// links out of the tree or into it, moved out of the tree (which to the run is the same
// as removed), renamed within it, replaced by new folders, and sidecars created and
// removed. Each change is made by the preloaded fault library at a moment of the run's
// own making: just before the walk opens the folder concerned, or just before the
// deletion loop announces a JPEG. Whatever came of each change, nothing outside the root
// may be touched, a moved folder keeps what it held when it went, no JPEG is deleted
// whose sidecar exists by then, and every announced deletion is either done or followed
// by its refusal.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "support/collection_model.h"
#include "support/collection_snapshot.h"
#include "support/log_lines.h"
#include "support/random_collection.h"
#include "support/runner.h"
#include "support/tree.h"

namespace fernhollow::testing {
namespace {

using namespace collection;
using Lines = std::vector<std::string>;

constexpr std::uint64_t kSeedsPerBatch = 10;

enum class ChangeKind {
  SwapForOutsideLink,
  SwapForInsideLink,
  MoveOut,
  RenameWithin,
  Replace,
  CreateSidecar,
  RemoveSidecar
};

struct Change {
  ChangeKind kind;
  std::string folder;   // the folder changed (folder kinds)
  std::string jpeg;     // the JPEG whose sidecar is changed, or whose announcement is the moment
  std::string sidecar;  // its sidecar (sidecar kinds)
  bool duringDeletion;  // otherwise just before the walk opens `opening`
  std::string opening;  // "" for the root
  std::string movedTo;  // where a moved folder's contents are afterwards: "trash/N" or in the tree
  std::string steps;    // for the fault library, with the real paths
};

bool isFolderChange(ChangeKind kind) {
  return kind != ChangeKind::CreateSidecar && kind != ChangeKind::RemoveSidecar;
}

// Whether the log writes the path as it is: every byte printable ASCII but for the
// quote and the backslash, which it escapes.
bool loggedAsItIs(std::string_view path) {
  for (const unsigned char c : path) {
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
  }
  return true;
}

bool within(const std::string& path, const std::string& folder) {
  return path == folder ||
         (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

std::string sidecarOf(const std::string& jpeg) {
  const std::string_view name = lastElement(jpeg);
  return under(folderOf(jpeg), std::string(name.substr(0, name.rfind('.'))) + ".cr2");
}

class ChangePlanner {
 public:
  ChangePlanner(const Description& tree, const Expectation& expectation, std::uint64_t seed)
      : tree_(tree), random_(seed * 7919 + 17) {
    for (const auto& entry : tree.entries()) {
      if (entry.kind == Kind::Folder) folders_.push_back(entry.path);
    }
    for (const auto& jpeg : expectation.deleted) orphans_.push_back(jpeg);
    Lines jpegs;
    collectJpegs(tree, "", jpegs);
    for (const auto& jpeg : jpegs) {
      const Entry* sidecar = tree.find(sidecarOf(jpeg));
      if (sidecar == nullptr) withoutSidecarEntry_.push_back(jpeg);
      if (sidecar != nullptr && sidecar->kind == Kind::File) withFileSidecar_.push_back(jpeg);
    }
  }

  // One to three changes, none of them touching what another one does; the first in
  // the deletion loop when there is one.
  std::vector<Change> plan() {
    std::vector<Change> changes;
    const std::size_t wanted = 1 + below(3);
    for (int attempt = 0; attempt < 60 && changes.size() < wanted; ++attempt) {
      Change change;
      change.duringDeletion = !orphans_.empty() && (attempt < 30 ? changes.empty() : below(2) == 0);
      change.kind = static_cast<ChangeKind>(below(change.duringDeletion ? 6 : 7));
      if (plan(change, changes)) changes.push_back(change);
    }
    return changes;
  }

 private:
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(random_() % n); }
  template <typename T>
  const T& pick(const std::vector<T>& from) {
    return from[below(from.size())];
  }

  // Whether a change at `path` would meet one of the others.
  static bool meets(const std::string& path, const std::vector<Change>& others) {
    for (const auto& other : others) {
      for (const std::string* theirs : {&other.folder, &other.jpeg, &other.sidecar}) {
        if (theirs->empty()) continue;
        if (within(path, *theirs) || within(*theirs, path)) return true;
      }
    }
    return false;
  }

  bool plan(Change& change, const std::vector<Change>& others) {
    if (isFolderChange(change.kind)) {
      if (folders_.empty()) return false;
      if (change.duringDeletion) {
        // The folder of an orphan or one above it, changed as that orphan is announced.
        change.jpeg = pick(orphans_);
        if (!loggedAsItIs(change.jpeg) || folderOf(change.jpeg).empty()) return false;
        std::vector<std::string> above;
        for (std::string at = folderOf(change.jpeg); !at.empty(); at = folderOf(at)) {
          above.push_back(at);
        }
        change.folder = pick(above);
      } else {
        change.folder = pick(folders_);
        change.opening = change.folder;
      }
      if (meets(change.folder, others) || (!change.jpeg.empty() && meets(change.jpeg, others))) {
        return false;
      }
      return true;
    }
    if (change.kind == ChangeKind::CreateSidecar) {
      if (withoutSidecarEntry_.empty()) return false;
      change.jpeg = pick(withoutSidecarEntry_);
      if (change.duringDeletion &&
          (!loggedAsItIs(change.jpeg) ||
           std::find(orphans_.begin(), orphans_.end(), change.jpeg) == orphans_.end())) {
        return false;
      }
    } else {
      if (withFileSidecar_.empty()) return false;
      change.jpeg = pick(withFileSidecar_);
      change.duringDeletion = false;
    }
    change.sidecar = sidecarOf(change.jpeg);
    if (!change.duringDeletion) change.opening = folderOf(change.jpeg);
    return !meets(change.jpeg, others) && !meets(change.sidecar, others);
  }

  const Description& tree_;
  std::mt19937_64 random_;
  std::vector<std::string> folders_;
  std::vector<std::string> orphans_;
  std::vector<std::string> withoutSidecarEntry_;
  std::vector<std::string> withFileSidecar_;
};

// The steps of each change, with the paths of this copy of the tree.
void writeSteps(std::vector<Change>& changes, const Description& tree, const std::string& root,
                const std::string& trash, const std::string& outside) {
  int moved = 0;
  for (auto& change : changes) {
    const std::string folder = root + "/" + change.folder;
    const std::string trashed = trash + "/" + std::to_string(++moved);
    const std::string away = "rename|" + folder + "|" + trashed;
    switch (change.kind) {
      case ChangeKind::SwapForOutsideLink:
        change.steps = away + "|symlink|" + outside + "/album|" + folder;
        change.movedTo = "trash/" + std::to_string(moved);
        break;
      case ChangeKind::SwapForInsideLink: {
        // Another folder of the tree, which the run reaches under its own name anyway.
        std::string other;
        for (const auto& entry : tree.entries()) {
          if (entry.kind == Kind::Folder && !within(entry.path, change.folder)) other = entry.path;
        }
        change.steps =
            away + "|symlink|" + (other.empty() ? root : root + "/" + other) + "|" + folder;
        change.movedTo = "trash/" + std::to_string(moved);
        break;
      }
      case ChangeKind::MoveOut:
        change.steps = away;
        change.movedTo = "trash/" + std::to_string(moved);
        break;
      case ChangeKind::RenameWithin:
        change.steps = "rename|" + folder + "|" + folder + "~moved";
        change.movedTo = change.folder + "~moved";
        break;
      case ChangeKind::Replace: {
        // A new folder in its place, with a JPEG the scan never saw under a name it did.
        const std::string name =
            change.jpeg.empty() ? "new.jpg" : std::string(lastElement(change.jpeg));
        change.steps = away + "|mkdir|" + folder + "|file|" + folder + "/" + name;
        change.movedTo = "trash/" + std::to_string(moved);
        break;
      }
      case ChangeKind::CreateSidecar:
        change.steps = "file|" + root + "/" + change.sidecar;
        break;
      case ChangeKind::RemoveSidecar:
        change.steps = "unlink|" + root + "/" + change.sidecar;
        break;
    }
  }
}

// The rule that makes the change at its moment, and how the fault log notes it.
std::string ruleFor(const Change& change, const std::string& root, std::string& noted) {
  std::string target;
  if (change.duringDeletion && change.kind == ChangeKind::CreateSidecar) {
    // Just before the deletion examines the sidecar once more; the matching's
    // examination was the first.
    target = "stat:" + root + "/" + change.sidecar;
    noted = "stat " + root + "/" + change.sidecar + " run";
    return target + ":run>1=" + change.steps;
  } else if (change.duringDeletion) {
    // Deletions run ahead of their lines, on helpers, so no line marks the moment a
    // given folder is reached: folders change as the loop begins, before any is.
    target = "write:1+" + std::string(kDeletionStartHead);
    noted = "write 1+" + std::string(kDeletionStartHead) + " run";
  } else {
    const std::string folder = change.opening.empty() ? root : root + "/" + change.opening;
    target = "open:" + folder;
    noted = "open " + folder + " run";
  }
  return target + ":run=" + change.steps;
}

std::string refusalReason(ChangeKind kind) {
  return kind == ChangeKind::MoveOut || kind == ChangeKind::RenameWithin
             ? "no such file or directory"
             : "directory replaced since the scan";
}

bool isJpegEntry(const std::string& path, const Node& node) {
  return node.kind != 'd' && !isHidden(lastElement(path)) && hasJpegExtension(lastElement(path));
}

// What the tree should hold after the changes that were made, had the run deleted
// nothing: the moved folders where they went (`moved`, by their new place), links and
// new folders where they were.
Snapshot expectedAfter(const Snapshot& before, const std::vector<Change>& made,
                       const std::string& outside, std::map<std::string, Snapshot>& moved) {
  Snapshot expected = before;
  for (const auto& change : made) {
    if (!isFolderChange(change.kind)) {
      if (change.kind == ChangeKind::CreateSidecar) expected[change.sidecar] = Node{'f', ""};
      if (change.kind == ChangeKind::RemoveSidecar) expected.erase(change.sidecar);
      continue;
    }
    Snapshot& subtree = moved[change.movedTo];
    for (auto it = expected.begin(); it != expected.end();) {
      if (within(it->first, change.folder)) {
        if (it->first != change.folder) {
          subtree.emplace(it->first.substr(change.folder.size() + 1), it->second);
        }
        it = expected.erase(it);
      } else {
        ++it;
      }
    }
    switch (change.kind) {
      case ChangeKind::SwapForOutsideLink:
        expected[change.folder] = Node{'l', outside + "/album"};
        break;
      case ChangeKind::SwapForInsideLink:
        expected[change.folder] = Node{'l', ""};
        break;
      case ChangeKind::Replace:
        expected[change.folder] = Node{'d', ""};
        expected[under(change.folder,
                       change.jpeg.empty() ? "new.jpg" : std::string(lastElement(change.jpeg)))] =
            Node{'f', ""};
        break;
      default:
        break;
    }
  }
  return expected;
}

// Entries of `expected` that `actual` lacks, after checking that it lacks nothing but
// JPEGs and holds nothing else that differs. Link targets of the swaps and the content
// of new files are not compared.
long deletedJpegs(const Snapshot& expected, const Snapshot& actual, const std::string& where) {
  long deleted = 0;
  for (const auto& [path, node] : expected) {
    const auto it = actual.find(path);
    if (it == actual.end()) {
      EXPECT_TRUE(isJpegEntry(path, node)) << where << ": gone, and no JPEG: " << printable(path);
      ++deleted;
    } else if (it->second.kind != node.kind ||
               (node.kind != 'd' && !node.data.empty() && it->second.data != node.data)) {
      ADD_FAILURE() << where << ": changed: " << printable(path);
    }
  }
  for (const auto& [path, node] : actual) {
    if (expected.count(path) == 0) ADD_FAILURE() << where << ": appeared: " << printable(path);
  }
  return deleted;
}

// The fault log whole: a changed path may hold a line feed of its own.
std::string faultLogOf(const std::string& path) {
  std::ifstream in(path);
  return "\n" + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ChangeTotals {
  long made = 0;
  long madeDuringDeletion = 0;
  long refused = 0;
  long kept = 0;
};

void checkChangingSeed(std::uint64_t seed, ChangeTotals& totals) {
  const Description tree = randomCollection(seed);
  const Expectation expectation = expectationFor(tree);
  std::vector<Change> changes = ChangePlanner(tree, expectation, seed).plan();

  TempTree disk;
  TempTree outside;
  TempTree trash;  // where folders moved out of the tree go
  TempTree scratch;
  buildOutside(outside.root());
  build(tree, disk.root(), outside.root());
  const Snapshot before = snapshotOf(disk.root(), false);
  const Snapshot outsideBefore = snapshotOf(outside.root(), true);
  writeSteps(changes, tree, disk.root(), trash.root(), outside.root());

  std::string rules;
  std::vector<std::string> noted(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    rules += (rules.empty() ? "" : ";") + ruleFor(changes[i], disk.root(), noted[i]);
  }
  SCOPED_TRACE("changes: " + printable(rules));
  RunOptions options;
  options.environment.push_back(std::string("LD_PRELOAD=") + FERNHOLLOW_FAULT_SHIM);
  options.environment.push_back("FERNHOLLOW_FAULTS=" + rules);
  options.environment.push_back("FERNHOLLOW_FAULTS_LOG=" + scratch.path("faults.log"));
  options.environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  const RunResult result =
      runFernhollow({"-imagesRootPath=" + disk.root(), "-dryRun=false"}, options);
  // A step that could not be made is reported on standard error.
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.exitStatus == 0 || result.exitStatus == 3) << result;

  const std::string faultLog = faultLogOf(scratch.path("faults.log"));
  std::vector<Change> made;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (faultLog.find("\n" + noted[i] + "\n") != std::string::npos) made.push_back(changes[i]);
  }
  totals.made += static_cast<long>(made.size());

  // Every announced deletion is done or refused, after its announcement and within the
  // lines the loop may write ahead; judged with each refusal back in its place.
  std::string misplaced;
  const Lines lines = outcomesInPlace(logLines(result.out), misplaced);
  EXPECT_EQ(misplaced, "");
  const auto says = [](const std::string& line, std::vector<std::string_view> starts) {
    return !linesStartingWith({line}, starts).empty();
  };
  const auto start = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return says(line, {kDeletionStartHead});
  });
  long announced = 0, refusals = 0;
  if (start != lines.end()) {
    for (auto it = start + 1; it != lines.end(); ++it) {
      if (says(*it, {kDeletingHead})) {
        ++announced;
      } else if (says(*it, {kFailedDeletionHead, kAppearedHead, kCheckFailedHead})) {
        ++refusals;
        EXPECT_TRUE(says(*(it - 1), {kDeletingHead}))
            << "a refusal without its announcement: " << *it;
      } else {
        ADD_FAILURE() << "unexpected in the deletion loop: " << *it;
      }
    }
  }
  totals.refused += refusals;

  // What came of each change made as a JPEG was announced.
  for (const auto& change : made) {
    if (!change.duringDeletion) continue;
    ++totals.madeDuringDeletion;
    const std::string jpeg = disk.root() + "/" + change.jpeg;
    const auto at = std::find(lines.begin(), lines.end(), deletingLine(jpeg));
    ASSERT_NE(at, lines.end());
    ASSERT_NE(at + 1, lines.end()) << "no outcome for " << jpeg;
    if (change.kind == ChangeKind::CreateSidecar) {
      ++totals.kept;
      EXPECT_EQ(*(at + 1), appearedLine(jpeg, disk.root() + "/" + change.sidecar));
    } else {
      EXPECT_EQ(*(at + 1), failedDeletionLine(jpeg, refusalReason(change.kind)));
    }
  }

  // Nothing outside the root changed; moved folders lost nothing but JPEGs deleted
  // before they went; the root lost nothing but JPEGs; and every JPEG gone was an
  // announced deletion that was not refused.
  EXPECT_EQ(differences(outsideBefore, snapshotOf(outside.root(), true)), Lines{});
  std::map<std::string, Snapshot> moved;
  const Snapshot expected = expectedAfter(before, made, outside.root(), moved);
  const Snapshot after = snapshotOf(disk.root(), false);
  Snapshot inTree;  // what the tree holds outside the folders renamed within it
  for (const auto& [path, node] : after) {
    bool inRenamed = false;
    for (const auto& [place, contents] : moved) {
      if (!place.starts_with("trash/") && within(path, place) && path != place) inRenamed = true;
    }
    if (!inRenamed) inTree.emplace(path, node);
  }
  long deleted = 0;
  Snapshot expectedInTree = expected;
  for (const auto& [place, contents] : moved) {
    if (!place.starts_with("trash/")) expectedInTree[place] = Node{'d', ""};
  }
  deleted += deletedJpegs(expectedInTree, inTree, "the tree");
  for (const auto& [place, contents] : moved) {
    Snapshot there;
    const std::string folder =
        place.starts_with("trash/") ? trash.path(place.substr(6)) : disk.path(place);
    struct stat info;
    if (::lstat(folder.c_str(), &info) == 0) there = snapshotOf(folder, false);
    deleted += deletedJpegs(contents, there, place);
  }
  EXPECT_EQ(announced, deleted + refusals) << result;

  // No JPEG went whose sidecar is there: for those deleted, the sidecar is missing now.
  for (const auto& [path, node] : expectedInTree) {
    if (inTree.count(path) != 0 || !isJpegEntry(path, node)) continue;
    struct stat info;
    const std::string sidecar = disk.path(sidecarOf(path));
    EXPECT_TRUE(::stat(sidecar.c_str(), &info) != 0 && errno == ENOENT)
        << "deleted beside its sidecar: " << printable(path);
  }
  for (const auto& change : made) {
    if (change.kind == ChangeKind::CreateSidecar) {
      EXPECT_TRUE(disk.has(change.jpeg))
          << "deleted though its sidecar came: " << printable(change.jpeg);
    }
  }
}

class ChangingTrees : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(ChangingTrees, NothingOutsideTheRootNorBesideItsRawFileIsDeletedAndEveryOutcomeIsLogged) {
  struct stat info;
  ASSERT_EQ(::stat(FERNHOLLOW_FAULT_SHIM, &info), 0)
      << "no fault library at " << FERNHOLLOW_FAULT_SHIM;
  ChangeTotals totals;
  for (std::uint64_t seed = GetParam() * kSeedsPerBatch; seed < (GetParam() + 1) * kSeedsPerBatch;
       ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    checkChangingSeed(seed, totals);
    if (HasFatalFailure()) return;
  }
  // The batch only tells something if the changes really came, in both phases, and
  // the run had to refuse and keep.
  EXPECT_GT(totals.made, 10);
  EXPECT_GT(totals.madeDuringDeletion, 0);
  RecordProperty("changes", static_cast<int>(totals.made));
  RecordProperty("during deletion", static_cast<int>(totals.madeDuringDeletion));
  RecordProperty("refusals", static_cast<int>(totals.refused));
  RecordProperty("kept for a new sidecar", static_cast<int>(totals.kept));
}

INSTANTIATE_TEST_SUITE_P(Seeds, ChangingTrees, ::testing::Range<std::uint64_t>(0, 20));

// The model itself, on a tree small enough to work out by hand: were it wrong, the random

}  // namespace
}  // namespace fernhollow::testing
