#include "config/apply.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fernhollow::config {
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

  ApplyResult apply(const std::vector<Entry>& entries) {
    return applyEntries(set, listOf(entries), allowUnknownFlags, report());
  }

  Report report() {
    return [this](std::string_view m) { messages.emplace_back(m); };
  }

  // All values, to show that a failed read left every option as it was.
  std::map<std::string, std::string> values() const {
    std::map<std::string, std::string> out;
    set.visitAll([&out](options::Option& o) { out[o.name()] = o.valueText(); });
    return out;
  }

  options::OptionSet set;
  options::BoolOption allowUnknownFlags, allowMissingConfig, dryRun;
  options::TextOption config, imagesRootPath;
  options::DurationOption interval;
  Messages messages;
};

Entry entry(std::string_view name, std::string_view value, int line = 1) {
  return {name, value, "/etc/f.ini", line};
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
  const Report watching = [&](std::string_view m) {
    messages.emplace_back(m);
    seenAtMessages.push_back(
        {{"dryRun", dryRun.option->valueText()}, {"imagesRootPath", imagesRootPath.get()}});
  };
  const ApplyResult failed =
      applyEntries(set,
                   listOf({entry("dryRun", "false", 1), entry("imagesRootPath", "/new", 2),
                           entry("nosuch", "1", 3), entry("interval", "x", 4)}),
                   allowUnknownFlags, watching);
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
  std::vector<Entry> entries;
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

TEST_F(ConfigApply, MessagesHideTheUserInformationOfUrlsAndShowLocalPathsAsTheyAre) {
  const struct {
    const char* what;
    Entry entry;
    std::string message;
  } cases[] = {
      {"a password in the source",
       {"nosuch", "1", "https://user:secret@host/c.ini", 2},
       "unknown flag name=[nosuch] found at line [2] of file [https://user:xxxxx@host/c.ini]"},
      {"a token in the source",
       {"dryRun", "maybe", "https://TOKEN@host/c.ini", 3},
       "error when parsing flag [dryRun] value [maybe] at line [3] of file "
       "[https://xxxxx@host/c.ini]: [parse error]"},
      {"a URL as the name",
       {"https://user:top/secret@host/x", "1", "/etc/f.ini", 4},
       "unknown flag name=[https://user:xxxxx@host/x] found at line [4] of file [/etc/f.ini]"},
      {"a URL as the value",
       {"interval", "https://TOKEN@host/x", "/etc/f.ini", 5},
       "error when parsing flag [interval] value [https://xxxxx@host/x] at line [5] of file "
       "[/etc/f.ini]: [parse error]"},
      // What a URL parser takes as user information, whatever it holds.
      {"a password with a blank and a quote in the source",
       {"nosuch", "1", "https://user:a b\"c@host/c.ini", 2},
       "unknown flag name=[nosuch] found at line [2] of file [https://user:xxxxx@host/c.ini]"},
      {"a password with a tab and a \"]\" in the value",
       {"dryRun", "https://user:a\tb]c@host/x", "/etc/f.ini", 6},
       "error when parsing flag [dryRun] value [https://user:xxxxx@host/x] at line [6] of file "
       "[/etc/f.ini]: [parse error]"},
      // Each part on its own: a URL without a path does not reach into the source.
      {"a URL without a path, then a local source",
       {"interval", "https://host", "c@x.ini", 7},
       "error when parsing flag [interval] value [https://host] at line [7] of file [c@x.ini]: "
       "[parse error]"},
      // A local path is shown as it is.
      {"a local source that looks like user information",
       {"nosuch", "1", "//srv/Party:2019@Home/c.ini", 3},
       "unknown flag name=[nosuch] found at line [3] of file [//srv/Party:2019@Home/c.ini]"},
      {"a local path as the value",
       {"interval", "//srv/a@b", "/etc/f.ini", 8},
       "error when parsing flag [interval] value [//srv/a@b] at line [8] of file [/etc/f.ini]: "
       "[parse error]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    messages.clear();
    EXPECT_FALSE(apply({c.entry}).ok);
    EXPECT_EQ(messages, Messages{c.message});
  }
}

}  // namespace
}  // namespace fernhollow::config
