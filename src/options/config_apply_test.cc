#include "options/config_apply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "options/config_test_files.h"

namespace fernhollow::options {
namespace {

using Messages = std::vector<std::string>;
using Changed = std::map<std::string, std::string>;

// An option set of its own, with the options the cases need, so that no case depends
// on the process's one set.
class ConfigApply : public ::testing::Test {
 protected:
  ConfigApply() {
    allowUnknownFlags = set.registerBool("allowUnknownFlags", false, "");
    allowMissingConfig = set.registerBool("allowMissingConfig", false, "");
    config = set.registerText("config", "", "");
    dryRun = set.registerBool("dryRun", true, "");
    imagesRootPath = set.registerText("imagesRootPath", "", "");
    interval = set.registerDuration("interval", 0, "");
    set.setProgramName("/opt/tools/Fernhollow");
  }

  ApplyResult apply(const std::vector<ConfigEntry>& entries) {
    return applyConfigEntries(set, entries, allowUnknownFlags.option, report());
  }

  ConfigReport report() {
    return [this](std::string_view m) { messages.emplace_back(m); };
  }

  // All values, to show that a failed read left every option as it was.
  std::map<std::string, std::string> values() const {
    std::map<std::string, std::string> out;
    set.visitAll([&out](Option& o) { out[o.name()] = o.valueText(); });
    return out;
  }

  OptionSet set;
  BoolOption allowUnknownFlags, allowMissingConfig, dryRun;
  TextOption config, imagesRootPath;
  DurationOption interval;
  Messages messages;
};

ConfigEntry entry(std::string name, std::string value, int line = 1) {
  return {std::move(name), std::move(value), "/etc/f.ini", line};
}

TEST_F(ConfigApply, SetsOptionsAndReportsTheChangedOnes) {
  const ApplyResult result =
      apply({entry("interval", "90s"), entry("imagesRootPath", "/p"), entry("dryRun", "false")});
  EXPECT_TRUE(result.ok);
  // In name order, with the text of the new value rather than the text as written.
  EXPECT_EQ(result.changed,
            (Changed{{"dryRun", "false"}, {"imagesRootPath", "/p"}, {"interval", "1m30s"}}));
  EXPECT_EQ(dryRun.get(), false);
  EXPECT_EQ(messages, Messages{});
  // Values from the configuration never count as given on the command line.
  EXPECT_FALSE(set.isExplicitlySet("dryRun"));
}

TEST_F(ConfigApply, ValuesThatReadTheSameChangeNothing) {
  const ApplyResult result =
      apply({entry("dryRun", "true"), entry("dryRun", "1"), entry("interval", "0m")});
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.changed, Changed{});
}

TEST_F(ConfigApply, LaterEntriesWin) {
  const ApplyResult result = apply({entry("imagesRootPath", "/a"), entry("imagesRootPath", "/b")});
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.changed, (Changed{{"imagesRootPath", "/b"}}));
}

TEST_F(ConfigApply, CommandLineValuesAreKeptSilently) {
  ASSERT_TRUE(set.setByName("dryRun", "true"));
  ASSERT_TRUE(set.setByName("imagesRootPath", "/cli"));
  const ApplyResult result =
      apply({entry("dryRun", "false"), entry("imagesRootPath", "/file"), entry("interval", "1s")});
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.changed, (Changed{{"interval", "1s"}}));
  EXPECT_EQ(dryRun.get(), true);
  EXPECT_EQ(imagesRootPath.get(), "/cli");
  EXPECT_EQ(messages, Messages{});
}

// Every message of a read that will fail is written while the options still hold
// their values from before it, and a read that succeeds shows no value before all are
// in place: whoever looks during a read sees the old version whole.
TEST_F(ConfigApply, NothingIsSetBeforeTheReadIsKnownToSucceed) {
  std::vector<Changed> seenAtMessages;
  const ConfigReport watching = [&](std::string_view m) {
    messages.emplace_back(m);
    seenAtMessages.push_back(
        {{"dryRun", dryRun.option->valueText()}, {"imagesRootPath", imagesRootPath.get()}});
  };
  const ApplyResult failed =
      applyConfigEntries(set,
                         {entry("dryRun", "false", 1), entry("imagesRootPath", "/new", 2),
                          entry("nosuch", "1", 3), entry("interval", "x", 4)},
                         allowUnknownFlags.option, watching);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(messages.size(), 2u);
  const Changed before{{"dryRun", "true"}, {"imagesRootPath", ""}};
  EXPECT_EQ(seenAtMessages, (std::vector<Changed>{before, before}));
  EXPECT_EQ(dryRun.get(), true);
  EXPECT_EQ(imagesRootPath.get(), "");

  // A reader that takes two values together sees both old or both new while a
  // succeeding read runs on another thread, never one of each.
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::thread reader([&] {
    while (!done.load()) {
      const auto [dry, root] = set.readTogether([&] {
        return std::pair{dryRun.get(), imagesRootPath.get()};
      });
      if (dry != (root == "" || root == "/b")) ++mixed;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    const bool toA = i % 2 == 0;
    const ApplyResult ok = apply(
        {entry("dryRun", toA ? "false" : "true"), entry("imagesRootPath", toA ? "/a" : "/b")});
    ASSERT_TRUE(ok.ok);
  }
  done = true;
  reader.join();
  EXPECT_EQ(mixed.load(), 0);
}

struct UnknownCase {
  const char* what;
  bool allowOnCommandLine;
  std::vector<ConfigEntry> entries;
  bool ok;
};

class UnknownNames : public ConfigApply, public ::testing::WithParamInterface<UnknownCase> {};

TEST_P(UnknownNames, AreReportedAndFailUnlessAllowed) {
  const UnknownCase& c = GetParam();
  if (c.allowOnCommandLine) {
    ASSERT_TRUE(set.setByName("allowUnknownFlags", "true"));
  }
  const ApplyResult result = apply(c.entries);
  EXPECT_EQ(result.ok, c.ok);
  EXPECT_EQ(messages,
            Messages{"unknown flag name=[nosuch] found at line [7] of file [/etc/f.ini]"});
  // The entries after the unknown name are applied all the same, and kept only when the
  // read succeeds.
  EXPECT_EQ(dryRun.get(), !c.ok);
}

INSTANTIATE_TEST_SUITE_P(
    ConfigApply, UnknownNames,
    ::testing::Values(UnknownCase{"NotAllowed",
                                  false,
                                  {entry("nosuch", "1", 7), entry("dryRun", "false", 8)},
                                  false},
                      UnknownCase{"AllowedOnTheCommandLine",
                                  true,
                                  {entry("nosuch", "1", 7), entry("dryRun", "false", 8)},
                                  true},
                      UnknownCase{"AllowedByAnEarlierLine",
                                  false,
                                  {entry("allowUnknownFlags", "true", 6), entry("nosuch", "1", 7),
                                   entry("dryRun", "false", 8)},
                                  true},
                      // A line that allows them covers only the lines after it.
                      UnknownCase{"AllowedByALaterLine",
                                  false,
                                  {entry("nosuch", "1", 7), entry("dryRun", "false", 8),
                                   entry("allowUnknownFlags", "1", 9)},
                                  false}),
    [](const ::testing::TestParamInfo<UnknownCase>& info) { return info.param.what; });

TEST_F(ConfigApply, RejectedValuesAreReportedAndFail) {
  const ApplyResult result =
      apply({entry("dryRun", "yes", 3), entry("interval", "5d", 4), entry("imagesRootPath", "/p")});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.changed, Changed{});
  EXPECT_EQ(messages, (Messages{"error when parsing flag [dryRun] value [yes] at line [3] of file "
                                "[/etc/f.ini]: [parse error]",
                                "error when parsing flag [interval] value [5d] at line [4] of file "
                                "[/etc/f.ini]: [parse error]"}));
}

TEST_F(ConfigApply, FailedReadRestoresEveryChangedOption) {
  ASSERT_TRUE(apply({entry("imagesRootPath", "/before")}).ok);
  const auto before = values();

  // A name given twice and then a rejected entry: the value from before the read
  // comes back, not the one from the first of the two lines.
  const ApplyResult result =
      apply({entry("imagesRootPath", "/a"), entry("interval", "5m"), entry("imagesRootPath", "/b"),
             entry("allowMissingConfig", "true"), entry("dryRun", "yes", 9)});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(values(), before);

  // Given back from text, the options stay open to the configuration.
  EXPECT_FALSE(set.isExplicitlySet("imagesRootPath"));
  const ApplyResult later = apply({entry("imagesRootPath", "/later")});
  EXPECT_TRUE(later.ok);
  EXPECT_EQ(later.changed, (Changed{{"imagesRootPath", "/later"}}));
}

TEST_F(ConfigApply, MessagesHideTheUrlPassword) {
  apply({{"nosuch", "1", "https://user:secret@host/c.ini", 2},
         {"dryRun", "maybe", "https://user:secret@host/c.ini", 3}});
  EXPECT_EQ(messages,
            (Messages{"unknown flag name=[nosuch] found at line [2] of file "
                      "[https://user:xxxxx@host/c.ini]",
                      "error when parsing flag [dryRun] value [maybe] at line [3] of file "
                      "[https://user:xxxxx@host/c.ini]: [parse error]"}));
}

class ReadAndApply : public ConfigApply {
 protected:
  ApplyResult readAndApply(ConfigFetch fetch = {}) {
    ConfigContext context{
        &set,     config.option,   allowMissingConfig.option, allowUnknownFlags.option,
        report(), std::move(fetch)};
    return options::readAndApply(context);
  }

  testing::ConfigFiles files;
};

TEST_F(ReadAndApply, WithoutConfigNothingIsRead) {
  const ApplyResult result = readAndApply();
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.changed, Changed{});
  EXPECT_EQ(messages, Messages{});
}

TEST_F(ReadAndApply, ConfigIsRelativeToTheProgramName) {
  files.write("bin/photos.ini", "dryRun = false\n#import ../shared.ini");
  files.write("shared.ini", "imagesRootPath = /photos");
  set.setProgramName(files.path("bin/Fernhollow"));
  ASSERT_TRUE(set.setByName("config", "photos.ini"));
  const ApplyResult result = readAndApply();
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.changed, (Changed{{"dryRun", "false"}, {"imagesRootPath", "/photos"}}));
  EXPECT_EQ(messages, Messages{});
}

TEST_F(ReadAndApply, AFormatErrorAppliesNothing) {
  const std::string path = files.write("c.ini", "dryRun = false\nbroken");
  ASSERT_TRUE(set.setByName("config", path));
  const ApplyResult result = readAndApply();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(dryRun.get(), true);
  EXPECT_EQ(messages, Messages{"cannot split [broken] at line 2 into key and value in config "
                               "file [" +
                               path + "]"});
}

TEST_F(ReadAndApply, AllowMissingConfigCountsAsItWasBeforeTheRead) {
  files.write("c.ini", "allowMissingConfig = true\n#import gone.ini");
  ASSERT_TRUE(set.setByName("config", files.path("c.ini")));
  EXPECT_FALSE(readAndApply().ok);
  EXPECT_EQ(allowMissingConfig.get(), false);
  const std::string gone = files.path("gone.ini");
  EXPECT_EQ(messages, Messages{"cannot open config file at [" + gone + "]: [open " + gone +
                               ": no such file or directory]"});
}

TEST_F(ReadAndApply, ReadsNeverOverlap) {
  ASSERT_TRUE(set.setByName("config", "http://host/c.ini"));
  std::mutex mutex;
  std::condition_variable cv;
  int inside = 0;
  int mostInside = 0;
  // Each fetch waits a while for another read to join it: with reads kept apart it
  // never does, and the wait only runs out.
  const ConfigFetch fetch = [&](const std::string&) -> std::optional<std::string> {
    std::unique_lock lock(mutex);
    mostInside = std::max(mostInside, ++inside);
    cv.notify_all();
    cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return inside > 1; });
    --inside;
    return "imagesRootPath = /p";
  };
  std::thread first([&] { EXPECT_TRUE(readAndApply(fetch).ok); });
  std::thread second([&] { EXPECT_TRUE(readAndApply(fetch).ok); });
  first.join();
  second.join();
  EXPECT_EQ(mostInside, 1);
  EXPECT_EQ(imagesRootPath.get(), "/p");
}

}  // namespace
}  // namespace fernhollow::options
