// Writing one log line to a byte stream (standard output, or a test's file), in pieces as
// it is built, and saying on standard error when it could not be written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/piece_output.h"
#include "base/process.h"

namespace fernhollow::logging {

// Large enough that every ordinary line is one write request, small enough that a line of
// a huge value costs no more than this in escaped text.
inline constexpr std::size_t kLinePieceSize = 64 * 1024;

// The stream a line goes to and its name in failure notices ("/dev/stdout").
struct Stream {
  int fd = 1;
  std::string_view name;
};

// "Failed to write to log, write NAME: REASON" on standard error, built in buffer.
void reportFailedWrite(const Stream& stream, std::string& buffer, int err);

// Builds the line with `build` in `buffer` (reused from line to line) and writes it to the
// stream, a piece of kLinePieceSize bytes at a time. After a failed write the rest of the
// line is neither built nor written, and "Failed to write to log, write NAME: REASON" goes
// to standard error; the caller is not told.
template <typename Build>
void writeLineTo(const Stream& stream, std::string& buffer, const Build& build) {
  int err = 0;
  base::PieceOutput out(buffer, kLinePieceSize, [&stream, &err](std::string_view piece) {
    err = base::writeAll(stream.fd, piece);
    return err == 0;
  });
  build(out);
  if (!out.finish()) reportFailedWrite(stream, buffer, err);
}

}  // namespace fernhollow::logging
