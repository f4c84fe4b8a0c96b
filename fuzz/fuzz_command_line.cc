// The command line: arguments are the input split at NUL bytes, parsed into an option
// set holding the program's eight options. Parsing never fails in any other way than
// with a message, and what it leaves over is exactly the tail of the arguments.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/run/log_level.h"
#include "app/run/run.h"
#include "config/registration.h"
#include "options/command_line.h"
#include "options/option_set.h"

namespace {

using fernhollow::options::Option;
using fernhollow::options::OptionSet;
using fernhollow::options::ParseResult;

void check(bool ok) {
  if (!ok) std::abort();
}

// The program's own eight options, registered as the program registers them.
void registerOptions(OptionSet& set) {
  set.setProgramName("Fernhollow");
  fernhollow::app::registerOptions(set);
  fernhollow::config::registerOptions(set);
  fernhollow::app::registerLogLevel(set);
}

// The parser has exactly five messages; anything else would reach the user unexplained.
bool isKnownMessage(std::string_view message) {
  for (const std::string_view start :
       {"bad flag syntax: ", "flag provided but not defined: -", "invalid boolean value \"",
        "invalid value \"", "flag needs an argument: -"}) {
    if (message.starts_with(start)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const std::size_t nul = rest.find('\0');
    args.emplace_back(rest.substr(0, nul));
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
  }

  OptionSet set;
  registerOptions(set);
  const ParseResult result = fernhollow::options::parseCommandLine(set, args);
  switch (result.status) {
    case ParseResult::Status::Ok: {
      check(result.leftOver.size() <= args.size());
      const std::span<const std::string> tail(args.end() - result.leftOver.size(), args.end());
      check(std::equal(tail.begin(), tail.end(), result.leftOver.begin()));
      // Every value, set or not, reads back through its own text form.
      set.visitAll([](Option& option) {
        const std::string text = option.valueText();
        check(option.setFromText(text));
        check(option.valueText() == text);
      });
      break;
    }
    case ParseResult::Status::Help:
      break;
    case ParseResult::Status::Error:
      check(!result.message.empty());
      check(isKnownMessage(result.message));
      break;
    default:
      check(false);
  }
  (void)set.usageText();
  return 0;
}
