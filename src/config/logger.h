// The configuration messages: one line each on standard error, after the local date and
// time ("2026/12/22 17:03:05 ") and the prefix "config: ". Configuration messages never
// pass through the program's log, which is not set up while the configuration is read.
#pragma once

#include <string_view>

namespace fernhollow::config {

// Writes the message with one line feed added unless it already ends with one.
void logMessage(std::string_view message);

}  // namespace fernhollow::config
