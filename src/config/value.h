// The value of an assignment or an import line in configuration text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fernhollow::config {

// The value of raw: trimmed; unquoted, it ends at the first "#" and then at the first
// ";" (a trailing comment); quoted, it runs to the last double quote, with \" then \n
// then \\ replaced. nullopt when the only double quote is the opening one. The value is
// a view into raw, or into `unescaped` when something was replaced: a long value is
// never copied only to be looked at.
std::optional<std::string_view> parseValue(std::string_view raw, std::string& unescaped);

}  // namespace fernhollow::config
