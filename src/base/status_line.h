// Standard error carries whole messages and, on a terminal, at times one status line that
// is redrawn in place (the scan's progress). A message written while that line is shown
// would land behind its text, so messages go through writeToStandardError, which erases
// the status line first, under the lock that drawing it takes too.
#pragma once

#include <functional>
#include <span>
#include <string_view>

namespace fernhollow::base {

// Back to the start of the line, then clear it to its end.
inline constexpr std::string_view kEraseLine = "\r\x1b[K";

// Writes the pieces to standard error one after the other (writeAll in process.h), after
// erasing the status line if one is shown. 0, or the errno of the write that failed.
int writeToStandardError(std::span<const std::string_view> pieces);
int writeToStandardError(std::string_view text);
// Writes to standard error, as they come, the pieces that `write` hands to the function
// it is given (0, or the errno of the write that failed), after erasing the status line
// if one is shown; no status line is drawn until it returns, so a message too long to be
// held whole still arrives as one. 0, or the errno of the first write that failed, after
// which nothing more is written.
int writeToStandardErrorInPieces(
    const std::function<void(const std::function<int(std::string_view piece)>& put)>& write);

// Shows text (one line: no line feed, no control character) as the status line on the
// terminal fd, in place of the one shown before; left out while a message is being
// written.
void drawStatusLine(int fd, std::string_view text);

// Erases the status line if one is shown. With none shown it waits for nothing, not even
// for a message stuck on standard error. Whoever calls it must keep a drawing from
// starting meanwhile (the log holds the lock its drawer takes too: logging/line_lock.h).
void eraseStatusLine();

}  // namespace fernhollow::base
