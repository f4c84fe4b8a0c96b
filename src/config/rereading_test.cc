#include "config/rereading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/update.h"
#include "support/tree.h"

namespace fernhollow::config {
namespace {

using Changed = std::map<std::string, std::string>;
using Messages = std::vector<std::string>;

constexpr std::int64_t kMs = 1000000;

TEST(ModifiedFlagsMessage, ListsNameValuePairsInByteOrder) {
  const struct {
    Changed changed;
    std::string expected;
  } cases[] = {
      {{{"dryRun", "false"}}, "read updated config. Modified flags are: map[dryRun:false]"},
      {{{"logLevel", "debug"}, {"dryRun", "false"}},
       "read updated config. Modified flags are: map[dryRun:false logLevel:debug]"},
      // Capitals sort before lower case; values are written as they are, blanks too.
      {{{"imagesRootPath", "/my photos"}, {"Zeta", ""}, {"configUpdateInterval", "1m30s"}},
       "read updated config. Modified flags are: map[Zeta: configUpdateInterval:1m30s "
       "imagesRootPath:/my photos]"},
      // A URL as a value shows no user information.
      {{{"config", "https://user:secret@host/c.ini"}, {"dryRun", "false"}},
       "read updated config. Modified flags are: map[config:https://user:xxxxx@host/c.ini "
       "dryRun:false]"},
      {{{"imagesRootPath", "https://TOKEN@host/photos"}},
       "read updated config. Modified flags are: map[imagesRootPath:https://xxxxx@host/photos]"},
      {{{"imagesRootPath", "https://user:a b\"c]d@host/photos"}},
       "read updated config. Modified flags are: map[imagesRootPath:https://user:xxxxx@host/"
       "photos]"},
      // Each value on its own: a URL without a path does not reach into the next value.
      {{{"a", "https://host"}, {"b", "x@y"}},
       "read updated config. Modified flags are: map[a:https://host b:x@y]"},
      // A local path is shown as it is.
      {{{"imagesRootPath", "//srv/Party:2019@Home/x"}},
       "read updated config. Modified flags are: map[imagesRootPath://srv/Party:2019@Home/x]"},
  };
  for (const auto& c : cases) EXPECT_EQ(modifiedFlagsMessage(c.changed), c.expected);
}

TEST(RereadConfiguration, ReportsOnlyASuccessfulReadThatChangedOptions) {
  struct Case {
    const char* name;
    bool ok;
    Changed changed;
    Messages expected;
  };
  const std::vector<Case> cases = {
      {"failed", false, {}, {}},
      {"failed with changes given back", false, {{"dryRun", "false"}}, {}},
      {"unchanged", true, {}, {}},
      {"changed", true, {{"dryRun", "false"}}, {modifiedFlagsMessage({{"dryRun", "false"}})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Messages messages;
    int reads = 0;
    reread(
        [&] {
          ++reads;
          ApplyResult result;
          result.ok = c.ok;
          result.changed = c.changed;
          return result;
        },
        [&](std::string_view m) { messages.emplace_back(m); });
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(messages, c.expected);
  }
}

TEST(RereadPeriodically, WaitsTheCurrentIntervalAndStopsAtZeroOrBelow) {
  const struct {
    const char* name;
    std::vector<std::int64_t> intervals;  // what each look at the interval finds
    std::vector<std::int64_t> waits;
  } cases[] = {
      {"zero from the start", {0}, {}},
      {"negative from the start", {-5 * kMs}, {}},
      {"changed by re-reads, then zero",
       {50 * kMs, 20 * kMs, 20 * kMs, 0},
       {50 * kMs, 20 * kMs, 20 * kMs}},
      {"changed to below zero", {50 * kMs, -1}, {50 * kMs}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t looks = 0;
    std::vector<std::int64_t> waits;
    std::vector<std::size_t> rereadsAfterWait;
    rereadPeriodically({
        [&] {
          // A loop that ignored the interval would run past the script.
          EXPECT_LT(looks, c.intervals.size());
          return looks < c.intervals.size() ? c.intervals[looks++] : 0;
        },
        [&](std::int64_t ns) { waits.push_back(ns); },
        [&] { rereadsAfterWait.push_back(waits.size()); },
    });
    EXPECT_EQ(looks, c.intervals.size());
    EXPECT_EQ(waits, c.waits);
    // Each wait is followed by exactly one re-read.
    std::vector<std::size_t> expected;
    for (std::size_t i = 1; i <= c.waits.size(); ++i) expected.push_back(i);
    EXPECT_EQ(rereadsAfterWait, expected);
  }
}

TEST(RereadConfiguration, ReportsOfConcurrentRereadsComeInTheOrderOfTheirChanges) {
  std::mutex mutex;
  std::condition_variable cv;
  bool firstReading = false;
  bool secondReading = false;
  std::size_t reportsBeforeSecondRead = 0;
  Messages reports;
  const auto report = [&](std::string_view m) {
    const std::lock_guard lock(mutex);
    reports.emplace_back(m);
  };
  const auto changedTo = [](const char* value) {
    ApplyResult result;
    result.ok = true;
    result.changed = {{"dryRun", value}};
    return result;
  };

  std::thread first([&] {
    reread(
        [&] {
          std::unique_lock lock(mutex);
          firstReading = true;
          cv.notify_all();
          // Gives the second re-read a while to start: with re-reads kept apart it
          // cannot, and the wait only runs out.
          cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return secondReading; });
          return changedTo("false");
        },
        report);
  });
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return firstReading; }));
  }
  std::thread second([&] {
    reread(
        [&] {
          const std::lock_guard lock(mutex);
          secondReading = true;
          reportsBeforeSecondRead = reports.size();
          cv.notify_all();
          return changedTo("true");
        },
        report);
  });
  first.join();
  second.join();
  EXPECT_EQ(reportsBeforeSecondRead, 1u);
  EXPECT_EQ(reports, (Messages{modifiedFlagsMessage({{"dryRun", "false"}}),
                               modifiedFlagsMessage({{"dryRun", "true"}})}));
}

// Two threads re-read a file that a third keeps switching between two versions, while
// others read the options: every value read must be one of the two versions' whole, and
// the reports must alternate, since each one stands for a switch to the other version.
TEST(RereadConfiguration, ConcurrentRereadsAndReadersStayConsistent) {
  options::OptionSet set;
  const Options own = registerOptions(set);
  // The defaults are version B, so the first report is always the switch to A.
  const options::BoolOption dryRun = set.registerBool("dryRun", true, "");
  const options::TextOption root = set.registerText("imagesRootPath", "/b", "");
  const options::DurationOption interval = set.registerDuration("interval", 5400 * 1000 * kMs, "");
  set.setProgramName("Fernhollow");

  testing::TempTree files;
  const std::string versionA =
      "dryRun = false\nimagesRootPath = /photos/a rather long path for version a\n"
      "interval = 1ms\n";
  const std::string versionB = "dryRun = true\nimagesRootPath = /b\ninterval = 1h30m\n";
  const std::string path = files.writeFile("c.ini", versionA);
  ASSERT_TRUE(set.setByName("config", path));

  const UpdateContext context{&set, own, {}, {}};
  std::mutex reportsMutex;
  Messages reports;
  std::set<std::string> otherMessages;
  const auto rereadOnce = [&] {
    UpdateContext withReport = context;
    withReport.report = [&](std::string_view m) {
      const std::lock_guard lock(reportsMutex);
      otherMessages.emplace(m);
    };
    reread(
        [&] {
          const ApplyResult result = update(withReport);
          // Widens the gap between the change and its report, where another thread's
          // re-read could slip in if re-reads were kept apart only inside the read.
          std::this_thread::sleep_for(std::chrono::microseconds(50));
          return result;
        },
        [&](std::string_view m) {
          const std::lock_guard lock(reportsMutex);
          reports.emplace_back(m);
        });
  };

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  const auto readValues = [&] {
    while (!done) {
      const std::string r = root.get();
      if (r != "/b" && r != "/photos/a rather long path for version a") ++torn;
      const std::int64_t i = interval.get();
      if (i != kMs && i != 5400 * 1000 * kMs) ++torn;
      const std::string text = dryRun.option->valueText();
      if (text != "true" && text != "false") ++torn;
    }
  };

  constexpr int kRereads = 300;
  std::atomic<bool> rereadsDone{false};
  std::thread writer([&] {
    for (int i = 0; !rereadsDone; ++i) {
      // A rename replaces the file whole, so a read sees one version or the other.
      const std::string from = files.writeFile("next.ini", i % 2 == 0 ? versionB : versionA);
      ASSERT_EQ(std::rename(from.c_str(), path.c_str()), 0);
    }
  });
  std::thread firstReader(readValues);
  std::thread secondReader(readValues);
  std::thread firstRereader([&] {
    for (int i = 0; i < kRereads; ++i) rereadOnce();
  });
  std::thread secondRereader([&] {
    for (int i = 0; i < kRereads; ++i) rereadOnce();
  });
  firstRereader.join();
  secondRereader.join();
  rereadsDone = true;
  writer.join();
  done = true;
  firstReader.join();
  secondReader.join();

  EXPECT_EQ(torn, 0);
  EXPECT_EQ(otherMessages, std::set<std::string>{});
  const std::string toA =
      modifiedFlagsMessage({{"dryRun", "false"},
                            {"imagesRootPath", "/photos/a rather long path for version a"},
                            {"interval", "1ms"}});
  const std::string toB =
      modifiedFlagsMessage({{"dryRun", "true"}, {"imagesRootPath", "/b"}, {"interval", "1h30m0s"}});
  // Some switches must have been seen for the order to mean anything.
  ASSERT_GE(reports.size(), 2u);
  for (std::size_t i = 0; i < reports.size(); ++i) {
    ASSERT_EQ(reports[i], i % 2 == 0 ? toA : toB) << "report " << i;
  }
  // The last report names the values the options hold now.
  EXPECT_EQ(dryRun.get(), reports.size() % 2 == 0);
}

}  // namespace
}  // namespace fernhollow::config
