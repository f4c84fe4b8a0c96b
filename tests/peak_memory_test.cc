// Peak memory with one value as long as a read of the configuration may hold (64 MiB of
// text, the value's line included): in the dump, in a run that logs the value, in a
// re-read during a run that reports it and whose run then logs it, and in every message
// that quotes such a text: a rejected value, a line, a name, an import. A small machine
// must be able to run with any configuration within the limits, so each stays within
// 256 MiB, however much longer the value grows in its escaped or hidden form: the program
// holds the value a small number of times and writes long texts in pieces.
//
// The figure is the kernel's count of the ended child (RunResult::peakResidentKiB). Only
// the optimised build runs these: a sanitizer's shadow memory and quarantine make the
// figure say nothing about the program's own use (400 MiB to 1 GiB for these cases), and
// a value of 64 MiB takes it from a quarter of a minute to three minutes a case. The
// writing in pieces that keeps the figure down is checked in every build by the unit
// tests of the log and the dump.
#include <cstdio>
#include <functional>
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

// The configuration file: the given lines, then a line that takes the rest of the read
// (but for less than one unit) with `unit` repeated, between lineHead and lineTail and its
// line feed. Returns how many times unit stands in the line.
std::size_t writeLargeConfig(const TempTree& tree, std::string_view name, std::string_view before,
                             std::string_view lineHead, std::string_view unit,
                             std::string_view lineTail) {
  const std::size_t times =
      (kReadLimit - before.size() - lineHead.size() - lineTail.size() - 1) / unit.size();
  std::string content;
  content.reserve(kReadLimit);
  content.append(before).append(lineHead);
  for (std::size_t i = 0; i < times; ++i) content.append(unit);
  content.append(lineTail).push_back('\n');
  tree.writeFile(name, content);
  return times;
}

// "YYYY/MM/DD HH:MM:SS config: " before each configuration message.
constexpr std::size_t kMessageHead = 28;

// Whether err is one configuration message: head, unit `times` times, tail, line feed.
bool isOneMessage(std::string_view err, std::string_view head, std::string_view unit,
                  std::size_t times, std::string_view tail) {
  return err.size() > kMessageHead && err.substr(19, 9) == " config: " &&
         isRepeatedBetween(err.substr(kMessageHead), head, unit, times, std::string(tail) + "\n");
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
  const std::size_t quotes =
      writeLargeConfig(tree, "c.ini", "", "imagesRootPath = \"", "\"", "#\"");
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
  const std::size_t letters = writeLargeConfig(tree, "c.ini", "", "imagesRootPath=", "x", "");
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
  writeLargeConfig(tree, "c.ini", "", "imagesRootPath=", "\x7f", "");
  const RunResult result = runFernhollow({"-config=" + tree.path("c.ini")},
                                         {.timeout = kRunLimit, .output = Output::NullDevice});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.err, "");
  expectWithinBound(result, "run, value of control bytes");
}

// A real run of photos/ (500 pairs and x1.jpg without its raw file) held by its unread
// output while a re-read takes the configuration of `before` and the longest line of
// lineHead, unit repeated and lineTail. Returns once standard error holds errSize(times)
// bytes and the run has ended; times is how often unit stands in the line.
RunResult runWithReread(TempTree& tree, std::string_view before, std::string_view lineHead,
                        std::string_view unit, std::string_view lineTail,
                        const std::function<std::size_t(std::size_t)>& errSize,
                        std::size_t& times) {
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
  if (!child->waitForOutput()) {
    ADD_FAILURE() << "the log never began";
    return child->finish();
  }
  times = writeLargeConfig(tree, "c.ini.next", before, lineHead, unit, lineTail);
  if (std::rename(tree.path("c.ini.next").c_str(), tree.path("c.ini").c_str()) != 0) {
    ADD_FAILURE() << "cannot put the new configuration in place";
  }
  // No re-read runs yet, so the one signal is not lost.
  child->hangUp();
  const std::size_t size = errSize(times);
  EXPECT_TRUE(child->waitForErrors([size](const std::string& err) { return err.size() >= size; },
                                   kRunLimit))
      << "no message of the re-read";
  return child->finish();
}

// A re-read that sets the longest value as its root: it reports it, and the run, once it
// reads the root again, logs it in its warning. The report hides the user information of
// each URL in the value; the log shows the value as it is.
TEST(PeakMemory, ARereadDuringARunThatSetsTheLongestValue) {
  if (kSanitized) GTEST_SKIP() << kOnlyOptimised;
  const struct {
    const char* what;
    std::string_view unit;
    std::string_view shown;  // the unit in the report
  } cases[] = {
      {"re-read during a run", "x", "x"},
      // Every unit a URL with a token: the report is five thirds of the value.
      {"re-read during a run, value of URLs", "h://a@", "h://xxxxx@"},
  };
  const std::string_view report = "read updated config. Modified flags are: map[imagesRootPath:";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    std::size_t times = 0;
    const RunResult result = runWithReread(
        tree, "dryRun = false\n", "imagesRootPath=", c.unit, "",
        [&](std::size_t n) { return kMessageHead + report.size() + c.shown.size() * n + 2; },
        times);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_TRUE(isOneMessage(result.err, report, c.shown, times, "]")) << ends(result.err);
    const std::vector<std::string> lines = logLines(result.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], countsLine(1, 501, "photos"));
    EXPECT_TRUE(isRepeatedBetween(
        lines.back(),
        "level=warning msg=\"Skipping delete of images as flag imagesRootPath changed to ", c.unit,
        times, " since photos was scanned!\""))
        << ends(lines.back());
    EXPECT_TRUE(tree.has("photos/x1.jpg"));
    expectWithinBound(result, c.what);
  }
}

// A value that the option rejects is quoted in the message whole, at the start and in a
// re-read during a run (which then changes nothing: the run deletes x1.jpg).
TEST(PeakMemory, TheLongestValueRejected) {
  if (kSanitized) GTEST_SKIP() << kOnlyOptimised;
  const struct {
    const char* what;
    std::string_view unit;
    std::string_view shown;  // the unit in the message
  } cases[] = {
      {"rejected value", "x", "x"},
      {"rejected value of URLs", "h://a@", "h://xxxxx@"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      TempTree tree;
      const std::size_t times = writeLargeConfig(tree, "c.ini", "", "dryRun=", c.unit, "");
      const RunResult result =
          runFernhollow({"-config=" + tree.path("c.ini")}, {.timeout = kRunLimit});
      EXPECT_EQ(result.exitStatus, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_TRUE(isOneMessage(result.err, "error when parsing flag [dryRun] value [", c.shown,
                               times,
                               "] at line [1] of file [" + tree.path("c.ini") + "]: [parse error]"))
          << ends(result.err);
      expectWithinBound(result, (std::string(c.what) + " at the start").c_str());
    }
    TempTree tree;
    const std::string tail = "] at line [2] of file [./c.ini]: [parse error]";
    const std::string_view head = "error when parsing flag [dryRun] value [";
    std::size_t times = 0;
    const RunResult result = runWithReread(
        tree, "imagesRootPath = photos\n", "dryRun=", c.unit, "",
        [&](std::size_t n) {
          return kMessageHead + head.size() + c.shown.size() * n + tail.size() + 1;
        },
        times);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_TRUE(isOneMessage(result.err, head, c.shown, times, tail)) << ends(result.err);
    EXPECT_FALSE(tree.has("photos/x1.jpg"));
    expectWithinBound(result, (std::string(c.what) + " in a re-read").c_str());
  }
}

// Each message that quotes a line, a name or a source, at its longest, at the start.
TEST(PeakMemory, MessagesThatQuoteTheLongestText) {
  if (kSanitized) GTEST_SKIP() << kOnlyOptimised;
  // An import's line and the name it gives count together: each half of the read.
  constexpr std::size_t kHalf = kReadLimit / 2 - 4096;
  const struct {
    const char* what;
    std::string_view lineHead;
    std::string_view unit;
    std::string_view lineTail;
    std::size_t size;  // of the line, 0 for the whole read
    std::string_view messageHead;
  } cases[] = {
      {"line without \"=\"", "", "h://a@", "", 0, "cannot split ["},
      {"unclosed quote", "a = \"", "h://a@", "", 0, "unclosed string found [\""},
      {"unknown name", "", "h://a@", "=1", 0, "unknown flag name=["},
      {"multi-line name without \"{\"", "", "h://a@", "}=1", 0,
       "cannot find '{' in the multiline key ["},
      {"import of a missing file", "#import ", "x", "", kHalf, "cannot open config file at ["},
      {"import of a URL", "#import http://h.invalid/", "h://a@", "", kHalf,
       "cannot load config file at [http://h.invalid/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    std::string line(c.lineHead);
    const std::size_t room =
        (c.size == 0 ? kReadLimit : c.size) - c.lineHead.size() - c.lineTail.size() - 1;
    while (line.size() + c.unit.size() <= c.lineHead.size() + room) line.append(c.unit);
    line.append(c.lineTail).push_back('\n');
    tree.writeFile("c.ini", line);
    const RunResult result = runFernhollow({"-config=" + tree.path("c.ini")},
                                           {.timeout = kRunLimit, .output = Output::NullDevice});
    EXPECT_EQ(result.exitStatus, 1);
    // The message quotes the text: its head, and more than the text's size.
    EXPECT_EQ(result.err.substr(kMessageHead, c.messageHead.size()), c.messageHead)
        << ends(result.err);
    EXPECT_GT(result.err.size(), room);
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << ends(result.err);
    expectWithinBound(result, c.what);
  }
}

}  // namespace
}  // namespace fernhollow::testing
