/*
 * Builds text in the caller's buffer and passes it to a receiver in pieces. A long append is cut
 * to the room left, and each cut is spilled before the next. A refusal is remembered and stops
 * both.
 */
#include "base/piece_output.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace fernhollow::base {

PieceOutput::PieceOutput(std::string& buffer, std::size_t pieceSize, Receiver receive)
    : buffer_(buffer),
      pieceSize_(std::max<std::size_t>(pieceSize, 1)),
      receive_(std::move(receive)) {
  buffer_.clear();
}

void PieceOutput::appendInPieces(std::string_view text) {
  while (!text.empty() && !refused_) {
    const std::size_t room = buffer_.size() < pieceSize_ ? pieceSize_ - buffer_.size() : 0;
    // At least one byte, so the loop advances even when unspilled text already fills the buffer.
    const std::size_t taken = std::min(text.size(), std::max<std::size_t>(room, 1));
    buffer_.append(text.substr(0, taken));
    text.remove_prefix(taken);
    spill();
  }
}

void PieceOutput::handOn() {
  if (!refused_ && !buffer_.empty() && !receive_(buffer_)) refused_ = true;
  // Emptied after a refusal too, so dropped text does not pile up.
  buffer_.clear();
}

bool PieceOutput::finish() {
  handOn();
  return !refused_;
}

void appendWhole(std::string& out, const std::function<void(PieceOutput&)>& write) {
  std::string buffer;
  PieceOutput whole(buffer, std::numeric_limits<std::size_t>::max(),
                    [&out](std::string_view piece) {
                      out.append(piece);
                      return true;
                    });
  write(whole);
  whole.finish();
}

}  // namespace fernhollow::base
