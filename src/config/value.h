// The value of an assignment or an import line in configuration text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fernhollow::config {

// The value of raw: trimmed; unquoted, it ends at the first "#" and then at the first
// ";" (a trailing comment); quoted, it runs to the last double quote, with \" then \n
// then \\ replaced. nullopt when the only double quote is the opening one.
std::optional<std::string> parseValue(std::string_view raw);

}  // namespace fernhollow::config
