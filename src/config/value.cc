#include "config/value.h"

#include "base/text.h"

namespace fernhollow::config {
namespace {

// Every occurrence of from, left to right without overlaps, replaced by to.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos)).append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::optional<std::string> parseValue(std::string_view raw) {
  std::string_view value = base::trimSpace(raw);
  if (value.empty()) return std::string();
  if (value.front() != '"') {
    value = value.substr(0, value.find('#'));
    value = value.substr(0, value.find(';'));
    return std::string(base::trimSpace(value));
  }
  const std::size_t closing = value.rfind('"');
  if (closing == 0) return std::nullopt;
  // Each pass runs over the whole result of the one before, in this order, so that a
  // backslash before a line feed, which the dump writes as \\\n, reads back as it was.
  std::string text = replaceAll(value.substr(1, closing - 1), "\\\"", "\"");
  text = replaceAll(text, "\\n", "\n");
  return replaceAll(text, "\\\\", "\\");
}

}  // namespace fernhollow::config
