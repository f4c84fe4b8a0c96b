#include "config/dump.h"

#include <gtest/gtest.h>

#include <string>

#include "config/value.h"

namespace fernhollow::config {
namespace {

struct DumpValueCase {
  std::string value;
  std::string dumped;
};

TEST(ConfigDump, QuotesValuesThatWouldNotReadBack) {
  const DumpValueCase cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"inner blanks", "inner blanks"},
      {"say \"hi\"", "say \"hi\""},
      {"back\\slash", "back\\slash"},
      {"a#b", "\"a#b\""},
      {"a;b", "\"a;b\""},
      {" lead", "\" lead\""},
      {"trail\t", "\"trail\t\""},
      {"nbsp\xC2\xA0", "\"nbsp\xC2\xA0\""},
      {"line\nfeed", "\"line\\nfeed\""},
      {"\\ #", "\"\\\\ #\""},
      {"\"q\" #", "\"\\\"q\\\" #\""},
      {"\\\n\"", "\"\\\\\\n\\\"\""},
  };
  for (const DumpValueCase& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(dumpValue(c.value), c.dumped);
    // What the dump writes reads back as the value it came from.
    std::string unescaped;
    EXPECT_EQ(parseValue(c.dumped, unescaped), c.value);
  }
}

TEST(ConfigDump, ListsOptionsInNameOrderWithoutConfigAndDumpflags) {
  options::OptionSet set;
  Options own;
  set.registerText("name", "a # b", "Plain help.");
  own.dumpflags = set.registerBool("dumpflags", true, "Left out.");
  own.config = set.registerText("config", "x.ini", "Left out.");
  set.registerDuration("Zone", 90'000'000'000, "Sorted before lower case.");
  set.registerText("multi", "", "First line.\nSecond line.");
  EXPECT_EQ(dumpText(set, own),
            "Zone = 1m30s  # Sorted before lower case.\n"
            "multi =   # First line.\n"
            "    # Second line.\n"
            "name = \"a # b\"  # Plain help.\n");
}

// The dump is read back as a configuration: what it shows is the value, user
// information of a URL and "@" in a local path included.
TEST(ConfigDump, WritesEveryValueExactly) {
  const DumpValueCase cases[] = {
      {"//srv/Party:2019@Home/x", "//srv/Party:2019@Home/x"},
      {"/srv/photos@home", "/srv/photos@home"},
      {"https://user:secret@host/photos", "https://user:secret@host/photos"},
      {"https://TOKEN@host/level", "https://TOKEN@host/level"},
      {"https://user:secret@host/photos#x", "\"https://user:secret@host/photos#x\""},
      {"https://user:pa ss\"@host/x", "https://user:pa ss\"@host/x"},
      {"http://u:xxxxx@h", "http://u:xxxxx@h"},
  };
  for (const DumpValueCase& c : cases) {
    SCOPED_TRACE(c.value);
    options::OptionSet set;
    Options own;
    set.registerText("imagesRootPath", c.value, "Root.");
    EXPECT_EQ(dumpText(set, own), "imagesRootPath = " + c.dumped + "  # Root.\n");
    std::string unescaped;
    EXPECT_EQ(parseValue(c.dumped, unescaped), c.value);
  }
}

}  // namespace
}  // namespace fernhollow::config
