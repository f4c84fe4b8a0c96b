// Peak memory with one value as long as a read of the configuration may hold (64 MiB of
// text, the value's line included): in the dump, in a run that logs the value, and in a
// re-read during a run that reports it and whose run then logs it. A small machine must
// be able to run with any configuration within the limits, so each stays within 256 MiB,
// however much longer the value grows in its escaped form: the program holds the value
// a small number of times and writes long texts in pieces.
//
// The figure is the kernel's count of the ended child (RunResult::peakResidentKiB). Only
// the optimised build runs these: a sanitizer's shadow memory and quarantine make the
// figure say nothing about the program's own use (400 MiB to 1 GiB for these cases), and
// a value of 64 MiB takes it from a quarter of a minute to three minutes a case. The
// writing in pieces that keeps the figure down is checked in every build by the unit
// tests of the log and the dump.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "support/child.h"
#include "support/log_lines.h"
#include "support/runner.h"
#include "support/tree.h"

namespace fernhollow::testing {
namespace {

using std::chrono::milliseconds;

constexpr std::size_t kMiB = std::size_t{1} << 20;
// What one read may hold, all its lines and their line feeds together.
constexpr std::size_t kReadLimit = 64 * kMiB;
constexpr long kBoundKiB = 256 * 1024;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
constexpr const char* kOnlyOptimised =
    "peak memory is measured in the optimised build only: a sanitizer's resident size says "
    "nothing of the program's own, and a case takes minutes";

// Each value passes through the whole program several times; far more than it takes.
constexpr milliseconds kRunLimit{240000};

const std::string kRootHelp = "This is the images root path that should be cleaned.";

// Whether text is head, then `times` copies of unit, then tail: looked at where it stands,
// since the texts here are hundreds of MiB long.
bool isRepeatedBetween(std::string_view text, std::string_view head, std::string_view unit,
                       std::size_t times, std::string_view tail) {
  if (text.size() != head.size() + unit.size() * times + tail.size()) return false;
  if (!text.starts_with(head) || !text.ends_with(tail)) return false;
  std::string_view middle = text.substr(head.size(), unit.size() * times);
  for (; !middle.empty(); middle.remove_prefix(unit.size())) {
    if (!middle.starts_with(unit)) return false;
  }
  return true;
}

// What a failed comparison shows of a text that long.
std::string ends(std::string_view text) {
  if (text.size() <= 400) return std::string(text);
  return std::string(text.substr(0, 200)) + " ... (" + std::to_string(text.size()) +
         " bytes) ... " + std::string(text.substr(text.size() - 200));
}

void expectWithinBound(const RunResult& result, const char* what) {
  std::printf("%s: peak resident size %.1f MiB\n", what, result.peakResidentKiB / 1024.0);
  // The value alone is 64 MiB: a figure below it was not measured.
  EXPECT_GT(result.peakResidentKiB, static_cast<long>(kReadLimit / 1024)) << what;
  EXPECT_LE(result.peakResidentKiB, kBoundKiB) << what;
}

// The configuration file: the given lines, then the line of imagesRootPath that takes the
// rest of the read with `unit` repeated, between lineHead and lineTail and its line feed.
// Returns how many times unit stands in the value.
std::size_t writeLargeConfig(const TempTree& tree, std::string_view name, std::string_view before,
                             std::string_view lineHead, char unit, std::string_view lineTail) {
  const std::size_t times = kReadLimit - before.size() - lineHead.size() - lineTail.size() - 1;
  std::string content;
  content.reserve(kReadLimit);
  content.append(before).append(lineHead).append(times, unit).append(lineTail).push_back('\n');
  tree.writeFile(name, content);
  return times;
}

TEST(PeakMemory, TheDumpOfTheLongestValue) {
  if (kSanitized) GTEST_SKIP() << kOnlyOptimised;
  // The dump of the defaults, whose line of imagesRootPath the long value takes.
  const RunResult defaults = runFernhollow({"-dumpflags"});
  ASSERT_EQ(defaults.exitStatus, 0) << defaults;
  const std::string emptyRoot = "imagesRootPath =   # " + kRootHelp + "\n";
  const std::size_t rootLine = defaults.out.find(emptyRoot);
  ASSERT_NE(rootLine, std::string::npos) << defaults;

  TempTree tree;
  // Every quote is written escaped, and the "#" makes the dump quote the value: twice the
  // value's length in the dump.
  const std::size_t quotes = writeLargeConfig(tree, "c.ini", "", "imagesRootPath = \"", '"', "#\"");
  const RunResult result =
      runFernhollow({"-config=" + tree.path("c.ini"), "-dumpflags"}, {.timeout = kRunLimit});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(isRepeatedBetween(
      result.out, defaults.out.substr(0, rootLine) + "imagesRootPath = \"", "\\\"", quotes,
      "#\"  # " + kRootHelp + "\n" + defaults.out.substr(rootLine + emptyRoot.size())))
      << ends(result.out);
  expectWithinBound(result, "dump");
}

// The root cannot be examined (its name is far too long), so the run logs it twice, in
// "Could not clean up" and in the error, and ends with status 2.
TEST(PeakMemory, ARunThatLogsTheLongestValue) {
  if (kSanitized) GTEST_SKIP() << kOnlyOptimised;
  TempTree tree;
  const std::size_t letters = writeLargeConfig(tree, "c.ini", "", "imagesRootPath=", 'x', "");
  const RunResult result = runFernhollow({"-config=" + tree.path("c.ini")}, {.timeout = kRunLimit});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> lines = logLines(result.out);
  ASSERT_EQ(lines.size(), 3u) << ends(result.out);
  EXPECT_EQ(lines[0], startLine());
  EXPECT_TRUE(
      isRepeatedBetween(lines[1], "level=error msg=\"Could not clean up ", "x", letters, "\""))
      << ends(lines[1]);
  EXPECT_TRUE(isRepeatedBetween(lines[2], "level=error msg=\"lstat ", "x", letters,
                                ": file name too long\""))
      << ends(lines[2]);
  expectWithinBound(result, "run, plain value");
}

// DEL is written as six bytes, \u007f, in each of those lines: nearly 400 MiB a line, so
// the output goes to the null device and only the run's end is looked at.
TEST(PeakMemory, ARunThatLogsTheLongestValueOfControlBytes) {
  if (kSanitized) GTEST_SKIP() << kOnlyOptimised;
  TempTree tree;
  writeLargeConfig(tree, "c.ini", "", "imagesRootPath=", '\x7f', "");
  const RunResult result = runFernhollow({"-config=" + tree.path("c.ini")},
                                         {.timeout = kRunLimit, .output = Output::NullDevice});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.err, "");
  expectWithinBound(result, "run, value of control bytes");
}

// A run held by its unread output while a re-read sets the longest value as its root: the
// re-read reports it, and the run, once it reads the root again, logs it in its warning.
TEST(PeakMemory, ARereadDuringARunThatSetsTheLongestValue) {
  if (kSanitized) GTEST_SKIP() << kOnlyOptimised;
  TempTree tree;
  // About 120 KiB of debug lines: the run is held long before it reads the root again.
  for (int i = 0; i < 500; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "photos/p%03d", i);
    tree.addFile(std::string(name) + ".jpg");
    tree.addFile(std::string(name) + ".cr2");
  }
  tree.addFile("photos/x1.jpg");
  tree.writeFile("c.ini", "dryRun = false\nimagesRootPath = photos\n");
  RunOptions options;
  options.workingDirectory = tree.root();
  options.smallOutputPipe = true;
  options.timeout = kRunLimit;
  const std::unique_ptr<Child> child =
      startFernhollow({"-config=./c.ini", "-logLevel=debug"}, options);
  ASSERT_TRUE(child->waitForOutput()) << "the log never began";

  const std::size_t letters =
      writeLargeConfig(tree, "c.ini.next", "dryRun = false\n", "imagesRootPath=", 'x', "");
  ASSERT_EQ(std::rename(tree.path("c.ini.next").c_str(), tree.path("c.ini").c_str()), 0);
  // No re-read runs yet, so the one signal is not lost.
  child->hangUp();
  const std::string_view report = "read updated config. Modified flags are: map[imagesRootPath:";
  // "YYYY/MM/DD HH:MM:SS config: ", the report, "]" and the line feed.
  const std::size_t reportSize = 28 + report.size() + letters + 2;
  ASSERT_TRUE(child->waitForErrors(
      [reportSize](const std::string& err) { return err.size() >= reportSize; }, kRunLimit))
      << "no report of the re-read";

  const RunResult result = child->finish();
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_GE(result.err.size(), 28u);
  EXPECT_EQ(result.err.substr(19, 9), " config: ");
  EXPECT_TRUE(
      isRepeatedBetween(std::string_view(result.err).substr(28), report, "x", letters, "]\n"))
      << ends(result.err);
  const std::vector<std::string> lines = logLines(result.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[lines.size() - 2], countsLine(1, 501, "photos"));
  EXPECT_TRUE(isRepeatedBetween(
      lines.back(),
      "level=warning msg=\"Skipping delete of images as flag imagesRootPath changed to ", "x",
      letters, " since photos was scanned!\""))
      << ends(lines.back());
  EXPECT_TRUE(tree.has("photos/x1.jpg"));
  expectWithinBound(result, "re-read during a run");
}

}  // namespace
}  // namespace fernhollow::testing
