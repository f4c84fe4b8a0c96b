// Reading ahead on helper threads must not change a run in any way that can be seen:
// the same random trees are cleaned once with a single CPU (one helper) and once with
// all of them, each on its own identical copy, and the whole log (but for the times),
// the exit status and the entries left must come out byte for byte the same.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/log_lines.h"
#include "support/runner.h"
#include "support/tree.h"

namespace fernhollow::testing {
namespace {

using Lines = std::vector<std::string>;

// A tree as a list of what to make, so that two copies come out the same.
struct TreePlan {
  struct Item {
    enum class Kind { File, Folder, Link } kind;
    std::string path;
    std::string target;  // links only
  };
  std::vector<Item> items;
  std::vector<std::pair<std::string, mode_t>> modes;  // applied once all is made
  std::vector<std::string> jpegs;                     // the shots' JPEGs, for fault rules
  std::vector<std::string> folders;                   // the folders below the root
};

std::string numbered(const char* format, unsigned n) {
  char text[64];
  std::snprintf(text, sizeof text, format, n);
  return text;
}

// A photo collection in miniature, with every kind of trouble the scan and the matching
// meet in the field. The permission troubles only bite for an unprivileged user.
TreePlan randomTree(unsigned seed, bool withPermissionTrouble) {
  std::mt19937 random(seed);
  auto chance = [&](unsigned percent) { return random() % 100 < percent; };
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  const std::vector<std::string> jpegExtensions = {".jpg", ".JPG", ".jpeg", ".Jpeg"};
  TreePlan plan;
  auto file = [&](const std::string& path) {
    plan.items.push_back({TreePlan::Item::Kind::File, path, ""});
  };
  auto folder = [&](const std::string& path) {
    plan.items.push_back({TreePlan::Item::Kind::Folder, path, ""});
    plan.folders.push_back(path);
  };
  auto link = [&](const std::string& path, const std::string& target) {
    plan.items.push_back({TreePlan::Item::Kind::Link, path, target});
  };

  unsigned shot = 0;
  const unsigned years = 1 + random() % 3;
  for (unsigned y = 0; y < years; ++y) {
    const std::string year = std::to_string(2018 + y) + "/";
    folder(year.substr(0, year.size() - 1));
    const unsigned months = 1 + random() % 4;
    for (unsigned m = 0; m < months; ++m) {
      const std::string month = year + numbered("%02u", 1 + random() % 12) + "/";
      if (std::find(plan.folders.begin(), plan.folders.end(), month.substr(0, month.size() - 1)) !=
          plan.folders.end()) {
        continue;
      }
      folder(month.substr(0, month.size() - 1));
      const unsigned shots = 2 + random() % 14;
      for (unsigned s = 0; s < shots; ++s, ++shot) {
        const std::string stem = month + numbered("IMG_%04u", shot);
        const std::string jpeg = stem + pick(jpegExtensions);
        file(jpeg);
        plan.jpegs.push_back(jpeg);
        if (!chance(12)) file(stem + (chance(3) ? ".CR2" : ".cr2"));
        if (chance(30)) file(stem + ".xmp");
        if (chance(8)) file(month + numbered("._IMG_%04u.jpg", shot));
      }
      if (chance(30)) {
        folder(month + ".thumbs");
        for (unsigned t = random() % 4; t > 0; --t) file(month + numbered(".thumbs/t%u.jpg", t));
      }
      if (chance(20)) file(month + ".DS_Store");
      if (chance(15))
        link(month + numbered("link_%u.jpg", shot), numbered("IMG_%04u.jpg", shot - 1));
      if (chance(10)) link(month + "album.jpg", "..");
      if (chance(10)) link(month + numbered("gone_%u.JPG", shot), "nowhere.jpg");
      if (chance(10)) {
        folder(month + "2019.jpg");
        file(month + "2019.jpg/inner.jpg");
      }
      if (chance(15)) {
        // A sidecar that is a loop of links cannot be examined.
        file(month + numbered("loop_%u.jpg", shot));
        link(month + numbered("loop_%u.cr2", shot), numbered("loop_%u_b.cr2", shot));
        link(month + numbered("loop_%u_b.cr2", shot), numbered("loop_%u.cr2", shot));
      }
      if (chance(10)) {
        folder(month + numbered("dir_%u.cr2", shot));
        file(month + numbered("dir_%u.jpg", shot));
      }
      if (withPermissionTrouble && chance(15)) {
        // A sidecar behind a folder that may not be searched.
        file(month + numbered("hid_%u.jpg", shot));
        link(month + numbered("hid_%u.cr2", shot), "../../vault/x.cr2");
      }
    }
  }
  file("top.jpg");
  file("top.cr2");
  if (withPermissionTrouble) {
    folder("vault");
    file("vault/x.cr2");
    file("vault/hidden_from_all.jpg");
    plan.modes.push_back({"vault", 0000});
    if (chance(50)) {
      // Can be searched but not listed: passed over silently.
      folder("locked");
      file("locked/never.jpg");
      plan.modes.push_back({"locked", 0300});
    }
    if (chance(60)) {
      // Orphans that cannot be deleted.
      folder("readonly");
      file("readonly/a.jpg");
      file("readonly/b.jpg");
      file("readonly/b.cr2");
      plan.modes.push_back({"readonly", 0500});
    }
    if (chance(25)) {
      // Can be listed but not searched: the first entry's examination ends the scan,
      // at some point of the walk that the name decides.
      const std::string sealed = chance(50) ? "2018a" : "zz";
      folder(sealed);
      file(sealed + "/first.jpg");
      plan.modes.push_back({sealed, 0600});
    }
  }
  return plan;
}

void build(TempTree& tree, const TreePlan& plan, bool forNobody) {
  for (const TreePlan::Item& item : plan.items) {
    switch (item.kind) {
      case TreePlan::Item::Kind::File:
        tree.addFile(item.path);
        break;
      case TreePlan::Item::Kind::Folder:
        tree.addFolder(item.path);
        break;
      case TreePlan::Item::Kind::Link:
        tree.addLink(item.target, item.path);
        break;
    }
  }
  if (forNobody) tree.handToUnprivileged();
  for (const auto& [relative, mode] : plan.modes) tree.setMode(relative, mode);
}

// The log with the copy's own root written as {root}, and without the times.
Lines normalised(const RunResult& result, const std::string& root) {
  Lines lines = logLines(result.out);
  for (std::string& line : lines) {
    for (std::size_t at = line.find(root); at != std::string::npos; at = line.find(root, at)) {
      line.replace(at, root.size(), "{root}");
    }
  }
  return lines;
}

// Narrows the test's own thread to one CPU; the binary, started from it, inherits that.
class PinnedToOneCpu {
 public:
  PinnedToOneCpu() {
    EXPECT_EQ(::sched_getaffinity(0, sizeof saved_, &saved_), 0);
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &saved_)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    EXPECT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  }
  ~PinnedToOneCpu() { ::sched_setaffinity(0, sizeof saved_, &saved_); }
  PinnedToOneCpu(const PinnedToOneCpu&) = delete;
  PinnedToOneCpu& operator=(const PinnedToOneCpu&) = delete;

 private:
  cpu_set_t saved_{};
};

int usableCpus() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

struct Outcome {
  Lines log;
  std::string err;
  int exitStatus = -1;
  Lines entriesLeft;
};

Outcome runOnCopy(const TreePlan& plan, bool pinned, bool unprivileged,
                  const std::vector<std::string>& faultRules = {}) {
  TempTree tree;
  build(tree, plan, unprivileged);
  RunOptions options;
  options.unprivileged = unprivileged;
  if (!faultRules.empty()) {
    std::string rules;
    for (const std::string& rule : faultRules) {
      if (!rules.empty()) rules += ";";
      std::string withRoot = rule;
      withRoot.replace(withRoot.find("{root}"), 6, tree.root());
      rules += withRoot;
    }
    options.environment.push_back(std::string("LD_PRELOAD=") + FERNHOLLOW_FAULT_SHIM);
    options.environment.push_back("FERNHOLLOW_FAULTS=" + rules);
    // The sanitizer runtime wants to be loaded first; the fault library must come before it.
    options.environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  }
  const std::vector<std::string> args = {"-imagesRootPath=" + tree.root(), "-logLevel=debug",
                                         "-dryRun=false"};
  RunResult result;
  if (pinned) {
    PinnedToOneCpu one;
    result = runFernhollow(args, options);
  } else {
    result = runFernhollow(args, options);
  }
  // Permissions given back first: an account that is not root could not look into the
  // folders it was refused itself.
  for (const auto& mode : plan.modes) tree.setMode(mode.first, 0755);
  return {normalised(result, tree.root()), result.err, result.exitStatus, tree.entries()};
}

void expectSameOutcome(const Outcome& one, const Outcome& all, const std::string& what) {
  EXPECT_EQ(one.exitStatus, all.exitStatus) << what;
  EXPECT_EQ(one.err, all.err) << what;
  EXPECT_EQ(all.err, "") << what;
  EXPECT_EQ(one.log, all.log) << what;
  EXPECT_EQ(one.entriesLeft, all.entriesLeft) << what;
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
  std::size_t lines = 0;
  int endedByScanError = 0, deletionsFailed = 0, checksFailed = 0;
  for (unsigned seed = 1; seed <= 24; ++seed) {
    const TreePlan plan = randomTree(seed, true);
    const Outcome one = runOnCopy(plan, true, true);
    const Outcome all = runOnCopy(plan, false, true);
    expectSameOutcome(one, all, "seed " + std::to_string(seed));
    lines += all.log.size();
    endedByScanError += all.exitStatus == 2;
    for (const std::string& line : all.log) {
      deletionsFailed += line.find("Could not delete") != std::string::npos;
      checksFailed += line.find("There was an error on checking") != std::string::npos;
    }
  }
  // The comparison only means something if the trees led the runs everywhere.
  EXPECT_GT(lines, 2000u);
  EXPECT_GT(endedByScanError, 0);
  EXPECT_LT(endedByScanError, 24);
  EXPECT_GT(deletionsFailed, 0);
  EXPECT_GT(checksFailed, 0);
}

// Examinations that fail as if entries vanished, folders whose reading fails part-way
// and sidecars that cannot be examined, struck by a preloaded library.
TEST_F(ReadAhead, InjectedFailuresStrikeTheSameWay) {
  int endedByScanError = 0, checksFailed = 0;
  for (unsigned seed = 101; seed <= 116; ++seed) {
    const TreePlan plan = randomTree(seed, false);
    std::mt19937 random(seed);
    const std::string& unlucky = plan.jpegs[random() % plan.jpegs.size()];
    std::vector<std::string> rules = {
        "stat:{root}/" + unlucky.substr(0, unlucky.rfind('.')) + ".cr2:EIO",
        "getdents:{root}/" + plan.folders[random() % plan.folders.size()] + ":EIO>1",
    };
    if (seed % 3 != 0) {
      // A JPEG, or a folder, that is gone by the time it is examined.
      const std::string& vanishing = seed % 2 == 0 ? plan.jpegs[random() % plan.jpegs.size()]
                                                   : plan.folders[random() % plan.folders.size()];
      rules.push_back("lstat:{root}/" + vanishing + ":ENOENT");
    }
    const Outcome one = runOnCopy(plan, true, false, rules);
    const Outcome all = runOnCopy(plan, false, false, rules);
    expectSameOutcome(one, all, "seed " + std::to_string(seed));
    endedByScanError += all.exitStatus == 2;
    for (const std::string& line : all.log) {
      checksFailed += line.find("There was an error on checking") != std::string::npos;
    }
  }
  EXPECT_GT(endedByScanError, 0);
  EXPECT_GT(checksFailed, 0);
}

}  // namespace
}  // namespace fernhollow::testing
