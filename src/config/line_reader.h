// Configuration text line by line, from an open file, from bytes that arrive in pieces
// (a body still being received) or from a body held in memory, through one fixed
// buffer. A line longer than the buffer is gathered across refills; no more than the
// line being gathered is ever held. Every byte taken in, line feeds included, is taken
// from a budget that the readers of one read share: a source that holds more than the
// budget has left ends with TooLarge before the line is gathered any further, so
// neither an endless line nor an endless body of short lines ever holds more. A file
// is read within a deadline: a FIFO, pipe or terminal whose writer stays idle is waited
// for only until then, and a file of any kind is not read past it.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "base/byte_source.h"
#include "base/deadline.h"

namespace fernhollow::config {

// The bytes that a read may still take in, all its sources together.
struct TextBudget {
  std::size_t left = 0;
};

struct NextLine {
  // OutOfTime: the deadline passed before the line was in (a byte source's own, or the
  // file's).
  enum class Kind { Line, End, Error, TooLarge, OutOfTime };
  Kind kind = Kind::End;
  // For Line: without its line feed. Valid until the next call of next().
  std::string_view text;
  int err = 0;  // for Error: the errno of the failed read(2); 0 for a byte source
};

class LineReader {
 public:
  static constexpr std::size_t kBufferSize = 4096;

  // Reads fd with read(2), opened without O_NONBLOCK or with it (then a read that finds
  // nothing yet waits for bytes until the deadline); the descriptor stays owned by the
  // caller.
  LineReader(int fd, TextBudget& budget, base::Deadline deadline = {});
  // Reads what the source hands out; it must outlive the reader.
  LineReader(base::ByteSource& source, TextBudget& budget);
  // Reads a body held in memory; it must outlive the reader.
  LineReader(std::string_view body, TextBudget& budget);

  // The next line; the last one need not end with a line feed. After End, Error,
  // TooLarge or OutOfTime every further call gives End.
  NextLine next();

 private:
  // Refills the buffer: the number of bytes now in it, 0 at the end, -1 on failure
  // (errno set for a file) or once the deadline passed (outOfTime_ set for a file).
  long fill();
  long fillFromFile();
  // Adds bytes already taken from the budget to the line being gathered.
  void gather(const char* from, std::size_t size);

  int fd_ = -1;
  base::Deadline deadline_;  // for a file
  bool outOfTime_ = false;
  base::ByteSource* source_ = nullptr;
  std::string_view body_;
  TextBudget& budget_;
  // On the heap: a reader stands on the stack of every import level being read.
  std::unique_ptr<char[]> buffer_;
  std::size_t start_ = 0;   // first unread byte in buffer_
  std::size_t end_ = 0;     // one past the last valid byte in buffer_
  std::vector<char> line_;  // a line that spans refills, gathered here
  bool atEnd_ = false;
};

}  // namespace fernhollow::config
