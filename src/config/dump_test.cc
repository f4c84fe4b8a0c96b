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

TEST(ConfigDump, AUrlInAValueShowsNoUserInformation) {
  options::OptionSet set;
  Options own;
  set.registerText("imagesRootPath", "https://user:secret@host/photos#x", "Root.");
  set.registerText("logLevel", "https://TOKEN@host/level", "Level.");
  set.registerText("plain", "/srv/photos@home", "Nothing to hide.");
  EXPECT_EQ(dumpText(set, own),
            "imagesRootPath = \"https://user:xxxxx@host/photos#x\"  # Root.\n"
            "logLevel = https://xxxxx@host/level  # Level.\n"
            "plain = /srv/photos@home  # Nothing to hide.\n");
}

}  // namespace
}  // namespace fernhollow::config
