#include "options/command_line.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/quote.h"
#include "base/url_redaction.h"

namespace fernhollow::options {
namespace {

// The only way a kind rejects a text.
constexpr std::string_view kParseError = "parse error";

// What the command line gave, as a message shows it: a URL in an argument, a name or a
// value, such as a configuration URL with a password, shows no user information, since
// these messages end up in job logs and mails.
std::string shown(std::string_view given) { return base::redactUrlsIn(given); }

ParseResult error(std::string message) {
  ParseResult result;
  result.status = ParseResult::Status::Error;
  result.message = std::move(message);
  return result;
}

}  // namespace

ParseResult parseCommandLine(OptionSet& set, std::span<const std::string> args) {
  ParseResult result;
  std::size_t next = 0;
  while (next < args.size()) {
    const std::string& arg = args[next];
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") {
      ++next;
      break;
    }

    std::string_view rest(arg);
    rest.remove_prefix(rest[1] == '-' ? 2 : 1);
    if (rest.empty() || rest[0] == '-' || rest[0] == '=') {
      return error("bad flag syntax: " + shown(arg));
    }
    ++next;

    std::string_view name = rest;
    std::string_view value;
    bool hasValue = false;
    if (const auto eq = rest.find('='); eq != std::string_view::npos) {
      name = rest.substr(0, eq);
      value = rest.substr(eq + 1);
      hasValue = true;
    }

    const Option* option = set.lookup(name);
    if (option == nullptr) {
      if (name == "h" || name == "help") {
        result.status = ParseResult::Status::Help;
        return result;
      }
      return error("flag provided but not defined: -" + shown(name));
    }

    if (option->kind() == Kind::Boolean) {
      // A boolean never takes the following argument: "-dryRun false" leaves "false" over.
      if (!hasValue) value = "true";
      if (!set.setByName(name, value)) {
        return error("invalid boolean value " + base::quoted(shown(value)) + " for -" +
                     std::string(name) + ": " + std::string(kParseError));
      }
      continue;
    }

    if (!hasValue) {
      if (next == args.size()) return error("flag needs an argument: -" + std::string(name));
      value = args[next++];
    }
    if (!set.setByName(name, value)) {
      return error("invalid value " + base::quoted(shown(value)) + " for flag -" +
                   std::string(name) + ": " + std::string(kParseError));
    }
  }
  result.leftOver.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  return result;
}

}  // namespace fernhollow::options
