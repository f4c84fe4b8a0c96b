// Telling whether the log's output is a terminal, and making sure writes to it block.
#pragma once

namespace fernhollow::logging {

// Whether the terminal-attributes request succeeds on fd. Any failure, a bad
// descriptor included, means no terminal.
bool isTerminal(int fd);

// Whether fd's open file description has O_NONBLOCK set; false when it cannot be read.
bool isNonBlocking(int fd);

// Clears O_NONBLOCK on fd. A failure is ignored: writes then fail on their own and are
// reported like any other failed write.
void makeBlocking(int fd);

}  // namespace fernhollow::logging
