// The configuration file: finding it, its messages and exit statuses, the dump, and its
// values in a real run.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "support/log_lines.h"
#include "support/runner.h"
#include "support/tree.h"

namespace fernhollow::testing {
namespace {

using Lines = std::vector<std::string>;
using namespace std::string_literals;

const char kDefaultDump[] =
    "allowMissingConfig = false  # Don't terminate the app if the ini file cannot be read.\n"
    "allowUnknownFlags = false  # Don't terminate the app if ini file contains unknown flags.\n"
    "configUpdateInterval = 0s  # Update interval for re-reading config file set via -config "
    "flag. Zero disables config file re-reading.\n"
    "dryRun = true  # If set to true, all actions are run except the real filesystem "
    "modifications\n"
    "imagesRootPath =   # This is the images root path that should be cleaned.\n"
    "logLevel = info  # The minimum log level required to write out a log message. "
    "(panic,fatal,error,warn,info,debug,trace)\n";

// What a start that got past the configuration does without a root folder.
Lines startedWithoutRoot() {
  return {startLine(), errorLine("No images root folder set, exiting.")};
}

class Config : public ::testing::Test {
 protected:
  // The binary started with the given program name, from the tree's root folder.
  RunResult runAs(const std::string& programName, const std::vector<std::string>& args) {
    std::vector<std::string> argv{programName};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(FERNHOLLOW_BINARY, argv, {.workingDirectory = tree.root()});
  }
  RunResult runWith(const std::vector<std::string>& args) { return runAs("Fernhollow", args); }

  TempTree tree;
};

TEST_F(Config, DumpflagsWritesAllOptionsAndEndsWithStatusZero) {
  const RunResult result = runWith({"-dumpflags"});
  EXPECT_EQ(result.exitStatus, 0) << result;
  EXPECT_EQ(result.out, kDefaultDump);
  EXPECT_EQ(result.err, "");
}

TEST_F(Config, TheDumpShowsValuesFromTheFileAndTheCommandLine) {
  tree.addFile("c.ini",
               "dumpflags = true\n"
               "imagesRootPath = \"/photos # 2024 \"\n"
               "dryRun = false\n"
               "logLevel{,} = debug\n"
               "logLevel{,} = \"x\\\\y\\n\"\n"
               "configUpdateInterval = 90s\n");
  const RunResult result = runWith({"-config=./c.ini", "-dryRun=true"});
  EXPECT_EQ(result.exitStatus, 0) << result;
  EXPECT_EQ(result.out,
            "allowMissingConfig = false  # Don't terminate the app if the ini file cannot be "
            "read.\n"
            "allowUnknownFlags = false  # Don't terminate the app if ini file contains unknown "
            "flags.\n"
            "configUpdateInterval = 1m30s  # Update interval for re-reading config file set via "
            "-config flag. Zero disables config file re-reading.\n"
            "dryRun = true  # If set to true, all actions are run except the real filesystem "
            "modifications\n"
            "imagesRootPath = \"/photos # 2024 \"  # This is the images root path that should be "
            "cleaned.\n"
            "logLevel = \"debug,x\\\\y\\n\"  # The minimum log level required to write out a log "
            "message. (panic,fatal,error,warn,info,debug,trace)\n");
  EXPECT_EQ(result.err, "");
}

// The dump is read back as a configuration: every value exactly, whatever it looks like.
TEST_F(Config, TheDumpWritesEveryValueExactly) {
  tree.addFile("c.ini", "logLevel = https://user:secret@host/level\n");
  const RunResult result =
      runWith({"-config=./c.ini", "-imagesRootPath=//srv/Party:2019@Home/x", "-dumpflags"});
  EXPECT_EQ(result.exitStatus, 0) << result;
  std::string expected = kDefaultDump;
  for (const auto& [from, to] :
       {std::pair{"imagesRootPath =   #", "imagesRootPath = //srv/Party:2019@Home/x  #"},
        std::pair{"logLevel = info  #", "logLevel = https://user:secret@host/level  #"}}) {
    expected.replace(expected.find(from), std::strlen(from), to);
  }
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.err, "");
}

struct FindCase {
  const char* what;
  std::string programName;  // relative to the tree, or as it stands when it has no "/"
  std::string config;
  std::string file;  // where the configuration must be found, relative to the tree
};

TEST_F(Config, ARelativeNameIsTakenFromTheProgramsFolder) {
  const FindCase cases[] = {
      {"beside the program", "bin/Fernhollow", "photos.ini", "bin/photos.ini"},
      {"below the program's folder", "bin/Fernhollow", "conf/../etc/photos.ini",
       "bin/etc/photos.ini"},
      {"a bare program name means the working folder", "Fernhollow", "photos.ini", "photos.ini"},
      {"dot slash means the working folder", "bin/Fernhollow", "./photos.ini", "photos.ini"},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree local;
    local.addFile(c.file, "dumpflags = true\nimagesRootPath = /from/" + c.file);
    const std::string program =
        c.programName.find('/') == std::string::npos ? c.programName : local.path(c.programName);
    const RunResult result = run(FERNHOLLOW_BINARY, {program, "-config=" + c.config},
                                 {.workingDirectory = local.root()});
    EXPECT_EQ(result.exitStatus, 0) << result;
    EXPECT_NE(result.out.find("imagesRootPath = /from/" + c.file + "  #"), std::string::npos)
        << result;
  }
}

TEST_F(Config, TheProgramNameIsNotResolvedThroughLinks) {
  tree.addLink(FERNHOLLOW_BINARY, "bin/Fernhollow");
  tree.addFile("bin/photos.ini", "dumpflags = true\nimagesRootPath = /beside/the/link");
  const std::string program = tree.path("bin/Fernhollow");
  const RunResult result = run(program, {program, "-config=photos.ini"});
  EXPECT_EQ(result.exitStatus, 0) << result;
  EXPECT_NE(result.out.find("imagesRootPath = /beside/the/link  #"), std::string::npos) << result;
}

struct FailureCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // relative path, content
  std::vector<std::string> args;                           // "{T}" stands for the tree
  Lines messages;                                          // "{T}" stands for the tree
};

std::string withTree(std::string text, const std::string& root) {
  for (std::size_t at = text.find("{T}"); at != std::string::npos;
       at = text.find("{T}", at + root.size())) {
    text.replace(at, 3, root);
  }
  return text;
}

TEST_F(Config, FailuresWriteTheirMessageAndEndWithStatusOne) {
  const FailureCase cases[] = {
      {"missing file",
       {},
       {"-config={T}/none.ini"},
       {"cannot open config file at [{T}/none.ini]: [open {T}/none.ini: no such file or "
        "directory]"}},
      {"a folder, even with allowMissingConfig",
       {{"dir.ini/x", ""}},
       {"-config={T}/dir.ini", "-allowMissingConfig"},
       {"error when reading file [{T}/dir.ini] at line 1: [read {T}/dir.ini: is a directory]"}},
      {"line without equals sign",
       {{"c.ini", "# photos\n\ndryRun\n"}},
       {"-config={T}/c.ini"},
       {"cannot split [dryRun] at line 3 into key and value in config file [{T}/c.ini]"}},
      {"unclosed quoted value",
       {{"c.ini", "imagesRootPath = \"/photos"}},
       {"-config={T}/c.ini"},
       {"unclosed string found [\"/photos] at line 1 in config file [{T}/c.ini]"}},
      {"multi-line name without opening brace",
       {{"c.ini", "x = 1\nimagesRootPath} = /p"}},
       {"-config={T}/c.ini", "-allowUnknownFlags"},
       {"cannot find '{' in the multiline key [imagesRootPath}] at line 2, file [{T}/c.ini]"}},
      {"unknown names, all reported",
       {{"c.ini", "nosuch = 1\ndryRun = false\n\nother = 2"}},
       {"-config={T}/c.ini"},
       {"unknown flag name=[nosuch] found at line [1] of file [{T}/c.ini]",
        "unknown flag name=[other] found at line [4] of file [{T}/c.ini]"}},
      {"rejected value",
       {{"c.ini", "dryRun = yes"}},
       {"-config={T}/c.ini"},
       {"error when parsing flag [dryRun] value [yes] at line [1] of file [{T}/c.ini]: "
        "[parse error]"}},
      {"rejected duration from an import",
       {{"c.ini", "#import sub/d.ini"}, {"sub/d.ini", "\nconfigUpdateInterval = 5"}},
       {"-config={T}/c.ini"},
       {"error when parsing flag [configUpdateInterval] value [5] at line [2] of file "
        "[{T}/sub/d.ini]: [parse error]"}},
      {"a file importing itself",
       {{"c.ini", "#import ./c.ini"}},
       {"-config={T}/c.ini"},
       {"import recursion found for [{T}/c.ini]: [{T}/c.ini]"}},
      {"recursion through another file",
       {{"c.ini", "#import sub/d.ini"}, {"sub/d.ini", "#import ../c.ini"}},
       {"-config={T}/c.ini"},
       {"import recursion found for [{T}/c.ini]: [{T}/c.ini {T}/sub/d.ini]"}},
      {"an import holding a NUL byte, refused rather than cut short",
       {{"c.ini", "#import c.ini\0.x"s}},
       {"-config={T}/c.ini"},
       {"cannot open config file at [{T}/c.ini\0.x]: [open {T}/c.ini\0.x: invalid argument]"s}},
      {"missing import",
       {{"c.ini", "#import gone.ini"}},
       {"-config={T}/c.ini"},
       {"cannot open config file at [{T}/gone.ini]: [open {T}/gone.ini: no such file or "
        "directory]"}},
      // A local path is shown as it is, however much of it looks like user information.
      {"a missing file named like an authority",
       {},
       {"-config=//srv/a@b/nosuch.ini"},
       {"cannot open config file at [//srv/a@b/nosuch.ini]: [open //srv/a@b/nosuch.ini: no such "
        "file or directory]"}},
      {"a file named like user information",
       {{"Party:2019@Home.ini", "x = \"//u:pw@h/y"}},
       {"-config=/{T}/Party:2019@Home.ini"},
       {"unclosed string found [\"//u:pw@h/y] at line 1 in config file "
        "[/{T}/Party:2019@Home.ini]"}},
      // One line without end, read to the real limit of a read and not a byte further.
      {"a source that never ends",
       {},
       {"-config=/dev/zero"},
       {"config file [/dev/zero] is too large at line 1: a read holds at most 64 MiB"}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree local;
    for (const auto& [path, content] : c.files) local.addFile(path, content);
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(withTree(arg, local.root()));
    // dumpflags shows that nothing goes on after a failed read, not even the dump.
    args.push_back("-dumpflags");
    const RunResult result = runWith(args);
    EXPECT_EQ(result.exitStatus, 1) << result;
    EXPECT_EQ(result.out, "");
    Lines expected;
    for (const std::string& m : c.messages) expected.push_back(withTree(m, local.root()));
    EXPECT_EQ(configMessages(result.err), expected);
  }
}

// A FIFO that nobody writes to must not hold the start for ever: it reads as empty.
TEST_F(Config, AFifoWithoutAWriterReadsAsAnEmptyFile) {
  ASSERT_EQ(::mkfifo(tree.path("f.ini").c_str(), 0600), 0);
  const RunResult result = runWith({"-config=./f.ini", "-dumpflags"});
  EXPECT_EQ(result.exitStatus, 0) << result;
  EXPECT_EQ(result.out, kDefaultDump);
  EXPECT_EQ(result.err, "");
}

TEST_F(Config, AMissingFileIsPassedOverWithAllowMissingConfig) {
  const RunResult result = runWith({"-config=" + tree.path("none.ini"), "-allowMissingConfig"});
  EXPECT_EQ(result.exitStatus, 1) << result;
  EXPECT_EQ(logLines(result.out), startedWithoutRoot());
  EXPECT_EQ(result.err, "");
}

TEST_F(Config, UnknownNamesCanBeAllowed) {
  tree.addFile("c.ini", "nosuch = 1\nallowUnknownFlags = true\nother = 2");
  {
    const RunResult result = runWith({"-config=./c.ini", "-allowUnknownFlags"});
    EXPECT_EQ(result.exitStatus, 1) << result;
    EXPECT_EQ(logLines(result.out), startedWithoutRoot());
    EXPECT_EQ(configMessages(result.err),
              (Lines{"unknown flag name=[nosuch] found at line [1] of file [./c.ini]",
                     "unknown flag name=[other] found at line [3] of file [./c.ini]"}));
  }
  {
    // Allowed from line 2 on, so the first name still fails the start.
    const RunResult result = runWith({"-config=./c.ini"});
    EXPECT_EQ(result.exitStatus, 1) << result;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(configMessages(result.err).size(), 2u) << result;
  }
  tree.addFile("d.ini", "allowUnknownFlags = true\nnosuch = 1");
  {
    const RunResult result = runWith({"-config=./d.ini"});
    EXPECT_EQ(result.exitStatus, 1) << result;
    EXPECT_EQ(logLines(result.out), startedWithoutRoot());
    EXPECT_EQ(configMessages(result.err),
              Lines{"unknown flag name=[nosuch] found at line [2] of file [./d.ini]"});
  }
}

// One orphan beside a JPEG that keeps its sidecar, cleaned with options from the file.
class ConfiguredRun : public Config {
 protected:
  void SetUp() override {
    tree.addFile("photos/a.jpg");
    tree.addFile("photos/a.cr2");
    tree.addFile("photos/b.jpg");
    tree.addFile("c.ini",
                 "\xEF\xBB\xBF[clean-up]\r\n"
                 "imagesRootPath = " +
                     tree.path("photos") +
                     "\r\n"
                     "dryRun = false # test run\r\n");
  }
};

TEST_F(ConfiguredRun, UsesTheFilesValues) {
  const RunResult result = runWith({"-config=./c.ini"});
  EXPECT_EQ(result.exitStatus, 0) << result;
  const std::string root = tree.path("photos");
  EXPECT_EQ(logLines(result.out),
            (Lines{startLine(), scheduleLine(root + "/b.jpg"), countsLine(1, 2, root),
                   deletionStartLine(1), deletingLine(root + "/b.jpg")}));
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(tree.has("photos/b.jpg"));
}

TEST_F(ConfiguredRun, TheCommandLineWins) {
  const RunResult result = runWith({"-config=./c.ini", "-dryRun=true"});
  EXPECT_EQ(result.exitStatus, 0) << result;
  const std::string root = tree.path("photos");
  EXPECT_EQ(logLines(result.out), (Lines{startLine(), scheduleLine(root + "/b.jpg"),
                                         countsLine(1, 2, root), dryRunLine()}));
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(tree.has("photos/b.jpg"));
}

// Cut short at the NUL, the root would be the folder above, and every one of its
// subfolders would name that folder again: the system's own answer is the sound one.
TEST_F(ConfiguredRun, ARootHoldingANulByteIsRefusedAsTheSystemWould) {
  tree.addFile("photos/x/a.jpg");
  tree.addFile("photos/x/a.cr2");
  tree.addFile("photos/x/b.jpg");
  const std::string root = tree.path("photos") + "\0/x"s;
  tree.addFile("nul.ini", "imagesRootPath = " + root + "\ndryRun = false\n");
  const RunResult result = runWith({"-config=./nul.ini"});
  EXPECT_EQ(result.exitStatus, 2) << result;
  const std::string quoted = tree.path("photos") + "\\x00/x";
  EXPECT_EQ(logLines(result.out), (Lines{startLine(), cleanUpFailedLine(quoted),
                                         errorLine("lstat " + quoted + ": invalid argument")}));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(tree.entries(),
            (Lines{"c.ini", "nul.ini", "photos/", "photos/a.cr2", "photos/a.jpg", "photos/b.jpg",
                   "photos/x/", "photos/x/a.cr2", "photos/x/a.jpg", "photos/x/b.jpg"}));
}

}  // namespace
}  // namespace fernhollow::testing
