#include "config/value.h"

#include <algorithm>
#include <string>

#include "base/text.h"

namespace fernhollow::config {
namespace {

// Every occurrence of the two bytes `from`, left to right without overlaps, replaced by
// the byte `to`, in place: the text only shrinks, so each byte is moved at most once.
void replaceInPlace(std::string& text, std::string_view from, char to) {
  std::size_t write = 0;
  std::size_t read = 0;
  while (true) {
    const std::size_t hit = text.find(from, read);
    const std::size_t end = hit == std::string::npos ? text.size() : hit;
    // Forwards, and never onto bytes not yet read: write is at or before read.
    if (write != read) std::copy(text.begin() + read, text.begin() + end, text.begin() + write);
    write += end - read;
    if (hit == std::string::npos) break;
    text[write++] = to;
    read = hit + from.size();
  }
  text.resize(write);
}

}  // namespace

std::optional<std::string_view> parseValue(std::string_view raw, std::string& unescaped) {
  std::string_view value = base::trimSpace(raw);
  if (value.empty()) return value;
  if (value.front() != '"') {
    value = value.substr(0, value.find('#'));
    value = value.substr(0, value.find(';'));
    return base::trimSpace(value);
  }
  const std::size_t closing = value.rfind('"');
  if (closing == 0) return std::nullopt;
  const std::string_view quoted = value.substr(1, closing - 1);
  // Every replacement starts with a backslash: without one the text is its own value.
  if (quoted.find('\\') == std::string_view::npos) return quoted;
  // Each pass runs over the whole result of the one before, in this order, so that a
  // backslash before a line feed, which the dump writes as \\\n, reads back as it was.
  unescaped.assign(quoted);
  replaceInPlace(unescaped, "\\\"", '"');
  replaceInPlace(unescaped, "\\n", '\n');
  replaceInPlace(unescaped, "\\\\", '\\');
  return unescaped;
}

}  // namespace fernhollow::config
