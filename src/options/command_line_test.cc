#include "options/command_line.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace fernhollow::options {
namespace {

using Status = ParseResult::Status;
using Values = std::vector<std::pair<std::string, std::string>>;
using Names = std::vector<std::string>;

// The eight options of the program, as a fresh set for every case.
std::unique_ptr<OptionSet> eightOptions() {
  auto set = std::make_unique<OptionSet>();
  set->setProgramName("./x");
  set->registerText("imagesRootPath", "", "This is the images root path that should be cleaned.");
  set->registerBool("dryRun", true,
                    "If set to true, all actions are run except the real filesystem modifications");
  set->registerBool("allowUnknownFlags", false,
                    "Don't terminate the app if ini file contains unknown flags.");
  set->registerBool("allowMissingConfig", false,
                    "Don't terminate the app if the ini file cannot be read.");
  set->registerText("config", "", "Path to the INI configuration file.");
  set->registerDuration("configUpdateInterval", 0, "Update interval.");
  set->registerBool("dumpflags", false, "Dumps values.");
  set->registerText("logLevel", "info", "The minimum log level.");
  return set;
}

struct AcceptedCase {
  Names args;
  Values values;        // option name and expected value text
  Names explicitlySet;  // in name order
  Names leftOver;
};

const AcceptedCase kAccepted[] = {
    // Nothing given, nothing set.
    {{}, {{"dryRun", "true"}, {"config", ""}, {"logLevel", "info"}}, {}, {}},
    // A boolean never takes the next argument, so "false" ends the options.
    {{"-dryRun", "false", "-imagesRootPath=/p"},
     {{"dryRun", "true"}, {"imagesRootPath", ""}},
     {"dryRun"},
     {"false", "-imagesRootPath=/p"}},
    {{"-dryRun=false"}, {{"dryRun", "false"}}, {"dryRun"}, {}},
    {{"--dryRun=0"}, {{"dryRun", "false"}}, {"dryRun"}, {}},
    {{"-dryRun=F"}, {{"dryRun", "false"}}, {"dryRun"}, {}},
    {{"-dumpflags"}, {{"dumpflags", "true"}}, {"dumpflags"}, {}},
    // A text option takes the next argument whatever it looks like.
    {{"-imagesRootPath", "-dryRun=false"},
     {{"imagesRootPath", "-dryRun=false"}, {"dryRun", "true"}},
     {"imagesRootPath"},
     {}},
    {{"-imagesRootPath", "--"}, {{"imagesRootPath", "--"}}, {"imagesRootPath"}, {}},
    {{"--imagesRootPath", "/photos", "rest"},
     {{"imagesRootPath", "/photos"}},
     {"imagesRootPath"},
     {"rest"}},
    {{"-imagesRootPath="}, {{"imagesRootPath", ""}}, {"imagesRootPath"}, {}},
    {{"-imagesRootPath=/a=b"}, {{"imagesRootPath", "/a=b"}}, {"imagesRootPath"}, {}},
    // Values are kept exactly: only messages hide user information.
    {{"-config=https://user:a b\"c@host/c.ini", "-imagesRootPath=//srv/Party:2019@Home/x"},
     {{"config", "https://user:a b\"c@host/c.ini"}, {"imagesRootPath", "//srv/Party:2019@Home/x"}},
     {"config", "imagesRootPath"},
     {}},
    // What ends the options.
    {{"--", "-dryRun=false"}, {{"dryRun", "true"}}, {}, {"-dryRun=false"}},
    {{"-", "-dryRun=false"}, {{"dryRun", "true"}}, {}, {"-", "-dryRun=false"}},
    {{"", "-dryRun=false"}, {{"dryRun", "true"}}, {}, {"", "-dryRun=false"}},
    {{"photos", "-dryRun=false"}, {{"dryRun", "true"}}, {}, {"photos", "-dryRun=false"}},
    {{"-dryRun=false", "--", "--"}, {{"dryRun", "false"}}, {"dryRun"}, {"--"}},
    // The last of repeated options wins.
    {{"-logLevel=warn", "-logLevel=debug"}, {{"logLevel", "debug"}}, {"logLevel"}, {}},
    {{"-dryRun=false", "-dryRun", "-imagesRootPath=/a", "-imagesRootPath", "/b"},
     {{"dryRun", "true"}, {"imagesRootPath", "/b"}},
     {"dryRun", "imagesRootPath"},
     {}},
    // Durations, attached or as the next argument.
    {{"-configUpdateInterval=90s"},
     {{"configUpdateInterval", "1m30s"}},
     {"configUpdateInterval"},
     {}},
    {{"-configUpdateInterval", "1h30m"},
     {{"configUpdateInterval", "1h30m0s"}},
     {"configUpdateInterval"},
     {}},
    {{"-configUpdateInterval=1.5h"},
     {{"configUpdateInterval", "1h30m0s"}},
     {"configUpdateInterval"},
     {}},
    {{"-configUpdateInterval=0"}, {{"configUpdateInterval", "0s"}}, {"configUpdateInterval"}, {}},
    {{"-configUpdateInterval", "-5m"},
     {{"configUpdateInterval", "-5m0s"}},
     {"configUpdateInterval"},
     {}},
};

struct RejectedCase {
  Names args;
  Status status;
  std::string message;  // empty for Help
};

const RejectedCase kRejected[] = {
    {{"-dryRun=yes"}, Status::Error, "invalid boolean value \"yes\" for -dryRun: parse error"},
    {{"-dryRun=no"}, Status::Error, "invalid boolean value \"no\" for -dryRun: parse error"},
    {{"-dryRun="}, Status::Error, "invalid boolean value \"\" for -dryRun: parse error"},
    {{"-dryRun=a\"b\\\t"},
     Status::Error,
     "invalid boolean value \"a\\\"b\\\\\\t\" for -dryRun: parse error"},
    {{"-imagesRootPath"}, Status::Error, "flag needs an argument: -imagesRootPath"},
    {{"-dryRun=false", "-configUpdateInterval"},
     Status::Error,
     "flag needs an argument: -configUpdateInterval"},
    // Help, when not registered: nothing after it matters.
    {{"-h"}, Status::Help, ""},
    {{"-help"}, Status::Help, ""},
    {{"--h"}, Status::Help, ""},
    {{"--help"}, Status::Help, ""},
    {{"-help=x"}, Status::Help, ""},
    {{"-h", "-nosuch"}, Status::Help, ""},
    {{"-nosuch", "-h"}, Status::Error, "flag provided but not defined: -nosuch"},
    // Names are exact.
    {{"-dryrun"}, Status::Error, "flag provided but not defined: -dryrun"},
    {{"-dumpflags", "-nosuch"}, Status::Error, "flag provided but not defined: -nosuch"},
    {{"-nosuch=1"}, Status::Error, "flag provided but not defined: -nosuch"},
    {{"---dryRun"}, Status::Error, "bad flag syntax: ---dryRun"},
    {{"-=x"}, Status::Error, "bad flag syntax: -=x"},
    {{"--=x"}, Status::Error, "bad flag syntax: --=x"},
    {{"-dryRun=false", "---"}, Status::Error, "bad flag syntax: ---"},
    {{"-configUpdateInterval=5"},
     Status::Error,
     "invalid value \"5\" for flag -configUpdateInterval: parse error"},
    {{"-configUpdateInterval=5d"},
     Status::Error,
     "invalid value \"5d\" for flag -configUpdateInterval: parse error"},
    {{"-configUpdateInterval="},
     Status::Error,
     "invalid value \"\" for flag -configUpdateInterval: parse error"},
    {{"-configUpdateInterval", ""},
     Status::Error,
     "invalid value \"\" for flag -configUpdateInterval: parse error"},
};

// The messages end up in job logs and mails: a URL in what they quote shows no user
// information, however odd its password; a local path is shown as it is.
const RejectedCase kRejectedWithSecrets[] = {
    {{"-configUpdateInterval=https://user:SECRET@host/x"},
     Status::Error,
     "invalid value \"https://user:xxxxx@host/x\" for flag -configUpdateInterval: parse error"},
    {{"-configUpdateInterval", "https://TOKEN@host/x"},
     Status::Error,
     "invalid value \"https://xxxxx@host/x\" for flag -configUpdateInterval: parse error"},
    {{"-dryRun=https://user:SECRET@host/x"},
     Status::Error,
     "invalid boolean value \"https://user:xxxxx@host/x\" for -dryRun: parse error"},
    {{"---config=https://user:SECRET@host/x"},
     Status::Error,
     "bad flag syntax: ---config=https://user:xxxxx@host/x"},
    {{"-=https://TOKEN@host/x"}, Status::Error, "bad flag syntax: -=https://xxxxx@host/x"},
    {{"-https://user:SECRET@host/x"},
     Status::Error,
     "flag provided but not defined: -https://user:xxxxx@host/x"},
    {{"--https://TOKEN@host/x=1"},
     Status::Error,
     "flag provided but not defined: -https://xxxxx@host/x"},
    // Quoted after hiding: what is hidden is not escaped, and nothing of it shows.
    {{"-dryRun=https://user:SE CRET@host/x"},
     Status::Error,
     "invalid boolean value \"https://user:xxxxx@host/x\" for -dryRun: parse error"},
    {{"-dryRun=https://user:SE\tCRET@host/x"},
     Status::Error,
     "invalid boolean value \"https://user:xxxxx@host/x\" for -dryRun: parse error"},
    {{"-configUpdateInterval=https://user:SE\"CRET@host/x"},
     Status::Error,
     "invalid value \"https://user:xxxxx@host/x\" for flag -configUpdateInterval: parse error"},
    {{"---config=https://user:SE]CRET@host/x"},
     Status::Error,
     "bad flag syntax: ---config=https://user:xxxxx@host/x"},
    {{"-dryRun=https://user:SE@CRET@host/x"},
     Status::Error,
     "invalid boolean value \"https://user:xxxxx@host/x\" for -dryRun: parse error"},
    {{"-dryRun=https://user:SE/CRET@host/x"},
     Status::Error,
     "invalid boolean value \"https://user:xxxxx@host/x\" for -dryRun: parse error"},
    // Local paths and other text, as they are.
    {{"---config=//srv/Party:2019@Home/x.ini"},
     Status::Error,
     "bad flag syntax: ---config=//srv/Party:2019@Home/x.ini"},
    {{"-dryRun=//srv/a@b"},
     Status::Error,
     "invalid boolean value \"//srv/a@b\" for -dryRun: parse error"},
    {{"-me@home"}, Status::Error, "flag provided but not defined: -me@home"},
};

std::string joined(const Names& args) {
  std::string out;
  for (const std::string& arg : args) out.append("[").append(arg).append("]");
  return out;
}

TEST(ParseCommandLine, Accepted) {
  for (const AcceptedCase& c : kAccepted) {
    SCOPED_TRACE("args: " + joined(c.args));
    const auto set = eightOptions();
    const ParseResult result = parseCommandLine(*set, c.args);
    ASSERT_EQ(result.status, Status::Ok) << result.message;
    EXPECT_EQ(result.message, "");
    for (const auto& [name, text] : c.values) {
      const Option* option = set->lookup(name);
      ASSERT_NE(option, nullptr) << name;
      EXPECT_EQ(option->valueText(), text) << name;
    }
    Names explicitlySet;
    set->visitExplicitlySet([&](Option& option) { explicitlySet.push_back(option.name()); });
    EXPECT_EQ(explicitlySet, c.explicitlySet);
    EXPECT_EQ(result.leftOver, c.leftOver);
  }
}

void expectRejected(std::span<const RejectedCase> cases) {
  for (const RejectedCase& c : cases) {
    SCOPED_TRACE("args: " + joined(c.args));
    const auto set = eightOptions();
    const ParseResult result = parseCommandLine(*set, c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.message, c.message);
  }
}

TEST(ParseCommandLine, Rejected) { expectRejected(kRejected); }

TEST(ParseCommandLine, MessagesHideTheUserInformationOfUrls) {
  expectRejected(kRejectedWithSecrets);
}

TEST(ParseCommandLine, RegisteredHelpIsAnOrdinaryOption) {
  OptionSet set;
  set.registerBool("h", false, "");
  set.registerText("help", "", "");
  const Names args = {"-h", "-help", "topics"};
  const ParseResult result = parseCommandLine(set, args);
  ASSERT_EQ(result.status, Status::Ok);
  EXPECT_EQ(set.lookup("h")->valueText(), "true");
  EXPECT_EQ(set.lookup("help")->valueText(), "topics");
  EXPECT_TRUE(result.leftOver.empty());
}

}  // namespace
}  // namespace fernhollow::options
