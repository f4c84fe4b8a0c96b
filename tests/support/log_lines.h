// Reading the plain log lines that the binary writes, and building the expected ones.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fernhollow::testing {

// Splits the log into lines and drops each line's UTC time pair (time="...Z" and the
// blank after it), since the clock cannot be predicted. A line without a well-formed
// UTC time pair, or a last line without its line feed, is kept whole and marked
// "unparsed: ", so that comparing against the expected lines fails and shows it.
std::vector<std::string> logLines(std::string_view out);

// The rest of a plain line after the time pair; `message` as it stands between the
// quotes, that is with any escapes already written out.
std::string logLine(std::string_view level, std::string_view message);
std::string debugLine(std::string_view message);
std::string infoLine(std::string_view message);
std::string warningLine(std::string_view message);
std::string errorLine(std::string_view message);

std::string startLine();
std::string countsLine(int missing, int total, std::string_view root);
std::string dryRunLine();
// The two last lines of a run that found no JPEG with a sidecar.
std::vector<std::string> guardLines(std::string_view root);

// The bytes the lines take as the program writes them: each behind its time pair and
// followed by a line feed.
std::size_t writtenSize(const std::vector<std::string>& lines);

// The first of the lines that a run stalled on a pipe of `pipeSize` bytes (see Stall in
// runner.h) cannot write: lines.size() when all of them fit.
std::size_t stallingLine(const std::vector<std::string>& lines, std::size_t pipeSize);

// Only the lines whose message begins with one of the given texts, in their order.
std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines,
                                           const std::vector<std::string_view>& messageStarts);

// The configuration messages on standard error without their local date and time. A
// line without a well-formed date, time and "config: " prefix is kept whole and marked
// "unparsed: ", a last line without its line feed "unterminated: ".
std::vector<std::string> configMessages(const std::string& err);

}  // namespace fernhollow::testing
