// Plain log lines byte for byte, with the local time of the process's zone.
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/log_lines.h"
#include "support/runner.h"
#include "support/tree.h"

namespace fernhollow::testing {
namespace {

struct ZoneCase {
  std::string tz;
  std::string suffix;  // how the offset is written
  long offsetSeconds;  // east of UTC
};

// A run that ends at the guard writes one line at each of info, warn and error.
TEST(PlainLines, CarryTheLocalTimeOfTheZoneAndTheExactRest) {
  const ZoneCase cases[] = {
      {"UTC0", "Z", 0},
      {"XXX-2", "+02:00", 2 * 3600},
      {"IST-5:30", "+05:30", 5 * 3600 + 30 * 60},
      {"BRT3", "-03:00", -3 * 3600},
  };
  TempTree tree;
  tree.addFile("notes.txt");
  const std::string root = tree.root();
  const auto guard = guardLines(root);
  const std::vector<std::string> rests = {
      "level=info msg=\"Starting Fernhollow...\"",
      "level=info msg=\"Found 0 of 0 images to delete in " + root + "\"",
      guard[0],
      guard[1],
  };
  const std::regex shape(
      R"re(time="(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(Z|[+-]\d\d:\d\d)" (.*))re");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    const std::time_t before = std::time(nullptr);
    RunOptions options;
    options.environment = {"PATH=/usr/bin:/bin", "TZ=" + c.tz};
    const RunResult result = runFernhollow({"-imagesRootPath=" + root}, options);
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(result.exitStatus, 3) << result;
    ASSERT_FALSE(result.out.empty());
    ASSERT_EQ(result.out.back(), '\n');
    std::vector<std::string> lines;
    for (size_t start = 0, end; start < result.out.size(); start = end + 1) {
      end = result.out.find('\n', start);
      lines.push_back(result.out.substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), rests.size()) << result;
    for (size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(lines[i]);
      std::smatch m;
      ASSERT_TRUE(std::regex_match(lines[i], m, shape));
      EXPECT_EQ(m[7], c.suffix);
      EXPECT_EQ(m[8], rests[i]);
      // The written local time, read back as if it were UTC, then moved by the offset.
      std::tm local{};
      local.tm_year = std::stoi(m[1]) - 1900;
      local.tm_mon = std::stoi(m[2]) - 1;
      local.tm_mday = std::stoi(m[3]);
      local.tm_hour = std::stoi(m[4]);
      local.tm_min = std::stoi(m[5]);
      local.tm_sec = std::stoi(m[6]);
      const std::time_t instant = ::timegm(&local) - c.offsetSeconds;
      EXPECT_GE(instant, before - 2);
      EXPECT_LE(instant, after + 2);
    }
  }
}

}  // namespace
}  // namespace fernhollow::testing
