// Text handed on in pieces while it is built, so that a long text (a log line, the dump)
// is never held whole. What is built goes into a buffer, which is handed to the receiver
// each time it holds `pieceSize` bytes or more, and once more at the end: a text shorter
// than pieceSize is handed over whole, in one piece. Once the receiver has refused a
// piece, nothing more is handed over, and what is built after is dropped.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace fernhollow::base {

class PieceOutput {
 public:
  // Receives the pieces in order; false when it could not take one.
  using Receiver = std::function<bool(std::string_view piece)>;

  // The buffer is emptied first; it may be one that is reused from text to text.
  PieceOutput(std::string& buffer, std::size_t pieceSize, Receiver receive);

  // Where the text is built; spill() after adding to it.
  std::string& buffer() { return buffer_; }
  std::size_t pieceSize() const { return pieceSize_; }
  // Whether a piece was refused: building more is of no use.
  bool refused() const { return refused_; }

  // Hands the buffer on if it holds pieceSize bytes or more.
  void spill() {
    if (buffer_.size() >= pieceSize_) handOn();
  }
  // Adds text, a long one in pieces, without holding more than a piece of it.
  void append(std::string_view text) {
    if (buffer_.size() + text.size() < pieceSize_) {
      buffer_.append(text);
    } else {
      appendInPieces(text);
    }
  }
  void push_back(char c) {
    buffer_.push_back(c);
    spill();
  }

  // Hands on what the buffer still holds; false when any piece was refused.
  bool finish();

 private:
  void appendInPieces(std::string_view text);
  void handOn();

  std::string& buffer_;
  const std::size_t pieceSize_;
  Receiver receive_;
  bool refused_ = false;
};

// Appends to out everything that `write` builds through a piece output, as one text: for
// where a text is wanted whole.
void appendWhole(std::string& out, const std::function<void(PieceOutput&)>& write);

}  // namespace fernhollow::base
