// The configuration messages: one line each on standard error, after the local date and
// time ("2026/12/22 17:03:05 ") and the prefix "config: ". Configuration messages never
// pass through the program's log, which is not set up while the configuration is read.
#pragma once

#include <string_view>

#include "config/http/report.h"

namespace fernhollow::config {

// Writes the message with one line feed added unless it already ends with one.
void logMessage(std::string_view message);
// The same for a message made in pieces, written as it is made: a long one is never
// held whole. Nothing else comes between its pieces on standard error.
void logMessageInPieces(const http::MessageWriter& write);

}  // namespace fernhollow::config
