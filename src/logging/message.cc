#include "logging/message.h"

#include <charconv>

namespace fernhollow::logging {
namespace {

void appendArg(std::string& out, const Arg& arg) {
  if (arg.kind == Arg::Kind::Text) {
    out.append(arg.text);
    return;
  }
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, arg.integer);
  out.append(digits, result.ptr);
}

}  // namespace

void appendFormatted(std::string& out, std::string_view format, std::span<const Arg> args) {
  std::size_t nextArg = 0;
  std::size_t i = 0;
  while (i < format.size()) {
    const std::size_t percent = format.find('%', i);
    if (percent == std::string_view::npos || percent + 1 == format.size()) {
      out.append(format.substr(i));
      return;
    }
    out.append(format.substr(i, percent - i));
    const char verb = format[percent + 1];
    i = percent + 2;
    if (verb == '%') {
      out.push_back('%');
    } else if ((verb == 's' || verb == 'd' || verb == 'v') && nextArg < args.size()) {
      appendArg(out, args[nextArg++]);
    } else {
      // Writing the verb itself keeps a broken format visible in the log rather than
      // silently dropping part of the message.
      out.append(format.substr(percent, 2));
    }
  }
}

}  // namespace fernhollow::logging
