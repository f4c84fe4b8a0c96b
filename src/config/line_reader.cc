#include "config/line_reader.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

#include "base/eintr.h"

namespace fernhollow::config {

namespace {

// A gathered line's room is kept for the next one up to this size; beyond it, it goes
// back once the line has been handed out, so that one long line early in a source does
// not stay held while the rest of the read runs.
constexpr std::size_t kKeptCapacity = 64 * 1024;

// Waits until fd has bytes to read, or its writer is gone, or it failed (read() then
// tells what it has); false once the deadline passed first.
bool waitForBytes(int fd, const base::Deadline& deadline) {
  while (true) {
    const std::chrono::milliseconds left = deadline.left();
    if (left == std::chrono::milliseconds::zero()) return false;
    pollfd in{fd, POLLIN, 0};
    const int ready = ::poll(&in, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
  }
}

}  // namespace

LineReader::LineReader(int fd, TextBudget& budget, base::Deadline deadline)
    : fd_(fd),
      deadline_(deadline),
      budget_(budget),
      buffer_(std::make_unique_for_overwrite<char[]>(kBufferSize)) {}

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
  return fillFromFile();
}

long LineReader::fillFromFile() {
  while (true) {
    // A file that always has bytes (a slow mount, a device) is not read past the deadline
    // either: one look at the clock per buffer.
    if (deadline_.passed()) {
      outOfTime_ = true;
      return -1;
    }
    const ssize_t n =
        base::retryOnEintr([this] { return ::read(fd_, buffer_.get(), kBufferSize); });
    if (n > 0) end_ = static_cast<std::size_t>(n);
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return static_cast<long>(n);
    // Opened without waiting, a FIFO, pipe or terminal whose writer is idle has nothing
    // yet.
    if (!waitForBytes(fd_, deadline_)) {
      outOfTime_ = true;
      return -1;
    }
  }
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
        const bool outOfTime = source_ != nullptr ? source_->ranOutOfTime() : outOfTime_;
        line.kind = outOfTime ? NextLine::Kind::OutOfTime : NextLine::Kind::Error;
        line.err = source_ != nullptr || outOfTime ? 0 : errno;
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
