#include "config/line_reader.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/eintr.h"

namespace fernhollow::config {

LineReader::LineReader(int fd) : fd_(fd) {}

LineReader::LineReader(base::ByteSource& source) : source_(&source) {}

LineReader::LineReader(std::string_view body) : body_(body) {}

long LineReader::fill() {
  start_ = 0;
  end_ = 0;
  if (source_ != nullptr) {
    const long n = source_->read(buffer_, kBufferSize);
    if (n > 0) end_ = static_cast<std::size_t>(n);
    return n;
  }
  if (fd_ < 0) {
    // A body held in memory takes the same path as a file, one buffer at a time.
    const std::size_t n = std::min(body_.size(), kBufferSize);
    std::memcpy(buffer_, body_.data(), n);
    body_.remove_prefix(n);
    end_ = n;
    return static_cast<long>(n);
  }
  const ssize_t n = base::retryOnEintr([this] { return ::read(fd_, buffer_, kBufferSize); });
  if (n > 0) end_ = static_cast<std::size_t>(n);
  return static_cast<long>(n);
}

NextLine LineReader::next() {
  NextLine line;
  if (atEnd_) return line;
  bool gathered = false;  // whether any byte of this line has been seen
  while (true) {
    if (start_ == end_) {
      const long n = fill();
      if (n < 0) {
        line.kind = NextLine::Kind::Error;
        line.err = source_ != nullptr ? 0 : errno;
        line.text.clear();
        atEnd_ = true;
        return line;
      }
      if (n == 0) {
        atEnd_ = true;
        if (gathered) line.kind = NextLine::Kind::Line;
        return line;
      }
    }
    const char* from = buffer_ + start_;
    const void* feed = std::memchr(from, '\n', end_ - start_);
    if (feed != nullptr) {
      const auto length = static_cast<std::size_t>(static_cast<const char*>(feed) - from);
      line.text.append(from, length);
      start_ += length + 1;
      line.kind = NextLine::Kind::Line;
      return line;
    }
    line.text.append(from, end_ - start_);
    start_ = end_;
    gathered = true;
  }
}

}  // namespace fernhollow::config
