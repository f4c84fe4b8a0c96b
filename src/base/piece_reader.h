// A text held in several pieces, gone through as one sequence of bytes: a long text made
// of parts (a log message from its format and its arguments) is escaped or measured
// without being put together first. A character may begin in one piece and end in the
// next.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace fernhollow::base {

class PieceReader {
 public:
  // The pieces must outlive the reader.
  explicit PieceReader(std::span<const std::string_view> pieces);

  bool atEnd() const { return left_ == 0; }
  std::size_t left() const { return left_; }
  // Leaves the last n bytes out (n <= left()).
  void dropLast(std::size_t n) { left_ -= n; }

  // The bytes from here to the end of the piece they stand in: never empty before the end.
  std::string_view run() const;
  // Goes n bytes on (n <= left()), into later pieces if need be.
  void skip(std::size_t n);
  // Up to four bytes from here, gathered across pieces into buffer when they span two or
  // more: enough to decode the character that begins here.
  std::string_view peek(char (&buffer)[4]) const;

 private:
  // Moves past pieces that have nothing left, so that run() starts with a byte.
  void settle();

  std::span<const std::string_view> pieces_;
  std::size_t piece_ = 0;   // the piece the next byte stands in
  std::size_t offset_ = 0;  // in that piece
  std::size_t left_ = 0;
};

// Whether the text that the pieces make up ends with c.
bool endsWith(std::span<const std::string_view> pieces, char c);

}  // namespace fernhollow::base
