/*
 * Exercises an option table through its public calls: how texts become values and values become
 * canonical texts, which settings count as explicit, the order of visits and the exact usage
 * output. Tests of single options share a fixture whose handles point into its own set; the others
 * build a local OptionSet, so none of them touches the process-wide one. The last two cover the
 * fatal path, which runs in a child process, and one text set and read by several threads at once.
 */
#include "options/option_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace fernhollow::options {
namespace {

// Names are collected in the order the set visits them, unsorted here, so comparing the result
// with a list checks the order as well as the membership.
std::vector<std::string> visitedNames(const OptionSet& set, bool explicitOnly) {
  std::vector<std::string> names;
  const auto collect = [&names](Option& option) { names.push_back(option.name()); };
  if (explicitOnly) {
    set.visitExplicitlySet(collect);
  } else {
    set.visitAll(collect);
  }
  return names;
}

// GoogleTest builds a new fixture for each test, so values set in one test do not reach the next.
// The set must stay declared before the handles: members are initialized in declaration order, and
// the handles' initializers register on it.
class OptionKinds : public ::testing::Test {
 protected:
  OptionSet set;
  BoolOption flag = set.registerBool("flag", false, "a boolean");
  TextOption text = set.registerText("text", "start", "a text");
  // 90'000'000'000 ns is 90 seconds, which the canonical text splits into 1m30s.
  DurationOption interval = set.registerDuration("interval", 90'000'000'000, "a duration");
};

// For a rejected text the value field carries no expectation; the test then expects the earlier
// value instead.
struct BoolCase {
  const char* text;
  bool accepted;
  bool value;
};

TEST_F(OptionKinds, BooleanTexts) {
  const BoolCase cases[] = {
      {"1", true, true},      {"t", true, true},       {"T", true, true},
      {"TRUE", true, true},   {"true", true, true},    {"True", true, true},
      {"0", true, false},     {"f", true, false},      {"F", true, false},
      {"FALSE", true, false}, {"false", true, false},  {"False", true, false},
      {"", false, false},     {"yes", false, false},   {"no", false, false},
      {"tRUE", false, false}, {"fAlse", false, false}, {"true ", false, false},
      {" 1", false, false},   {"2", false, false},     {"on", false, false},
      {"y", false, false},
  };
  for (const BoolCase& c : cases) {
    SCOPED_TRACE(std::string("text: \"") + c.text + "\"");
    // Both starting values, so that a rejected text that wrote anything would show.
    for (const bool before : {false, true}) {
      ASSERT_TRUE(flag.option->setFromText(before ? "true" : "false"));
      EXPECT_EQ(flag.option->setFromText(c.text), c.accepted);
      EXPECT_EQ(flag.get(), c.accepted ? c.value : before);
      // The accepted spelling is not kept: after "T" or "1" the text form is "true", because it is
      // made from the stored bool.
      EXPECT_EQ(flag.option->valueText(), flag.get() ? "true" : "false");
    }
  }
}

TEST_F(OptionKinds, TextIsStoredUnchanged) {
  // The explicit length 8 keeps the zero byte and what follows it; built from the bare literal,
  // the string would end after "nul".
  const std::vector<std::string> values = {"", "  padded\t", "a=b;#c", std::string("nul\0byte", 8)};
  for (const std::string& value : values) {
    EXPECT_TRUE(text.option->setFromText(value));
    EXPECT_EQ(text.get(), value);
    EXPECT_EQ(text.option->valueText(), value);
  }
}

// A text read shared is the value at that moment, kept as it was when the option is set
// anew; the option holds the text it was set to, not a copy of it.
TEST_F(OptionKinds, SharedTextStaysWhileTheOptionIsSetAnew) {
  const std::shared_ptr<const std::string> before = text.shared();
  EXPECT_EQ(*before, "start");
  // The length matters: a string this long keeps its characters on the heap, so moving it hands
  // over the same buffer and the address can be compared below. A short one may sit inside the
  // string object, where a move changes the address.
  std::string value(100'000, 'v');
  const char* const bytes = value.data();
  text.option->set(std::move(value));
  EXPECT_EQ(*before, "start");
  EXPECT_EQ(text.shared()->data(), bytes);
  // Comparing two shared_ptrs compares addresses, so this demands one held text given out twice,
  // not two equal copies.
  EXPECT_EQ(text.shared(), text.shared());
  // The other kinds' texts are made when asked for.
  EXPECT_EQ(*flag.option->sharedValueText(), "false");
  EXPECT_EQ(*interval.option->sharedValueText(), "1m30s");
}

// Each kind compared by the text of its value, as valueText() gives it.
TEST_F(OptionKinds, HasValueTextComparesTheValuesText) {
  const struct {
    Option* option;
    const char* text;
    bool has;
  } cases[] = {
      {flag.option, "false", true},     {flag.option, "0", false},       {flag.option, "", false},
      {text.option, "start", true},     {text.option, "start ", false},  {text.option, "", false},
      {interval.option, "1m30s", true}, {interval.option, "90s", false},
  };
  // "0" and "90s" would parse to the very values held here, yet they do not match: the comparison
  // is with the canonical text, not with the parsed value.
  for (const auto& c : cases) {
    EXPECT_EQ(c.option->hasValueText(c.text), c.has) << c.option->name() << " " << c.text;
  }
  // And a value not yet set, as a read stages it.
  EXPECT_TRUE(Option::hasText(Option::Value(true), "true"));
  EXPECT_FALSE(Option::hasText(Option::Value(true), "1"));
  EXPECT_TRUE(Option::hasText(Option::Value(std::int64_t{1'000'000'000}), "1s"));
  EXPECT_TRUE(Option::hasText(Option::Value(std::string("a b")), "a b"));
}

TEST_F(OptionKinds, DurationValueAndCanonicalText) {
  EXPECT_EQ(interval.option->valueText(), "1m30s");
  EXPECT_TRUE(interval.option->setFromText("1.5h"));
  // 1.5 h is 5400 s, or 5'400'000'000'000 ns. The text form then gives 1 hour, 30 minutes and a
  // seconds part that is written even when it is zero.
  EXPECT_EQ(interval.get(), 5'400'000'000'000);
  EXPECT_EQ(interval.option->valueText(), "1h30m0s");
  // Each text fails in its own way: nothing at all, a number without a unit, an unknown unit, and
  // a sign with nothing after it. The value set from "1.5h" must survive all four.
  for (const char* rejected : {"", "5", "5d", "-"}) {
    EXPECT_FALSE(interval.option->setFromText(rejected)) << rejected;
    EXPECT_EQ(interval.get(), 5'400'000'000'000) << rejected;
  }
}

TEST_F(OptionKinds, DefaultTextKeepsTheRegisteredValue) {
  EXPECT_EQ(flag.option->defaultText(), "false");
  EXPECT_EQ(text.option->defaultText(), "start");
  EXPECT_EQ(interval.option->defaultText(), "1m30s");
  ASSERT_TRUE(set.setByName("flag", "true"));
  ASSERT_TRUE(set.setByName("text", "other"));
  ASSERT_TRUE(set.setByName("interval", "1s"));
  EXPECT_EQ(flag.option->defaultText(), "false");
  EXPECT_EQ(text.option->defaultText(), "start");
  EXPECT_EQ(interval.option->defaultText(), "1m30s");
}

TEST_F(OptionKinds, LookupIsExact) {
  // The pointer is the one the handle keeps, so a look-up and a handle reach the same option. Case
  // differences, prefixes and the empty name find nothing.
  EXPECT_EQ(set.lookup("flag"), flag.option);
  EXPECT_EQ(set.lookup("Flag"), nullptr);
  EXPECT_EQ(set.lookup("fla"), nullptr);
  EXPECT_EQ(set.lookup(""), nullptr);
}

TEST_F(OptionKinds, OnlySuccessfulSetByNameIsRecorded) {
  EXPECT_FALSE(set.setByName("missing", "1"));
  EXPECT_FALSE(set.setByName("flag", "yes"));
  EXPECT_FALSE(set.setByName("interval", "5"));
  // This succeeds but goes straight to the option, past the set that keeps the record, so the name
  // must not appear as explicitly set.
  EXPECT_TRUE(text.option->setFromText("direct"));
  EXPECT_TRUE(visitedNames(set, true).empty());
  EXPECT_FALSE(set.isExplicitlySet("flag"));
  EXPECT_FALSE(set.isExplicitlySet("text"));

  EXPECT_TRUE(set.setByName("text", "x"));
  EXPECT_TRUE(set.setByName("flag", "1"));
  EXPECT_TRUE(set.isExplicitlySet("text"));
  EXPECT_TRUE(set.isExplicitlySet("flag"));
  EXPECT_FALSE(set.isExplicitlySet("interval"));
  // text was set before flag, so this also shows that the visit follows the names and not the
  // order of setting.
  EXPECT_EQ(visitedNames(set, true), (std::vector<std::string>{"flag", "text"}));
}

TEST(OptionSetVisit, AscendingByteOrder) {
  OptionSet set;
  for (const char* name : {"b", "a_b", "Zeta", "aB", "a", "ab", "\xc3\xa9t\xc3\xa9"}) {
    set.registerBool(name, false, "");
  }
  // Bytes compare as unsigned numbers: 'Z' (0x5A) comes before 'a' (0x61), and after a shared "a"
  // the order is 'B' (0x42), '_' (0x5F), 'b' (0x62). A name precedes its own extensions, and the
  // one starting with 0xC3 comes last, which a signed comparison would put first.
  const std::vector<std::string> expected = {
      "Zeta", "a", "aB", "a_b", "ab", "b", "\xc3\xa9t\xc3\xa9"};
  EXPECT_EQ(visitedNames(set, false), expected);

  for (const char* name : {"b", "Zeta", "a_b"}) ASSERT_TRUE(set.setByName(name, "true"));
  EXPECT_EQ(visitedNames(set, true), (std::vector<std::string>{"Zeta", "a_b", "b"}));
}

// The visitor calls back into the set, whose tables are guarded by a non-recursive mutex. A visit
// that held that mutex while running the visitor could deadlock here.
TEST(OptionSetVisit, VisitorMayUseTheSet) {
  OptionSet set;
  set.registerBool("a", false, "");
  set.registerBool("b", false, "");
  set.visitAll([&set](Option& option) {
    EXPECT_EQ(set.lookup(option.name()), &option);
    EXPECT_TRUE(set.setByName(option.name(), "true"));
  });
  std::vector<std::string> seen;
  set.visitExplicitlySet([&](Option& option) {
    seen.push_back(option.name());
    EXPECT_TRUE(set.isExplicitlySet(option.name()));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

TEST(OptionSetUsage, TheEightOptions) {
  OptionSet set;
  set.setProgramName("./x");
  set.registerText("imagesRootPath", "", "This is the images root path that should be cleaned.");
  set.registerBool("dryRun", true,
                   "If set to true, all actions are run except the real filesystem modifications");
  set.registerBool("allowUnknownFlags", false,
                   "Don't terminate the app if ini file contains unknown flags.");
  set.registerBool("allowMissingConfig", false,
                   "Don't terminate the app if the ini file cannot be read.");
  set.registerText("config", "", "Path to the configuration file.");
  set.registerDuration("configUpdateInterval", 0, "Update interval.");
  set.registerBool("dumpflags", false, "Dumps values.");
  set.registerText("logLevel", "info", "The minimum log level.");
  // Values set later must not show: the suffix is the default.
  ASSERT_TRUE(set.setByName("dryRun", "false"));
  ASSERT_TRUE(set.setByName("imagesRootPath", "/photos"));

  // Options appear by name although they were registered in another order. Booleans carry no type
  // word, and only dryRun and logLevel get a default suffix, since the other defaults are false,
  // empty or zero.
  EXPECT_EQ(set.usageText(),
            "Usage of ./x:\n"
            "  -allowMissingConfig\n"
            "    \tDon't terminate the app if the ini file cannot be read.\n"
            "  -allowUnknownFlags\n"
            "    \tDon't terminate the app if ini file contains unknown flags.\n"
            "  -config string\n"
            "    \tPath to the configuration file.\n"
            "  -configUpdateInterval duration\n"
            "    \tUpdate interval.\n"
            "  -dryRun\n"
            "    \tIf set to true, all actions are run except the real filesystem modifications "
            "(default true)\n"
            "  -dumpflags\n"
            "    \tDumps values.\n"
            "  -imagesRootPath string\n"
            "    \tThis is the images root path that should be cleaned.\n"
            "  -logLevel string\n"
            "    \tThe minimum log level. (default \"info\")\n");
}

// The suffix depends on the default differing from its kind's zero value, so a single blank still
// earns one. Text defaults are quoted, with quote, backslash and line feed escaped; durations
// appear bare in canonical form. An empty program name leaves "Usage of :".
TEST(OptionSetUsage, DefaultSuffixOnlyWhenNotTheZeroText) {
  OptionSet set;
  set.setProgramName("");
  set.registerText("q", "a\"b\\c\n", "Q.");
  set.registerDuration("d", 90'000'000'000, "D.");
  set.registerDuration("n", -1, "N.");
  set.registerText("s", " ", "S.");
  EXPECT_EQ(set.usageText(),
            "Usage of :\n"
            "  -d duration\n"
            "    \tD. (default 1m30s)\n"
            "  -n duration\n"
            "    \tN. (default -1ns)\n"
            "  -q string\n"
            "    \tQ. (default \"a\\\"b\\\\c\\n\")\n"
            "  -s string\n"
            "    \tS. (default \" \")\n");
}

TEST(OptionSetDeathTest, RedefinitionEndsTheProcess) {
  // The second registration is of another kind, so the name alone decides the clash. The pattern
  // is anchored at both ends, so the message must be everything written to standard error.
  EXPECT_EXIT(
      {
        OptionSet set;
        set.setProgramName("./prog");
        set.registerBool("dup", false, "");
        set.registerText("dup", "", "");
      },
      ::testing::ExitedWithCode(2), "^\\./prog flag redefined: dup\n$");
}

TEST(OptionConcurrency, ReadersSeeWholeValues) {
  OptionSet set;
  // Long enough to live on the heap, so that a torn read would show as mixed letters.
  const std::string first(200, 'a');
  // The two texts differ in length as well as in letter, so a length from one paired with the
  // bytes of the other would match neither.
  const std::string second(300, 'b');
  TextOption option = set.registerText("shared", first, "");

  std::atomic<bool> stop{false};
  std::atomic<int> badReads{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < 20000; ++i) {
        // Adding w puts the writers in opposite phase: at i = 0 writer 0 sets second while writer
        // 1 sets first, so the value keeps changing under the readers.
        set.setByName("shared", (i + w) % 2 == 0 ? second : first);
      }
    });
  }
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&, r] {
      while (!stop.load()) {
        // Readers 0 and 2 go through the handle and reader 1 through valueText(), so both ways of
        // reading run against the writers.
        const std::string seen = r % 2 == 0 ? option.get() : option.option->valueText();
        if (seen != first && seen != second) badReads.fetch_add(1);
      }
    });
  }
  // The writers occupy the first two places and end by themselves. The readers loop until stop is
  // set, so joining one of them before that would wait forever.
  threads[0].join();
  threads[1].join();
  stop.store(true);
  for (std::size_t i = 2; i < threads.size(); ++i) threads[i].join();
  EXPECT_EQ(badReads.load(), 0);
  EXPECT_TRUE(set.isExplicitlySet("shared"));
}

}  // namespace
}  // namespace fernhollow::options
