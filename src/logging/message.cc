#include "logging/message.h"

#include <charconv>
#include <cstddef>

namespace fernhollow::logging {
namespace {

// The longest decimal text of a long long: "-9223372036854775808".
constexpr std::size_t kLongestInteger = 20;

void addArg(MessagePieces& out, const Arg& arg) {
  if (arg.kind == Arg::Kind::Text) {
    out.pieces.push_back(arg.text);
    return;
  }
  // Room for every integer was reserved: the digits never move, so earlier pieces that
  // view them stay valid.
  char digits[kLongestInteger];
  const auto result = std::to_chars(digits, digits + sizeof digits, arg.integer);
  const std::size_t at = out.digits.size();
  out.digits.append(digits, result.ptr);
  out.pieces.push_back(std::string_view(out.digits).substr(at));
}

}  // namespace

void formatPieces(MessagePieces& out, std::string_view format, std::span<const Arg> args) {
  out.pieces.clear();
  out.digits.clear();
  out.digits.reserve(args.size() * kLongestInteger);
  std::size_t nextArg = 0;
  std::size_t i = 0;
  while (i < format.size()) {
    const std::size_t percent = format.find('%', i);
    if (percent == std::string_view::npos || percent + 1 == format.size()) {
      out.pieces.push_back(format.substr(i));
      return;
    }
    if (percent > i) out.pieces.push_back(format.substr(i, percent - i));
    const char verb = format[percent + 1];
    i = percent + 2;
    if (verb == '%') {
      out.pieces.push_back(format.substr(percent, 1));
    } else if ((verb == 's' || verb == 'd' || verb == 'v') && nextArg < args.size()) {
      addArg(out, args[nextArg++]);
    } else {
      // Writing the verb itself keeps a broken format visible in the log rather than
      // silently dropping part of the message.
      out.pieces.push_back(format.substr(percent, 2));
    }
  }
}

}  // namespace fernhollow::logging
