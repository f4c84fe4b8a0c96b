// Standard error carries whole messages and, on a terminal, at times one status line that
// is redrawn in place (the scan's progress). A message written while that line is shown
// would land behind its text, so every message (writeToStandardError here, the log's
// lines wherever they go) holds the status line while it is written: the line is erased
// first and not drawn again until the message is out.
//
// Nothing that holds or erases the status line waits for standard error: the status line
// is drawn on a descriptor of its own that never blocks (a drawing that the terminal does
// not take at once is left out, as is one that comes while a message is held or being
// drawn), so a log line never waits on a terminal whose output is stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace fernhollow::base {

// Back to the start of the line, then clear it to its end.
inline constexpr std::string_view kEraseLine = "\r\x1b[K";

// Writes the pieces to standard error one after the other (writeAll in process.h), holding
// the status line meanwhile. 0, or the errno of the write that failed.
int writeToStandardError(std::span<const std::string_view> pieces);
int writeToStandardError(std::string_view text);
// Writes to standard error, as they come, the pieces that `write` hands to the function
// it is given (0, or the errno of the write that failed), holding the status line
// meanwhile, so a message too long to be held whole still arrives as one. 0, or the errno of the
// first write that failed, after which nothing more is written.
int writeToStandardErrorInPieces(
    const std::function<void(const std::function<int(std::string_view piece)>& put)>& write);

// Shows text (one line: no line feed, no control character) as the status line on fd, in
// place of the one shown before, unless a message holds it, another drawing is under way,
// or `wanted` (when given) no longer equals `number`, all checked under the lock that an
// erase takes. fd should not block (a descriptor opened O_NONBLOCK): the lock is held
// while it is written.
void drawStatusLine(int fd, std::string_view text,
                    const std::atomic<std::uint64_t>* wanted = nullptr, std::uint64_t number = 0);

// For a drawer that is done: erases its status line if shown, so that nothing is written
// to fd any more, and closes fd.
void retireStatusLine(int fd);

// Erases the status line if one is shown. With none shown it takes no lock.
void eraseStatusLine();

// Around a message written elsewhere (a log line on standard output, which may be the
// same terminal): the status line is erased, and not drawn until the matching release.
void holdStatusLine();
void releaseStatusLine();

}  // namespace fernhollow::base
