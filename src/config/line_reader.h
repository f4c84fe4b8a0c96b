// Configuration text line by line, from an open file, from bytes that arrive in pieces
// (a body still being received) or from a body held in memory, through one fixed
// buffer. A line longer than the buffer is gathered across refills, so lines have no
// length limit, and no more than the line being gathered is ever held.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/byte_source.h"

namespace fernhollow::config {

struct NextLine {
  enum class Kind { Line, End, Error };
  Kind kind = Kind::End;
  std::string text;  // for Line: without its line feed
  int err = 0;       // for Error: the errno of the failed read(2); 0 for a byte source
};

class LineReader {
 public:
  static constexpr std::size_t kBufferSize = 4096;

  // Reads fd with read(2); the descriptor stays owned by the caller.
  explicit LineReader(int fd);
  // Reads what the source hands out; it must outlive the reader.
  explicit LineReader(base::ByteSource& source);
  // Reads a body held in memory; it must outlive the reader.
  explicit LineReader(std::string_view body);

  // The next line; the last one need not end with a line feed.
  NextLine next();

 private:
  // Refills the buffer: the number of bytes now in it, 0 at the end, -1 on failure
  // (errno set for a file).
  long fill();

  int fd_ = -1;
  base::ByteSource* source_ = nullptr;
  std::string_view body_;
  char buffer_[kBufferSize];
  std::size_t start_ = 0;  // first unread byte in buffer_
  std::size_t end_ = 0;    // one past the last valid byte in buffer_
  bool atEnd_ = false;
};

}  // namespace fernhollow::config
