#include "config/step.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "base/process.h"
#include "config/dump.h"

namespace fernhollow::config {
namespace {

using Messages = std::vector<std::string>;

// The usage text of a set holding the configuration's five options, for "./x".
const char kUsage[] =
    "Usage of ./x:\n"
    "  -allowMissingConfig\n"
    "    \tDon't terminate the app if the ini file cannot be read.\n"
    "  -allowUnknownFlags\n"
    "    \tDon't terminate the app if ini file contains unknown flags.\n"
    "  -config string\n"
    "    \tPath to the INI configuration file the options are read from. May be relative to "
    "the current executable path.\n"
    "  -configUpdateInterval duration\n"
    "    \tUpdate interval for re-reading config file set via -config flag. Zero disables "
    "config file re-reading.\n"
    "  -dumpflags\n"
    "    \tDumps values for all flags defined in the app into stdout in ini-compatible syntax "
    "and terminates the app.\n";

// The step on an option set of its own, its messages collected.
struct Step {
  StepOutcome configure(const std::vector<std::string>& args) {
    const UpdateContext context{
        &set, own, [this](std::string_view m) { messages.emplace_back(m); }, {}};
    return config::configure(context, {"./x", args});
  }

  options::OptionSet set;
  const Options own = registerOptions(set);
  Messages messages;
};

TEST(ConfigurationStep, DecidesHowTheProcessEnds) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::optional<int> exitStatus;
    int fd;
    std::string text;  // with the dump, what it writes
    Messages messages;
    bool dump = false;
  } cases[] = {
      // Nothing is read, nor dumped, after a bad command line.
      {"bad command line",
       {"-dumpflags", "-config=/nonexistent/c.ini", "-nosuch"},
       2,
       2,
       std::string("flag provided but not defined: -nosuch\n") + kUsage,
       {}},
      {"-help", {"-help"}, 2, 2, kUsage, {}},
      {"-h", {"-h", "-dumpflags"}, 2, 2, kUsage, {}},
      // The read's own messages are all that a failed start shows.
      {"failed read",
       {"-config=/nonexistent/c.ini", "-dumpflags"},
       1,
       2,
       "",
       {"cannot open config file at [/nonexistent/c.ini]: [open /nonexistent/c.ini: no such "
        "file or directory]"}},
      {"missing file allowed",
       {"-config=/nonexistent/c.ini", "-allowMissingConfig"},
       {},
       2,
       "",
       {}},
      // The values after the read, config and dumpflags left out.
      {"dumpflags",
       {"-dumpflags", "-configUpdateInterval=1m"},
       0,
       1,
       "allowMissingConfig = false  # Don't terminate the app if the ini file cannot be read.\n"
       "allowUnknownFlags = false  # Don't terminate the app if ini file contains unknown flags.\n"
       "configUpdateInterval = 1m0s  # Update interval for re-reading config file set via "
       "-config flag. Zero disables config file re-reading.\n",
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Step step;
    const StepOutcome outcome = step.configure(c.args);
    EXPECT_EQ(outcome.exitStatus, c.exitStatus);
    if (c.exitStatus) {
      EXPECT_EQ(outcome.fd, c.fd);
    }
    EXPECT_EQ(outcome.dump, c.dump);
    // The dump is made as it is written, of the values after the read.
    EXPECT_EQ(outcome.dump ? dumpText(step.set, step.own) : outcome.text, c.text);
    if (outcome.dump) {
      EXPECT_EQ(outcome.text, "");
    }
    EXPECT_EQ(step.messages, c.messages);
  }
}

TEST(ConfigurationStep, AValidCommandLineHandsOnWithTheOptionsSet) {
  Step step;
  const StepOutcome outcome =
      step.configure({"-configUpdateInterval=90s", "-allowMissingConfig", "left"});
  EXPECT_EQ(outcome.exitStatus, std::nullopt);
  EXPECT_EQ(outcome.text, "");
  EXPECT_EQ(step.messages, Messages{});
  EXPECT_EQ(step.set.programName(), "./x");
  EXPECT_EQ(step.own.configUpdateInterval.get(), 90'000'000'000);
  EXPECT_TRUE(step.set.isExplicitlySet("allowMissingConfig"));
  EXPECT_FALSE(step.set.isExplicitlySet("config"));
}

TEST(ArgumentsOf, TakesTheProgramNameAndTheRest) {
  std::string name = "./x", first = "-a", second = "b";
  char* full[] = {name.data(), first.data(), second.data(), nullptr};
  char* none[] = {nullptr};
  const struct {
    const char* what;
    int argc;
    char** argv;
    std::string programName;
    std::vector<std::string> args;
  } cases[] = {
      {"full", 3, full, "./x", {"-a", "b"}},
      // Started without even its own name: the tool's.
      {"empty argument vector", 0, none, "Fernhollow", {}},
      {"no argument vector", 0, nullptr, "Fernhollow", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Arguments arguments = argumentsOf(c.argc, c.argv);
    EXPECT_EQ(arguments.programName, c.programName);
    EXPECT_EQ(arguments.args, c.args);
  }
}

// What really ends the process: each case runs in a child process of its own.
class ConfigurationStepDeathTest : public ::testing::Test {
 protected:
  static void runStep(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Never destroyed: the re-reading threads may use it until the child ends.
    static options::OptionSet* const set = new options::OptionSet;
    static const Options own = registerOptions(*set);
    config::runStep(*set, own, static_cast<int>(args.size()), argv.data());
  }
};

constexpr char kStamp[] = "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} config: ";

TEST_F(ConfigurationStepDeathTest, EndsTheProcessAsDecided) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string standardError;  // a regular expression
  } cases[] = {
      {"bad command line",
       {"./x", "-nosuch"},
       2,
       "^flag provided but not defined: -nosuch\nUsage of \\./x:\n  -allowMissingConfig\n"},
      // Through the configuration logger.
      {"failed read",
       {"./x", "-config=/nonexistent/c.ini"},
       1,
       std::string(kStamp) + "cannot open config file at \\[/nonexistent/c\\.ini\\]: \\[open "
                             "/nonexistent/c\\.ini: no such file or directory\\]\n$"},
      {"dumpflags", {"./x", "-dumpflags"}, 0, "^$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          // The dump's text is checked above; here it would only clutter the output.
          const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
          ::dup2(devNull, 1);
          runStep(c.args);
          base::writeAll(2, "returned\n");
          base::exitProcess(100);
        },
        ::testing::ExitedWithCode(c.status), c.standardError);
  }
}

TEST_F(ConfigurationStepDeathTest, SecondCallIsRefused) {
  EXPECT_EXIT(
      {
        runStep({"./x"});
        runStep({"./x"});
      },
      ::testing::ExitedWithCode(2),
      std::string(kStamp) + "duplicate call of the configuration step detected\n$");
}

}  // namespace
}  // namespace fernhollow::config
