// The command line: usage text, parser messages, option syntax and the log level option.
#include <span>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/log_lines.h"
#include "support/runner.h"
#include "support/tree.h"

namespace fernhollow::testing {
namespace {

std::string usageText(const std::string& program) {
  return "Usage of " + program +
         ":\n"
         "  -allowMissingConfig\n"
         "    \tDon't terminate the app if the ini file cannot be read.\n"
         "  -allowUnknownFlags\n"
         "    \tDon't terminate the app if ini file contains unknown flags.\n"
         "  -config string\n"
         "    \tPath to the INI configuration file the options are read from. May be relative "
         "to the current executable path.\n"
         "  -configUpdateInterval duration\n"
         "    \tUpdate interval for re-reading config file set via -config flag. Zero disables "
         "config file re-reading.\n"
         "  -dryRun\n"
         "    \tIf set to true, all actions are run except the real filesystem modifications "
         "(default true)\n"
         "  -dumpflags\n"
         "    \tDumps values for all flags defined in the app into stdout in ini-compatible "
         "syntax and terminates the app.\n"
         "  -imagesRootPath string\n"
         "    \tThis is the images root path that should be cleaned.\n"
         "  -logLevel string\n"
         "    \tThe minimum log level required to write out a log message. "
         "(panic,fatal,error,warn,info,debug,trace) (default \"info\")\n";
}

struct HelpCase {
  std::string program;
  std::vector<std::string> args;
};

TEST(Usage, HelpRequestsWriteOnlyTheUsageText) {
  const HelpCase cases[] = {
      {"./x", {"-h"}},
      {"./x", {"-help"}},
      {"./x", {"--h"}},
      {"./x", {"--help"}},
      {"./x", {"-help=x"}},
      {"./x", {"-dryRun=false", "-h", "-nosuch"}},
      // The program's name is shown exactly as it was started, path and blanks included.
      {"/opt/photo tools/Fern", {"-help"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " " + c.args[0]);
    std::vector<std::string> argv{c.program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult result = run(FERNHOLLOW_BINARY, argv);
    EXPECT_EQ(result.exitStatus, 2) << result;
    EXPECT_EQ(result.err, usageText(c.program));
    EXPECT_EQ(result.out, "");
  }
}

struct ParserErrorCase {
  std::vector<std::string> args;
  std::string message;
};

// Each case: the message, then the usage text, on standard error; status 2.
void expectParserErrors(std::span<const ParserErrorCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> argv{"./x"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult result = run(FERNHOLLOW_BINARY, argv);
    EXPECT_EQ(result.exitStatus, 2) << result;
    EXPECT_EQ(result.err, c.message + "\n" + usageText("./x"));
    EXPECT_EQ(result.out, "");
  }
}

TEST(Usage, ParserErrorsWriteTheMessageThenTheUsageText) {
  const ParserErrorCase cases[] = {
      {{"-nosuch"}, "flag provided but not defined: -nosuch"},
      {{"-dryrun"}, "flag provided but not defined: -dryrun"},
      {{"-dumpflags", "-nosuch"}, "flag provided but not defined: -nosuch"},
      {{"-imagesRootPath=/photos", "-nosuch=1"}, "flag provided but not defined: -nosuch"},
      {{"---dryRun"}, "bad flag syntax: ---dryRun"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-dryRun=no"}, "invalid boolean value \"no\" for -dryRun: parse error"},
      {{"-dryRun=yes"}, "invalid boolean value \"yes\" for -dryRun: parse error"},
      {{"-dryRun="}, "invalid boolean value \"\" for -dryRun: parse error"},
      {{"-dryRun=a\"b\\"}, "invalid boolean value \"a\\\"b\\\\\" for -dryRun: parse error"},
      {{"-imagesRootPath"}, "flag needs an argument: -imagesRootPath"},
      {{"-dryRun=false", "-logLevel"}, "flag needs an argument: -logLevel"},
      {{"-configUpdateInterval=5"},
       "invalid value \"5\" for flag -configUpdateInterval: parse error"},
      {{"-configUpdateInterval", "5d"},
       "invalid value \"5d\" for flag -configUpdateInterval: parse error"},
      {{"-configUpdateInterval="},
       "invalid value \"\" for flag -configUpdateInterval: parse error"},
      {{"--configUpdateInterval=5s\té\xff"},
       "invalid value \"5s\\té\\xff\" for flag -configUpdateInterval: parse error"},
  };
  expectParserErrors(cases);
}

// A configuration URL with a password, typed wrong, must not put the password in a job's
// log: the parser's messages hide user information, whatever the password holds.
TEST(Usage, ParserMessagesHideTheUserInformationOfUrls) {
  const ParserErrorCase cases[] = {
      {{"-configUpdateInterval=https://user:SECRET@host/x"},
       "invalid value \"https://user:xxxxx@host/x\" for flag -configUpdateInterval: parse error"},
      {{"-dryRun=https://user:SECRET@host/x"},
       "invalid boolean value \"https://user:xxxxx@host/x\" for -dryRun: parse error"},
      {{"---config=https://user:SECRET@host/x"},
       "bad flag syntax: ---config=https://user:xxxxx@host/x"},
      {{"-https://SECRET@host/x.ini"}, "flag provided but not defined: -https://xxxxx@host/x.ini"},
      {{"-configUpdateInterval", "https://user:SE CRET@host/x"},
       "invalid value \"https://user:xxxxx@host/x\" for flag -configUpdateInterval: parse error"},
      {{"-dryRun=https://user:SE\tCRET@host/x"},
       "invalid boolean value \"https://user:xxxxx@host/x\" for -dryRun: parse error"},
      {{"--config=x", "---config=https://user:SE\"CRET]@host/x"},
       "bad flag syntax: ---config=https://user:xxxxx@host/x"},
      // A local path is shown as it is.
      {{"---imagesRootPath=//srv/Party:2019@Home/x"},
       "bad flag syntax: ---imagesRootPath=//srv/Party:2019@Home/x"},
  };
  expectParserErrors(cases);
}

// A tree in which one JPEG has its sidecar and one does not, so that a run shows
// whether the dry run was on (the orphan stays) or off (the orphan is gone).
class DryRunSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.addFile("a.jpg");
    tree.addFile("a.cr2");
    tree.addFile("b.jpg");
  }
  TempTree tree;
};

struct DryRunCase {
  std::vector<std::string> args;  // "ROOT" stands for the tree's root
  bool deletes;
};

TEST_F(DryRunSwitch, OnlyAnAttachedFalseValueSwitchesItOff) {
  const DryRunCase cases[] = {
      {{"-imagesRootPath=ROOT"}, false},
      {{"-imagesRootPath=ROOT", "-dryRun=false"}, true},
      {{"-imagesRootPath", "ROOT", "--dryRun=0"}, true},
      {{"--imagesRootPath", "ROOT", "-dryRun=F"}, true},
      {{"-imagesRootPath=ROOT", "-dryRun=false", "-dryRun"}, false},
      {{"-dryRun=false", "-imagesRootPath=ROOT", "-dryRun=true"}, false},
      // The word false is left over: parsing ends there.
      {{"-imagesRootPath=ROOT", "-dryRun", "false"}, false},
      {{"-imagesRootPath=ROOT", "--", "-dryRun=false"}, false},
      {{"-imagesRootPath=ROOT", "extra", "-dryRun=false"}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    std::string shown;
    for (auto& arg : args) {
      if (const size_t at = arg.find("ROOT"); at != std::string::npos) {
        arg.replace(at, 4, tree.root());
      }
      shown += arg + " ";
    }
    SCOPED_TRACE(shown);
    if (!tree.has("b.jpg")) tree.addFile("b.jpg");  // an earlier case deleted it
    const RunResult result = runFernhollow(args);
    ASSERT_EQ(result.exitStatus, 0) << result;
    const auto lines = logLines(result.out);
    ASSERT_FALSE(lines.empty());
    if (c.deletes) {
      EXPECT_EQ(lines.back(), deletingLine(tree.path("b.jpg")));
      EXPECT_EQ(tree.entries(), (std::vector<std::string>{"a.cr2", "a.jpg"}));
    } else {
      EXPECT_EQ(lines.back(), dryRunLine());
      EXPECT_EQ(tree.entries(), (std::vector<std::string>{"a.cr2", "a.jpg", "b.jpg"}));
    }
  }
}

TEST_F(DryRunSwitch, ArgumentsAfterALeftOverWordAreIgnored) {
  const RunResult result = runFernhollow({"-dryRun", "false", "-imagesRootPath=" + tree.root()});
  EXPECT_EQ(result.exitStatus, 1) << result;
  EXPECT_EQ(
      logLines(result.out),
      (std::vector<std::string>{startLine(), errorLine("No images root folder set, exiting.")}));
  EXPECT_EQ(tree.entries().size(), 3u);
}

TEST_F(DryRunSwitch, ATextOptionTakesTheNextArgumentEvenWithADash) {
  // The root becomes the text -dryRun=false, a folder in the working directory.
  tree.addFile("-dryRun=false/c.jpg");
  tree.addFile("-dryRun=false/c.cr2");
  tree.addFile("-dryRun=false/d.jpg");
  const RunResult result =
      runFernhollow({"-imagesRootPath", "-dryRun=false"}, {.workingDirectory = tree.root()});
  EXPECT_EQ(result.exitStatus, 0) << result;
  EXPECT_EQ(logLines(result.out),
            (std::vector<std::string>{startLine(), scheduleLine("-dryRun=false/d.jpg"),
                                      countsLine(1, 2, "-dryRun=false"), dryRunLine()}));
  EXPECT_TRUE(tree.has("-dryRun=false/d.jpg"));
}

TEST_F(DryRunSwitch, TheRootValueIsSplitAtTheFirstEqualsSign) {
  tree.addFile("a=b/c.jpg");
  tree.addFile("a=b/c.cr2");
  const std::string root = tree.path("a=b");
  const RunResult result = runFernhollow({"-imagesRootPath=" + root});
  EXPECT_EQ(result.exitStatus, 0) << result;
  EXPECT_EQ(logLines(result.out),
            (std::vector<std::string>{startLine(), countsLine(0, 1, root), dryRunLine()}));
}

TEST(RootOption, AnEmptyAttachedValueMeansNoRoot) {
  const RunResult result = runFernhollow({"-imagesRootPath="});
  EXPECT_EQ(result.exitStatus, 1) << result;
  EXPECT_EQ(
      logLines(result.out),
      (std::vector<std::string>{startLine(), errorLine("No images root folder set, exiting.")}));
  EXPECT_EQ(result.err, "");
}

TEST(IntervalOption, AcceptsDurationSyntax) {
  const std::vector<std::vector<std::string>> cases = {
      {"-configUpdateInterval=90s"},  {"-configUpdateInterval=1h30m"},
      {"-configUpdateInterval=1.5h"}, {"-configUpdateInterval=0"},
      {"-configUpdateInterval=-5m"},  {"-configUpdateInterval", "-5m"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    // Without a root the run stops right after start-up, which shows that parsing passed.
    const RunResult result = runFernhollow(args);
    EXPECT_EQ(result.exitStatus, 1) << result;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(
        logLines(result.out),
        (std::vector<std::string>{startLine(), errorLine("No images root folder set, exiting.")}));
  }
}

// A run that logs at every level the system uses: debug for the scan and the matching,
// info for the start, the orphan and the counts, error for a sidecar that cannot be
// examined (a symbolic link loop) and warn for the dry run.
class LogLevelOption : public ::testing::Test {
 protected:
  struct Expected {
    unsigned level;
    std::string line;
  };

  void SetUp() override {
    tree.addFile("a.jpg");
    tree.addFile("a.cr2");
    tree.addFile("b.jpg");
    tree.addFile("c.jpg");
    tree.addLink("c.cr2", "c.cr2");
    const std::string loop = "stat " + tree.path("c.cr2") + ": too many levels of symbolic links";
    all = {
        {4, startLine()},
        {5, foundLine(tree.path("a.jpg"))},
        {5, foundLine(tree.path("b.jpg"))},
        {5, foundLine(tree.path("c.jpg"))},
        {5, existsLine(tree.path("a.cr2"))},
        {5, keptLine(tree.path("a.jpg"))},
        {5, doesNotExistLine(tree.path("b.cr2"))},
        {4, scheduleLine(tree.path("b.jpg"))},
        {5, statErrorLine(tree.path("c.cr2"), loop)},
        {2, checkFailedLine(tree.path("c.jpg"), loop)},
        {4, countsLine(1, 3, tree.root())},
        {3, dryRunLine()},
    };
  }

  std::vector<std::string> linesUpTo(unsigned level) const {
    std::vector<std::string> lines;
    for (const auto& e : all) {
      if (e.level <= level) lines.push_back(e.line);
    }
    return lines;
  }

  TempTree tree;
  std::vector<Expected> all;
};

struct LevelCase {
  std::vector<std::string> args;
  unsigned level;
};

TEST_F(LogLevelOption, GatesTheLinesByTheNamedLevel) {
  const LevelCase cases[] = {
      {{}, 4},
      {{"-logLevel=panic"}, 0},
      {{"-logLevel=fatal"}, 1},
      {{"-logLevel=error"}, 2},
      {{"-logLevel=warn"}, 3},
      {{"-logLevel=warning"}, 3},
      {{"-logLevel=WARNING"}, 3},
      {{"-logLevel=Info"}, 4},
      {{"-logLevel=\xC4\xB0NFO"}, 4},  // capital I with dot above lower-cases to i
      {{"-logLevel=debug"}, 5},
      {{"-logLevel=trace"}, 6},
      {{"-logLevel=warn", "-logLevel=debug"}, 5},
      // Names that are not accepted mean debug, without any message.
      {{"-logLevel=verbose"}, 5},
      {{"-logLevel="}, 5},
      {{"-logLevel= info"}, 5},
      {{"-logLevel=4"}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(default)") : c.args.back());
    std::vector<std::string> args{"-imagesRootPath=" + tree.root()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult result = runFernhollow(args);
    EXPECT_EQ(result.exitStatus, 0) << result;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(logLines(result.out), linesUpTo(c.level));
  }
}

}  // namespace
}  // namespace fernhollow::testing
