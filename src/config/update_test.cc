/*
 * Runs update() as a whole, from finding the source to the applied options. Each test gets a fresh
 * option set and file tree, names a source through `config`, calls runUpdate, and then compares
 * the result, the option values and the collected messages.
 */
#include "config/update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/tree.h"

namespace fernhollow::config {
namespace {

using Messages = std::vector<std::string>;
using Changed = std::map<std::string, std::string>;

// An option set of its own with the configuration's options and two of the clean-up's,
// so that no case depends on the process's one set.
class ReadAndApply : public ::testing::Test {
 protected:
  ReadAndApply() : own(registerOptions(set)) {
    dryRun = set.registerBool("dryRun", true, "");
    imagesRootPath = set.registerText("imagesRootPath", "", "");
    set.setProgramName("/opt/tools/Fernhollow");
  }

  // update calls the report while it holds its lock, so messages needs no lock of its own even
  // when two threads call this.
  ApplyResult runUpdate(Fetch fetch = {}) {
    const UpdateContext context{&set, own, [this](std::string_view m) { messages.emplace_back(m); },
                                std::move(fetch)};
    return update(context);
  }

  // Declared before own, whose initialiser registers the options in it: members are built in order
  // of declaration.
  options::OptionSet set;
  const Options own;
  options::BoolOption dryRun;
  options::TextOption imagesRootPath;
  Messages messages;
  testing::TempTree files;
};

TEST_F(ReadAndApply, WithoutConfigNothingIsRead) {
  const ApplyResult result = runUpdate();
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.changed, Changed{});
  EXPECT_EQ(messages, Messages{});
}

// photos.ini is looked for beside the program, in bin/, and its import ../shared.ini is resolved
// from there to the root of the tree. Entries of both files end up in one result.
TEST_F(ReadAndApply, ConfigIsRelativeToTheProgramName) {
  files.writeFile("bin/photos.ini", "dryRun = false\n#import ../shared.ini");
  files.writeFile("shared.ini", "imagesRootPath = /photos");
  set.setProgramName(files.path("bin/Fernhollow"));
  ASSERT_TRUE(set.setByName("config", "photos.ini"));
  const ApplyResult result = runUpdate();
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.changed, (Changed{{"dryRun", "false"}, {"imagesRootPath", "/photos"}}));
  EXPECT_EQ(messages, Messages{});
}

TEST_F(ReadAndApply, AFormatErrorAppliesNothing) {
  const std::string path = files.writeFile("c.ini", "dryRun = false\nbroken");
  ASSERT_TRUE(set.setByName("config", path));
  const ApplyResult result = runUpdate();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(dryRun.get(), true);
  EXPECT_EQ(messages, Messages{"cannot split [broken] at line 2 into key and value in config "
                               "file [" +
                               path + "]"});
}

TEST_F(ReadAndApply, AllowMissingConfigCountsAsItWasBeforeTheRead) {
  // The permission stands before the import, yet entries are applied only after the whole read.
  // The missing gone.ini is therefore judged with the old value, false, and the failed read leaves
  // the option at false too.
  files.writeFile("c.ini", "allowMissingConfig = true\n#import gone.ini");
  ASSERT_TRUE(set.setByName("config", files.path("c.ini")));
  EXPECT_FALSE(runUpdate().ok);
  EXPECT_EQ(own.allowMissingConfig.get(), false);
  const std::string gone = files.path("gone.ini");
  EXPECT_EQ(messages, Messages{"cannot open config file at [" + gone + "]: [open " + gone +
                               ": no such file or directory]"});
}

TEST_F(ReadAndApply, ReadsNeverOverlap) {
  // A URL source is read through the fetch function, which lets the test hold a read open without
  // any server.
  ASSERT_TRUE(set.setByName("config", "http://host/c.ini"));
  std::mutex mutex;
  std::condition_variable cv;
  int inside = 0;
  int mostInside = 0;
  // Each fetch waits a while for another read to join it: with reads kept apart it
  // never does, and the wait only runs out.
  const Fetch fetch = [&](const std::string&) -> std::optional<std::string> {
    std::unique_lock lock(mutex);
    // Counted on entry, so an overlap of the two reads would leave 2 here for good, even after
    // both have ended.
    mostInside = std::max(mostInside, ++inside);
    cv.notify_all();
    // Waiting releases the mutex, so a second fetch could enter and be counted. With reads kept
    // apart, the two waits take about 400 ms in all.
    cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return inside > 1; });
    --inside;
    return "imagesRootPath = /p";
  };
  std::thread first([&] { EXPECT_TRUE(runUpdate(fetch).ok); });
  std::thread second([&] { EXPECT_TRUE(runUpdate(fetch).ok); });
  first.join();
  second.join();
  EXPECT_EQ(mostInside, 1);
  EXPECT_EQ(imagesRootPath.get(), "/p");
}

}  // namespace
}  // namespace fernhollow::config
