// Writing to descriptors and ending the process.
#pragma once

#include <span>
#include <string_view>

namespace fernhollow::base {

// Writes all of data to fd, retrying after EINTR and completing partial writes.
// Returns 0, or the errno of the write that failed.
int writeAll(int fd, std::string_view data);

// Writes the pieces to fd one after the other, with as few system calls as the system
// allows (one, for pieces that a single writev takes whole): a text made of parts that
// are already in memory is not copied together first. Returns 0 or the failed errno.
int writeAll(int fd, std::span<const std::string_view> pieces);

// The one way the process ends: _exit(status), so that no static destructor runs
// while other threads may still be using what it would destroy. Every line the
// program writes is already written when it is produced, so nothing is flushed.
[[noreturn]] void exitProcess(int status);

// The same for a process stopped by `signal` (SIGINT, SIGTERM): it ends by that signal at
// its default action, so that whoever waits for it sees what stopped it. Safe in a signal
// handler. Should the signal not end it after all, the status is 128 + signal, as a
// shell would report it.
[[noreturn]] void endBySignal(int signal);

}  // namespace fernhollow::base
