// Reading ahead on helper threads must not change a run in any way that can be seen:
// the same random trees are cleaned once with a single CPU (one helper) and once with
// all of them, each on its own identical copy, and the whole log (but for the times),
// the exit status and the entries left must come out byte for byte the same.
//
// Nor may a slow file system change it, where helpers have the most to overlap: the
// same trees are cleaned through the stand-in network share (support/share.h), once
// with no helper at all (the system refuses every thread after the first, which is
// the configuration's) and once with as many as the program takes, and each is
// compared with the other and with a run on the local disk; also where each request in
// flight needs a session set up first, so that the width the helpers learn changes
// while they work.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/cpus.h"
#include "support/faults.h"
#include "support/log_lines.h"
#include "support/random_collection.h"
#include "support/runner.h"
#include "support/share.h"
#include "support/tree.h"

namespace fernhollow::testing {
namespace {

using Lines = std::vector<std::string>;

using collection::Description;

// A photo collection in miniature, with every kind of trouble the scan and the matching
// meet in the field. The permission troubles only bite for an unprivileged user.
Description randomTree(unsigned seed, bool withPermissionTrouble) {
  return collection::randomCollection(seed, {.layout = collection::Options::Layout::Dated,
                                             .permissionTrouble = withPermissionTrouble});
}

void build(const TempTree& tree, const Description& plan, bool forNobody) {
  collection::build(plan, tree.root());
  if (forNobody) tree.handToUnprivileged();
  collection::applyModes(plan, tree.root());
}

// The text with the root a run was given written as {root}.
std::string withRootNamed(std::string text, const std::string& root) {
  for (std::size_t at = text.find(root); at != std::string::npos; at = text.find(root, at)) {
    text.replace(at, root.size(), "{root}");
  }
  return text;
}

// The log with the copy's own root written as {root}, and without the times.
Lines normalised(const RunResult& result, const std::string& root) {
  Lines lines = logLines(result.out);
  for (std::string& line : lines) line = withRootNamed(line, root);
  return lines;
}

struct Outcome {
  Lines log;
  std::string err;
  int exitStatus = -1;
  Lines entriesLeft;
  int threadsRefused = 0;  // thread creations the fault library refused
};

// Who reads ahead for a run.
enum class Helpers {
  OneCpu,   // the run pinned to one CPU: one helper
  AllCpus,  // as many as the program takes
  None,     // every thread after the configuration's refused by the system
};

struct RunSetup {
  Helpers helpers = Helpers::AllCpus;
  bool onShare = false;   // through the stand-in network share, else on the local disk
  ShareCosts costs = {};  // what concurrency costs there
  bool unprivileged = false;
  // With {root} for the root as the run is given it.
  std::vector<std::string> faultRules = {};
};

// A short delay keeps the suite quick; it is still far longer than a local examination,
// so that helpers have round trips to overlap.
constexpr std::chrono::microseconds kShareDelay{200};

Outcome runOnCopy(const Description& plan, const RunSetup& setup) {
  TempTree tree;
  build(tree, plan, setup.unprivileged);
  // Made after the tree, so that it is unmounted before the tree goes.
  std::optional<ShareMount> share;
  if (setup.onShare) {
    share.emplace(tree.root(), kShareDelay, setup.costs);
    if (!share->mounted()) {
      ADD_FAILURE() << "no share over " << tree.root() << ": " << share->unavailable();
      return {};
    }
  }
  const std::string root = setup.onShare ? share->root() : tree.root();
  std::vector<std::string> faultRules = setup.faultRules;
  // The first thread is the one that waits for hang-ups, without which no run starts.
  if (setup.helpers == Helpers::None) faultRules.push_back("thread:new:EAGAIN>1");
  TempTree scratch;  // for the fault log, which the run itself writes
  if (setup.unprivileged) scratch.handToUnprivileged();
  RunOptions options;
  options.unprivileged = setup.unprivileged;
  if (!faultRules.empty()) {
    std::string rules;
    for (const std::string& rule : faultRules) {
      if (!rules.empty()) rules += ";";
      // {root} is the root as the run sees it, {tree} the folder the share mirrors,
      // where a change must be made (the share itself makes no links or renames).
      std::string withRoot = rule;
      for (const auto& [name, path] :
           {std::pair<std::string, std::string>{"{root}", root}, {"{tree}", tree.root()}}) {
        for (std::size_t at; (at = withRoot.find(name)) != std::string::npos;) {
          withRoot.replace(at, name.size(), path);
        }
      }
      rules += withRoot;
    }
    addFaults(options, rules, scratch.path("faults.log"));
  }
  const std::vector<std::string> args = {"-imagesRootPath=" + root, "-logLevel=debug",
                                         "-dryRun=false"};
  RunResult result;
  if (setup.helpers == Helpers::OneCpu) {
    PinnedToOneCpu one;
    result = runFernhollow(args, options);
  } else {
    result = runFernhollow(args, options);
  }
  share.reset();
  // Permissions given back first: an account that is not root could not look into the
  // folders it was refused itself.
  collection::giveModesBack(plan, tree.root());
  Outcome outcome{normalised(result, root), withRootNamed(result.err, root), result.exitStatus,
                  tree.entries()};
  std::ifstream faults(scratch.path("faults.log"));
  for (std::string line; std::getline(faults, line);) {
    outcome.threadsRefused += line.rfind("thread ", 0) == 0;
  }
  return outcome;
}

// The same log byte for byte but for where an outcome learned from a removal stands,
// which is bounded (outcomesInPlace); when the loop had nothing but deletions, the same.
void expectSameLog(const Lines& one, const Lines& all, const std::string& what) {
  std::string whyOne, whyAll;
  EXPECT_EQ(outcomesInPlace(one, whyOne), outcomesInPlace(all, whyAll)) << what;
  EXPECT_EQ(whyOne, "") << what;
  EXPECT_EQ(whyAll, "") << what;
  if (linesStartingWith(one, {"Could not delete ", "Keeping "}).empty() &&
      linesStartingWith(all, {"Could not delete ", "Keeping "}).empty()) {
    EXPECT_EQ(one, all) << what;
  }
}

void expectSameOutcome(const Outcome& one, const Outcome& all, const std::string& what) {
  EXPECT_EQ(one.exitStatus, all.exitStatus) << what;
  EXPECT_EQ(one.err, all.err) << what;
  EXPECT_EQ(all.err, "") << what;
  expectSameLog(one.log, all.log, what);
  EXPECT_EQ(one.entriesLeft, all.entriesLeft) << what;
}

// What the runs of a test met: the comparison only means something if the trees led
// the runs everywhere.
struct Tally {
  std::size_t lines = 0;
  int runs = 0, endedByScanError = 0, deleted = 0, deletionsFailed = 0, checksFailed = 0;

  void add(const Outcome& outcome) {
    ++runs;
    lines += outcome.log.size();
    endedByScanError += outcome.exitStatus == 2;
    for (const std::string& line : outcome.log) {
      deleted += line.find("msg=\"" + std::string(kDeletingHead)) != std::string::npos;
      deletionsFailed += line.find(kFailedDeletionHead) != std::string::npos;
      checksFailed += line.find(kCheckFailedHead) != std::string::npos;
    }
  }
};

// Examinations that fail as if entries vanished, folders whose reading fails part-way
// and sidecars that cannot be examined, for the preloaded library to strike.
std::vector<std::string> injectedFailures(const Description& plan, unsigned seed) {
  std::vector<std::string> shots, folders;
  for (const collection::Entry& entry : plan.entries()) {
    if (entry.shot) shots.push_back(entry.path);
    if (entry.kind == collection::Kind::Folder) folders.push_back(entry.path);
  }
  std::mt19937 random(seed);
  const std::string& unlucky = shots[random() % shots.size()];
  std::vector<std::string> rules = {
      "stat:{root}/" + unlucky.substr(0, unlucky.rfind('.')) + ".cr2:EIO",
      "getdents:{root}/" + folders[random() % folders.size()] + ":EIO>1",
  };
  if (seed % 3 != 0) {
    // A JPEG, or a folder, that is gone by the time it is examined.
    const std::string& vanishing =
        seed % 2 == 0 ? shots[random() % shots.size()] : folders[random() % folders.size()];
    rules.push_back("lstat:{root}/" + vanishing + ":ENOENT");
  }
  return rules;
}

class ReadAhead : public ::testing::Test {
 protected:
  void SetUp() override {
    if (usableCpus() < 2) GTEST_SKIP() << "one CPU only: there is no second run to compare with";
  }
};

// Unprivileged, so that folders that cannot be listed or searched and files that cannot
// be deleted really are that.
TEST_F(ReadAhead, OneHelperOrManyTheRunIsTheSame) {
  Tally tally;
  for (unsigned seed = 1; seed <= 24; ++seed) {
    const Description plan = randomTree(seed, true);
    const Outcome one = runOnCopy(plan, {.helpers = Helpers::OneCpu, .unprivileged = true});
    const Outcome all = runOnCopy(plan, {.helpers = Helpers::AllCpus, .unprivileged = true});
    expectSameOutcome(one, all, "seed " + std::to_string(seed));
    tally.add(all);
  }
  EXPECT_GT(tally.lines, 2000u);
  EXPECT_GT(tally.endedByScanError, 0);
  EXPECT_LT(tally.endedByScanError, 24);
  EXPECT_GT(tally.deletionsFailed, 0);
  EXPECT_GT(tally.checksFailed, 0);
}

TEST_F(ReadAhead, InjectedFailuresStrikeTheSameWay) {
  Tally tally;
  for (unsigned seed = 101; seed <= 116; ++seed) {
    const Description plan = randomTree(seed, false);
    const std::vector<std::string> rules = injectedFailures(plan, seed);
    const Outcome one = runOnCopy(plan, {.helpers = Helpers::OneCpu, .faultRules = rules});
    const Outcome all = runOnCopy(plan, {.helpers = Helpers::AllCpus, .faultRules = rules});
    expectSameOutcome(one, all, "seed " + std::to_string(seed));
    tally.add(all);
  }
  EXPECT_GT(tally.endedByScanError, 0);
  EXPECT_GT(tally.checksFailed, 0);
}

// The trees that runs through the share meet, and what they must have met for the
// comparison to mean something.
struct ShareCase {
  const char* name;
  unsigned firstSeed, lastSeed;
  // Folders that cannot be listed or searched and files that cannot be deleted: the
  // runs are unprivileged then, so that the modes bind them.
  bool permissionTrouble;
  // Failures struck by the fault library (injectedFailures). These runs are compared
  // with each other only: the library strikes the calls the program makes, and a
  // share hands a listing out in chunks of its own, so "the second read of a folder"
  // need not be the same read as on a local disk.
  bool injected;
  // The least each tally must come to: log lines, runs ended by a scan error, deletions,
  // deletions refused, sidecars that could not be checked.
  std::size_t lines;
  int endedByScanError, deleted, deletionsFailed, checksFailed;
  // What concurrency costs on the share: with a set-up per session the learned width
  // changes through the run, as the sessions come.
  ShareCosts costs = {};
};

// Named, not dumped byte by byte, when a case fails.
void PrintTo(const ShareCase& c, std::ostream* out) { *out << c.name; }

class ReadAheadOnShare : public ::testing::TestWithParam<ShareCase> {
 protected:
  void SetUp() override {
    TempTree empty;
    const ShareMount probe(empty.root(), kShareDelay);
    if (!probe.unavailable().empty()) {
      GTEST_SKIP() << "no share to run through: " << probe.unavailable();
    }
    ASSERT_TRUE(probe.mounted());
  }
};

// With no helper the walk and the matching make every round trip themselves, one after
// the other; with many, the helpers have dozens in flight and the walk takes their
// answers in its own order. Both, and a run on the local disk, must tell the same.
TEST_P(ReadAheadOnShare, NoHelperOrManyTheRunIsTheSame) {
  const ShareCase& c = GetParam();
  Tally tally;
  for (unsigned seed = c.firstSeed; seed <= c.lastSeed; ++seed) {
    const std::string what = "seed " + std::to_string(seed);
    const Description plan = randomTree(seed, c.permissionTrouble);
    RunSetup setup{.onShare = true, .costs = c.costs, .unprivileged = c.permissionTrouble};
    if (c.injected) setup.faultRules = injectedFailures(plan, seed);
    setup.helpers = Helpers::None;
    const Outcome none = runOnCopy(plan, setup);
    setup.helpers = Helpers::AllCpus;
    const Outcome many = runOnCopy(plan, setup);
    expectSameOutcome(none, many, what + ", no helper against many");
    // The run without helpers did want them, and was refused every one.
    EXPECT_GT(none.threadsRefused, 0) << what;
    EXPECT_EQ(many.threadsRefused, 0) << what;
    if (!c.injected) {
      setup.onShare = false;
      const Outcome local = runOnCopy(plan, setup);
      expectSameOutcome(local, many, what + ", the local disk against the share");
    }
    tally.add(many);
  }
  EXPECT_GE(tally.lines, c.lines);
  EXPECT_GE(tally.endedByScanError, c.endedByScanError);
  EXPECT_LT(tally.endedByScanError, tally.runs);
  EXPECT_GE(tally.deleted, c.deleted);
  EXPECT_GE(tally.deletionsFailed, c.deletionsFailed);
  EXPECT_GE(tally.checksFailed, c.checksFailed);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, ReadAheadOnShare,
    ::testing::Values(ShareCase{"PermissionTrouble", 1, 24, true, false, 2000, 1, 100, 1, 1},
                      ShareCase{"NoPermissionTrouble", 1, 24, false, false, 2000, 0, 100, 0, 1},
                      ShareCase{"InjectedFailures", 101, 116, false, true, 500, 1, 20, 0, 1},
                      ShareCase{"SessionsSetUp", 1, 12, true, false, 1000, 1, 50, 1, 1,
                                ShareCosts{std::chrono::milliseconds(2), 0}}),
    [](const ::testing::TestParamInfo<ShareCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// Deletions in flight.

// Folders of orphans and one JPEG that keeps its RAW file in each, with a folder whose
// JPEGs may not be deleted.
Description orphanFolders() {
  Description plan;
  for (const std::string folder : {"a", "b", "c", "d", "e", "ro"}) {
    collection::Entry entry = collection::folderEntry(folder);
    if (folder == "ro") entry.mode = 0555;
    plan.add(std::move(entry));
    for (unsigned i = 1; i <= 30; ++i) {
      plan.add(
          collection::fileEntry(folder + (i < 10 ? "/o0" : "/o") + std::to_string(i) + ".jpg"));
    }
    plan.add(collection::fileEntry(folder + "/keep.jpg"));
    plan.add(collection::fileEntry(folder + "/keep.cr2"));
  }
  return plan;
}

class DeletionsInFlight : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!GetParam()) return;
    TempTree empty;
    const ShareMount probe(empty.root(), kShareDelay);
    if (!probe.unavailable().empty()) {
      GTEST_SKIP() << "no share to run through: " << probe.unavailable();
    }
    ASSERT_TRUE(probe.mounted());
  }
};

// With many deletions in flight, their lines written as the outcomes come in, the run
// must tell and leave exactly what one without any helper does, doing every deletion
// after the other: with deletions refused for want of permission, a JPEG removed by
// someone else just before its deletion, a RAW file that turns up just before its
// JPEG's deletion examines it once more, and a folder swapped for a link as the loop
// begins. Unprivileged, so that the folder's mode binds the run.
TEST_P(DeletionsInFlight, ManyOrNoneTheRunIsTheSame) {
  const bool onShare = GetParam();
  const Description plan = orphanFolders();
  const std::vector<std::string> interleaved = {
      "unlink:{root}/b/o07.jpg:run=unlink|{tree}/b/o07.jpg",
      "stat:{root}/c/o05.cr2:run>1=file|{tree}/c/o05.cr2",
      "write:1+" + std::string(kDeletionStartHead) +
          ":run=rename|{tree}/d|{tree}/.d-before|symlink|e|{tree}/d",
  };
  RunSetup setup{.onShare = onShare, .unprivileged = true, .faultRules = interleaved};
  setup.helpers = Helpers::None;
  const Outcome none = runOnCopy(plan, setup);
  setup.helpers = Helpers::AllCpus;
  Outcome many = runOnCopy(plan, setup);
  // Without helpers each outcome follows its line; with them, one learned from the
  // removal may come a bounded number of lines later. Those known before any removal
  // (a folder that may not be written, one replaced) follow their line in both.
  std::string why;
  EXPECT_EQ(outcomesInPlace(none.log, why), none.log);
  EXPECT_EQ(why, "");
  const Lines asWritten = many.log;
  many.log = outcomesInPlace(many.log, why);
  EXPECT_EQ(why, "");
  expectSameOutcome(none, many, onShare ? "through the share" : "on the local disk");
  for (const std::string folder : {"ro", "d"}) {
    for (std::size_t i = 0; i + 1 < asWritten.size(); ++i) {
      if (asWritten[i].find("msg=\"Deleting {root}/" + folder + "/") == std::string::npos) continue;
      EXPECT_NE(asWritten[i + 1].find("msg=\"Could not delete {root}/" + folder + "/"),
                std::string::npos)
          << "not right after its line: " << asWritten[i + 1];
    }
  }
  EXPECT_GT(none.threadsRefused, 0);
  EXPECT_EQ(many.threadsRefused, 0);

  // Every interleaving struck where it was meant to.
  const auto refused = [](const std::string& jpeg, const std::string& reason) {
    return failedDeletionLine("{root}/" + jpeg, reason);
  };
  const auto after = [&](const std::string& jpeg, const std::string& outcome) {
    const auto at = std::find(many.log.begin(), many.log.end(), deletingLine("{root}/" + jpeg));
    return at != many.log.end() && at + 1 != many.log.end() && *(at + 1) == outcome;
  };
  EXPECT_TRUE(after("ro/o01.jpg", refused("ro/o01.jpg", "permission denied")));
  EXPECT_TRUE(after("b/o07.jpg", refused("b/o07.jpg", "no such file or directory")));
  EXPECT_TRUE(after("c/o05.jpg", appearedLine("{root}/c/o05.jpg", "{root}/c/o05.cr2")));
  EXPECT_TRUE(after("d/o30.jpg", refused("d/o30.jpg", "directory replaced since the scan")));
  Tally tally;
  tally.add(many);
  EXPECT_EQ(tally.deleted, 6 * 30);
  EXPECT_EQ(tally.deletionsFailed, 30 + 1 + 30);
  // What is left: the orphans refused and kept, the RAW files, the swap.
  EXPECT_EQ(std::count_if(
                many.entriesLeft.begin(), many.entriesLeft.end(),
                [](const std::string& e) { return e.starts_with("a/o") || e.starts_with("e/o"); }),
            0);
}

INSTANTIATE_TEST_SUITE_P(Places, DeletionsInFlight, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Share" : "LocalDisk");
                         });

}  // namespace
}  // namespace fernhollow::testing
