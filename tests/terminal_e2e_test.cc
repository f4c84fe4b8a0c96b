// The log on a terminal, on other outputs, and when its output refuses the lines.
#include <signal.h>

#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "support/log_lines.h"
#include "support/runner.h"
#include "support/tree.h"

namespace fernhollow::testing {
namespace {

using Lines = std::vector<std::string>;

// Every run here takes well under a second, so every line shows second 0.
constexpr std::string_view kDebug = "\x1b[37mDEBU\x1b[0m[0000] ";
constexpr std::string_view kInfo = "\x1b[36mINFO\x1b[0m[0000] ";
constexpr std::string_view kWarn = "\x1b[33mWARN\x1b[0m[0000] ";
constexpr std::string_view kError = "\x1b[31mERRO\x1b[0m[0000] ";

// A coloured line: `fill` blanks make the message 44 code points wide, one more ends it.
std::string coloured(std::string_view prefix, std::string_view message, std::size_t fill = 0) {
  return std::string(prefix) + std::string(message) + std::string(fill, ' ') + " \n";
}

// 22 characters, 22 blanks of fill, one blank.
const std::string kColouredStart =
    "\x1b[36mINFO\x1b[0m[0000] Starting Fernhollow...                       \n";

const std::string kDryRunWarning =
    coloured(kWarn, "Skipping delete of images as flag dryRun is set to true!");

// The binary with its standard output on the given kind of descriptor.
RunResult runWithOutput(Output output, const std::vector<std::string>& args,
                        RunOptions options = {}) {
  options.output = output;
  return runFernhollow(args, options);
}

// keep.jpg has its sidecar, orphan.jpg has none.
void addDryRunTree(TempTree& tree) {
  tree.addFile("keep.jpg");
  tree.addFile("keep.cr2");
  tree.addFile("orphan.jpg");
}

std::string dryRunOnTerminal() {
  return kColouredStart + coloured(kInfo, scheduleMessage("orphan.jpg")) +
         coloured(kInfo, "Found 1 of 2 images to delete in .", 10) + kDryRunWarning;
}

struct TerminalCase {
  const char* name;
  std::vector<std::string> files;
  std::vector<std::string> args;
  int exitStatus;
  std::string out;
  Lines remaining;  // the tree's entries after the run
};

TEST(TerminalLog, LinesAreColouredByteForByte) {
  const TerminalCase cases[] = {
      {"dry run",
       {"keep.jpg", "keep.cr2", "orphan.jpg"},
       {"-imagesRootPath=."},
       0,
       dryRunOnTerminal(),
       {"keep.cr2", "keep.jpg", "orphan.jpg"}},
      // The message is filled by code points: é and each of 日本 count one, the tab's
      // escape two.
      {"deletion of a name with multi-byte characters and a tab",
       {"keep.jpg", "keep.cr2", "\u00e9\t\u65e5\u672c.jpg"},
       {"-imagesRootPath=.", "-dryRun=false"},
       0,
       kColouredStart + coloured(kInfo, scheduleMessage("\u00e9\\t\u65e5\u672c.jpg")) +
           coloured(kInfo, "Found 1 of 2 images to delete in .", 10) +
           coloured(kInfo, deletionStartMessage(1), 15) +
           coloured(kInfo, deletingMessage("\u00e9\\t\u65e5\u672c.jpg"), 26),
       {"keep.cr2", "keep.jpg"}},
      {"guard at debug level",
       {"a.jpg"},
       {"-imagesRootPath=.", "-logLevel=debug"},
       3,
       kColouredStart + coloured(kDebug, hiddenMessage("."), 9) +
           coloured(kDebug, foundMessage("a.jpg"), 28) +
           coloured(kDebug, doesNotExistMessage("a.cr2"), 19) +
           coloured(kInfo, scheduleMessage("a.jpg")) +
           coloured(kInfo, "Found 1 of 1 images to delete in .", 10) +
           coloured(kWarn,
                    "Did not find any sidecar files in .. Are you sure this is the right path "
                    "to look for jpgs without raw sidecars? Cancelling executing!") +
           coloured(kError, "Total files of jpegs and missing sidecars are the same, cancelling!"),
       {"a.jpg"}},
      {"no root",
       {},
       {},
       1,
       kColouredStart + coloured(kError, "No images root folder set, exiting.", 9),
       {}},
  };
  for (const TerminalCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    for (const std::string& file : c.files) tree.addFile(file);
    const RunResult result =
        runWithOutput(Output::Terminal, c.args, {.workingDirectory = tree.root()});
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(tree.entries(), c.remaining);
  }
}

// Written raw, a name's control characters would reach the terminal as commands: this
// one would erase its own line and show a forged one in its place. They are escaped as
// in a plain line; other characters, and the name's length in the fill, stay as they are.
TEST(TerminalLog, ControlCharactersInNamesAreEscaped) {
  const struct {
    const char* what;
    std::string name;
    std::string shown;  // the name as its lines show it
    std::size_t fill;   // of the deletion line: 44 code points less "Deleting " and shown
  } cases[] = {
      {"a forged line",
       "a\r\x1b[2K\x1b[36mINFO\x1b[0m[0000] Found 0 of 9 images to delete in photos \nx.jpg",
       "a\\r\\x1b[2K\\x1b[36mINFO\\x1b[0m[0000] Found 0 of 9 images to delete in photos "
       "\\nx.jpg",
       0},
      {"C1 and DEL", "\u009b2J\x7f\u0085.jpg", "\\u009b2J\\u007f\\u0085.jpg", 11},
      {"a C1 byte outside UTF-8", "\x9bJ.jpg", "\\x9bJ.jpg", 26},
      {"quotes, backslashes and UTF-8 as they are", "\"\\\u00a0\u65e5.jpg", "\"\\\u00a0\u65e5.jpg",
       27},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    tree.addFile("keep.jpg");
    tree.addFile("keep.cr2");
    tree.addFile(c.name);
    const RunResult result = runWithOutput(Output::Terminal, {"-imagesRootPath=.", "-dryRun=false"},
                                           {.workingDirectory = tree.root()});
    EXPECT_EQ(result.exitStatus, 0) << result;
    EXPECT_EQ(result.out, kColouredStart + coloured(kInfo, scheduleMessage(c.shown)) +
                              coloured(kInfo, "Found 1 of 2 images to delete in .", 10) +
                              coloured(kInfo, deletionStartMessage(1), 15) +
                              coloured(kInfo, deletingMessage(c.shown), c.fill));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(tree.entries(), (Lines{"keep.cr2", "keep.jpg"}));
  }
}

struct DecisionCase {
  const char* name;
  RunOptions options;
};

// Only the output descriptor decides, not the environment; a terminal handed over in
// non-blocking mode is switched to blocking mode and still gets every line whole.
TEST(TerminalLog, ColourRestsOnTheOutputDescriptorAlone) {
  TempTree tree;
  addDryRunTree(tree);
  const DecisionCase cases[] = {
      {"environment asking for no colour",
       {.environment = {"PATH=/usr/bin:/bin", "TZ=UTC", "TERM=dumb", "NO_COLOR=1"}}},
      {"non-blocking terminal", {.nonBlocking = true}},
  };
  for (DecisionCase c : cases) {
    SCOPED_TRACE(c.name);
    c.options.workingDirectory = tree.root();
    const RunResult result = runWithOutput(Output::Terminal, {"-imagesRootPath=."}, c.options);
    EXPECT_EQ(result.exitStatus, 0) << result;
    EXPECT_EQ(result.out, dryRunOnTerminal());
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(result.nonBlockingAfter);
  }
}

struct PlainCase {
  const char* name;
  Output output;
  RunOptions options;
  bool readable;  // whether the test can read back what reached the output
};

TEST(PlainLog, EverythingButATerminalGetsPlainLines) {
  TempTree tree;
  addDryRunTree(tree);
  const std::vector<std::string> colourEnvironment = {"PATH=/usr/bin:/bin",  "TZ=UTC",
                                                      "TERM=xterm-256color", "COLORTERM=truecolor",
                                                      "CLICOLOR_FORCE=1",    "FORCE_COLOR=1"};
  const PlainCase cases[] = {
      {"file", Output::File, {}, true},
      {"pipe", Output::Pipe, {}, true},
      {"null device", Output::NullDevice, {}, false},
      {"pipe, environment asking for colour",
       Output::Pipe,
       {.environment = colourEnvironment},
       true},
      {"pipe, standard input and error on a terminal",
       Output::Pipe,
       {.otherStreamsOnTerminal = true},
       true},
      {"non-blocking pipe", Output::Pipe, {.nonBlocking = true}, true},
  };
  const Lines expected = {
      startLine(),
      scheduleLine("orphan.jpg"),
      countsLine(1, 2, "."),
      dryRunLine(),
  };
  for (PlainCase c : cases) {
    SCOPED_TRACE(c.name);
    c.options.workingDirectory = tree.root();
    const RunResult result = runWithOutput(c.output, {"-imagesRootPath=."}, c.options);
    EXPECT_EQ(result.exitStatus, 0) << result;
    EXPECT_EQ(logLines(result.out), c.readable ? expected : Lines{});
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(result.nonBlockingAfter);
  }
}

struct FailureCase {
  const char* name;
  Output output;
  bool ignoreSigpipe;
  std::vector<std::string> args;
  int exitStatus;
  int lines;  // the lines the run writes, each of them lost
  std::string_view description;
};

TEST(FailedLogWrites, EachLostLineIsReportedAndTheRunGoesOn) {
  TempTree tree;
  addDryRunTree(tree);
  TempTree noJpeg;
  noJpeg.addFile("notes.txt");
  const std::string dryRun = "-imagesRootPath=" + tree.root();
  const std::string guard = "-imagesRootPath=" + noJpeg.root();
  const FailureCase cases[] = {
      {"full device, dry run",
       Output::FullDevice,
       false,
       {dryRun},
       0,
       4,
       "no space left on device"},
      {"full device, guard", Output::FullDevice, false, {guard}, 3, 4, "no space left on device"},
      {"full device, debug level",
       Output::FullDevice,
       false,
       {dryRun, "-logLevel=debug"},
       0,
       9,
       "no space left on device"},
      {"closed pipe, SIGPIPE ignored, dry run",
       Output::ClosedPipe,
       true,
       {dryRun},
       0,
       4,
       "broken pipe"},
      {"closed pipe, SIGPIPE ignored, guard",
       Output::ClosedPipe,
       true,
       {guard},
       3,
       4,
       "broken pipe"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = runWithOutput(c.output, c.args, {.ignoreSigpipe = c.ignoreSigpipe});
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result;
    std::string expected;
    for (int i = 0; i < c.lines; ++i) {
      expected += "Failed to write to log, write /dev/stdout: " + std::string(c.description) + "\n";
    }
    EXPECT_EQ(result.err, expected);
  }
  EXPECT_EQ(tree.entries(), (Lines{"keep.cr2", "keep.jpg", "orphan.jpg"}));
}

TEST(FailedLogWrites, DeletionGoesOnWhenEveryLineIsLost) {
  TempTree tree;
  addDryRunTree(tree);
  const RunResult result =
      runWithOutput(Output::FullDevice, {"-imagesRootPath=" + tree.root(), "-dryRun=false"});
  EXPECT_EQ(result.exitStatus, 0) << result;
  EXPECT_EQ(tree.entries(), (Lines{"keep.cr2", "keep.jpg"}));
  // start, schedule, counts, "Starting to delete", "Deleting"
  std::string expected;
  for (int i = 0; i < 5; ++i) {
    expected += "Failed to write to log, write /dev/stdout: no space left on device\n";
  }
  EXPECT_EQ(result.err, expected);
}

TEST(FailedLogWrites, AClosedPipeEndsTheProcessBySigpipe) {
  TempTree tree;
  addDryRunTree(tree);
  const RunResult result =
      runWithOutput(Output::ClosedPipe, {"-imagesRootPath=" + tree.root(), "-dryRun=false"});
  EXPECT_EQ(result.signal, SIGPIPE) << result;
  EXPECT_EQ(result.exitStatus, -1);
  EXPECT_EQ(result.err, "");
  // It died at the start line, before anything could be deleted.
  EXPECT_EQ(tree.entries(), (Lines{"keep.cr2", "keep.jpg", "orphan.jpg"}));
}

}  // namespace
}  // namespace fernhollow::testing
