#include "config/step.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/process.h"
#include "options/option_set.h"

namespace fernhollow::config {
namespace {

// The step works on the process's one option set and runs once per process, so every
// case runs in a child process of its own and reports through its exit.
class ConfigurationStepDeathTest : public ::testing::Test {
 protected:
  static void run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    runConfigurationStep(static_cast<int>(args.size()), argv.data());
  }

  // Ends the child with status 0 when ok, else with its description on standard error.
  static void finish(bool ok, const std::string& what) {
    if (!ok) base::writeAll(2, what);
    base::exitProcess(ok ? 0 : 1);
  }
};

const char kUsageStart[] =
    "Usage of \\./x:\n"
    "  -allowMissingConfig\n"
    "    \tDon't terminate the app if the ini file cannot be read\\.\n"
    "  -allowUnknownFlags\n";

TEST_F(ConfigurationStepDeathTest, BadCommandLineShowsMessageAndUsage) {
  EXPECT_EXIT(
      {
        registerConfigurationOptions();
        run({"./x", "-dumpflags", "-nosuch"});
      },
      ::testing::ExitedWithCode(2),
      std::string("^flag provided but not defined: -nosuch\n") + kUsageStart);
}

TEST_F(ConfigurationStepDeathTest, HelpShowsUsageOnly) {
  EXPECT_EXIT(
      {
        registerConfigurationOptions();
        run({"./x", "-help"});
      },
      ::testing::ExitedWithCode(2), std::string("^") + kUsageStart);
}

TEST_F(ConfigurationStepDeathTest, UsageListsTheFiveOptions) {
  EXPECT_EXIT(
      {
        registerConfigurationOptions();
        run({"./x", "-h"});
      },
      ::testing::ExitedWithCode(2),
      "^Usage of \\./x:\n"
      "  -allowMissingConfig\n"
      "    \tDon't terminate the app if the ini file cannot be read\\.\n"
      "  -allowUnknownFlags\n"
      "    \tDon't terminate the app if ini file contains unknown flags\\.\n"
      "  -config string\n"
      "    \tPath to the INI configuration file the options are read from\\. May be relative "
      "to the current executable path\\.\n"
      "  -configUpdateInterval duration\n"
      "    \tUpdate interval for re-reading config file set via -config flag\\. Zero disables "
      "config file re-reading\\.\n"
      "  -dumpflags\n"
      "    \tDumps values for all flags defined in the app into stdout in ini-compatible syntax "
      "and terminates the app\\.\n$");
}

TEST_F(ConfigurationStepDeathTest, ValidCommandLineReturnsWithOptionsSet) {
  EXPECT_EXIT(
      {
        registerConfigurationOptions();
        run({"./x", "-configUpdateInterval=90s", "-allowMissingConfig", "left"});
        options::OptionSet& set = options::optionSet();
        finish(set.programName() == "./x" &&
                   set.lookup("configUpdateInterval")->valueText() == "1m30s" &&
                   set.isExplicitlySet("allowMissingConfig") && !set.isExplicitlySet("config"),
               "options not as given\n");
      },
      ::testing::ExitedWithCode(0), "^$");
}

TEST_F(ConfigurationStepDeathTest, EmptyArgumentVectorUsesTheToolsName) {
  EXPECT_EXIT(
      {
        registerConfigurationOptions();
        run({});
        finish(options::optionSet().programName() == "Fernhollow",
               options::optionSet().programName() + "\n");
      },
      ::testing::ExitedWithCode(0), "^$");
}

TEST_F(ConfigurationStepDeathTest, FailedReadEndsWithStatusOne) {
  EXPECT_EXIT(
      {
        registerConfigurationOptions();
        run({"./x", "-config=/nonexistent/c.ini", "-dumpflags"});
      },
      ::testing::ExitedWithCode(1),
      "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} config: cannot open config file "
      "at \\[/nonexistent/c\\.ini\\]: \\[open /nonexistent/c\\.ini: no such file or "
      "directory\\]\n$");
}

TEST_F(ConfigurationStepDeathTest, MissingFileIsPassedOverWhenAllowed) {
  EXPECT_EXIT(
      {
        registerConfigurationOptions();
        run({"./x", "-config=/nonexistent/c.ini", "-allowMissingConfig"});
        finish(true, "");
      },
      ::testing::ExitedWithCode(0), "^$");
}

TEST_F(ConfigurationStepDeathTest, DumpflagsEndsWithStatusZero) {
  EXPECT_EXIT(
      {
        registerConfigurationOptions();
        // The dump itself is checked end to end; here it would only clutter the output.
        const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(devNull, 1);
        run({"./x", "-dumpflags"});
        finish(false, "returned after the dump\n");
      },
      ::testing::ExitedWithCode(0), "^$");
}

TEST_F(ConfigurationStepDeathTest, SecondCallIsRefused) {
  EXPECT_EXIT(
      {
        registerConfigurationOptions();
        run({"./x"});
        run({"./x"});
      },
      ::testing::ExitedWithCode(2),
      "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} config: duplicate call of the "
      "configuration step detected\n$");
}

}  // namespace
}  // namespace fernhollow::config
