#include "config/line_reader.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/eintr.h"

namespace fernhollow::config {

namespace {

// A gathered line's room is kept for the next one up to this size; beyond it, it goes
// back once the line has been handed out, so that one long line early in a source does
// not stay held while the rest of the read runs.
constexpr std::size_t kKeptCapacity = 64 * 1024;

}  // namespace

LineReader::LineReader(int fd, TextBudget& budget)
    : fd_(fd), budget_(budget), buffer_(std::make_unique_for_overwrite<char[]>(kBufferSize)) {}

LineReader::LineReader(base::ByteSource& source, TextBudget& budget)
    : source_(&source),
      budget_(budget),
      buffer_(std::make_unique_for_overwrite<char[]>(kBufferSize)) {}

LineReader::LineReader(std::string_view body, TextBudget& budget)
    : body_(body), budget_(budget), buffer_(std::make_unique_for_overwrite<char[]>(kBufferSize)) {}

long LineReader::fill() {
  start_ = 0;
  end_ = 0;
  if (source_ != nullptr) {
    const long n = source_->read(buffer_.get(), kBufferSize);
    if (n > 0) end_ = static_cast<std::size_t>(n);
    return n;
  }
  if (fd_ < 0) {
    // A body held in memory takes the same path as a file, one buffer at a time.
    const std::size_t n = std::min(body_.size(), kBufferSize);
    std::memcpy(buffer_.get(), body_.data(), n);
    body_.remove_prefix(n);
    end_ = n;
    return static_cast<long>(n);
  }
  const ssize_t n = base::retryOnEintr([this] { return ::read(fd_, buffer_.get(), kBufferSize); });
  if (n > 0) end_ = static_cast<std::size_t>(n);
  return static_cast<long>(n);
}

void LineReader::gather(const char* from, std::size_t size) {
  const std::size_t needed = line_.size() + size;
  if (needed > line_.capacity()) {
    // Doubling, but never past what the budget still allows this line to reach: the
    // room reserved is never more than the read may hold.
    const std::size_t most = needed + std::min(budget_.left, line_.max_size() - needed);
    line_.reserve(std::min(std::max(needed, 2 * line_.capacity()), most));
  }
  line_.insert(line_.end(), from, from + size);
}

NextLine LineReader::next() {
  NextLine line;
  if (atEnd_) return line;
  line_.clear();
  if (line_.capacity() > kKeptCapacity) std::vector<char>().swap(line_);
  bool gathered = false;  // whether any byte of this line has been seen
  while (true) {
    if (start_ == end_) {
      const long n = fill();
      if (n < 0) {
        line.kind = NextLine::Kind::Error;
        line.err = source_ != nullptr ? 0 : errno;
        atEnd_ = true;
        return line;
      }
      if (n == 0) {
        atEnd_ = true;
        if (gathered) {
          line.kind = NextLine::Kind::Line;
          line.text = std::string_view(line_.data(), line_.size());
        }
        return line;
      }
    }
    const char* from = buffer_.get() + start_;
    const void* feed = std::memchr(from, '\n', end_ - start_);
    const std::size_t length = feed != nullptr
                                   ? static_cast<std::size_t>(static_cast<const char*>(feed) - from)
                                   : end_ - start_;
    const std::size_t taken = feed != nullptr ? length + 1 : length;
    // Checked before the line grows: these bytes are the source's text whether or not
    // its line ends among them.
    if (taken > budget_.left) {
      line.kind = NextLine::Kind::TooLarge;
      atEnd_ = true;
      return line;
    }
    budget_.left -= taken;
    start_ += taken;
    if (feed != nullptr && !gathered) {
      // The whole line is in the buffer: handed out from there, without a copy.
      line.kind = NextLine::Kind::Line;
      line.text = std::string_view(from, length);
      return line;
    }
    gather(from, length);
    gathered = true;
    if (feed != nullptr) {
      line.kind = NextLine::Kind::Line;
      line.text = std::string_view(line_.data(), line_.size());
      return line;
    }
  }
}

}  // namespace fernhollow::config
