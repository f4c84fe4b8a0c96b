/*
 * Walks several pieces as one run of bytes without joining them. skip() moves the position and the
 * count of bytes left together, and settle() then passes used-up and empty pieces so that run()
 * starts with a byte. The count alone decides the end, as dropLast() changes nothing else.
 */
#include "base/piece_reader.h"

#include <algorithm>

namespace fernhollow::base {

PieceReader::PieceReader(std::span<const std::string_view> pieces) : pieces_(pieces) {
  for (const std::string_view piece : pieces) left_ += piece.size();
  settle();
}

void PieceReader::settle() {
  while (piece_ < pieces_.size() && offset_ == pieces_[piece_].size()) {
    ++piece_;
    offset_ = 0;
  }
}

std::string_view PieceReader::run() const {
  if (atEnd()) return {};
  const std::string_view rest = pieces_[piece_].substr(offset_);
  // Cut to left_, because dropLast() may end the text inside this piece.
  return rest.substr(0, std::min(rest.size(), left_));
}

void PieceReader::skip(std::size_t n) {
  left_ -= n;
  while (n > 0) {
    const std::size_t here = std::min(n, pieces_[piece_].size() - offset_);
    offset_ += here;
    n -= here;
    settle();
  }
  settle();
}

std::string_view PieceReader::peek(char (&buffer)[4]) const {
  const std::string_view here = run();
  // Four bytes here, or all that is left, need no copy: the view then points into the piece, not
  // into buffer.
  if (here.size() >= sizeof buffer || here.size() == left_) {
    return here.substr(0, std::min(here.size(), sizeof buffer));
  }
  std::size_t gathered = 0;
  // A copy goes ahead, so this reader keeps its position.
  PieceReader ahead = *this;
  while (gathered < sizeof buffer && !ahead.atEnd()) {
    const std::string_view part = ahead.run();
    const std::size_t taken = std::min(part.size(), sizeof buffer - gathered);
    std::copy_n(part.data(), taken, buffer + gathered);
    gathered += taken;
    ahead.skip(taken);
  }
  return {buffer, gathered};
}

bool endsWith(std::span<const std::string_view> pieces, char c) {
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    if (!it->empty()) return it->back() == c;
  }
  return false;
}

}  // namespace fernhollow::base
