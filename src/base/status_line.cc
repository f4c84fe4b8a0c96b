#include "base/status_line.h"

#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>

#include "base/process.h"

namespace fernhollow::base {
namespace {

struct StatusLine {
  std::mutex mutex;  // drawing and erasing; held only for writes that do not block
  int fd = -1;
  // Set under the mutex; read without it so that erasing a line that is not shown takes
  // no lock at all.
  std::atomic<bool> shown{false};
  std::atomic<std::uint32_t> holds{0};  // messages being written
  std::string buffer;                   // reused, so a redraw does not allocate once it has grown
  std::mutex messages;                  // one message to standard error at a time
};

// Never destroyed: a thread may still draw while the process ends.
StatusLine& statusLine() {
  static StatusLine* const instance = new StatusLine();
  return *instance;
}

void eraseHolding(StatusLine& line) {
  if (!line.shown.load(std::memory_order_relaxed)) return;
  line.shown.store(false, std::memory_order_release);
  // Should the erase fail, there is nothing better to do than go on with the message.
  (void)writeAll(line.fd, kEraseLine);
}

}  // namespace

void holdStatusLine() {
  StatusLine& line = statusLine();
  line.holds.fetch_add(1);
  eraseStatusLine();
}

void releaseStatusLine() { statusLine().holds.fetch_sub(1); }

int writeToStandardError(std::span<const std::string_view> pieces) {
  StatusLine& line = statusLine();
  std::lock_guard<std::mutex> lock(line.messages);
  holdStatusLine();
  const int err = writeAll(2, pieces);
  releaseStatusLine();
  return err;
}

int writeToStandardErrorInPieces(
    const std::function<void(const std::function<int(std::string_view piece)>& put)>& write) {
  StatusLine& line = statusLine();
  std::lock_guard<std::mutex> lock(line.messages);
  holdStatusLine();
  int err = 0;
  write([&err](std::string_view piece) {
    if (err == 0) err = writeAll(2, piece);
    return err;
  });
  releaseStatusLine();
  return err;
}

int writeToStandardError(std::string_view text) {
  return writeToStandardError(std::span<const std::string_view>(&text, 1));
}

void drawStatusLine(int fd, std::string_view text, const std::atomic<std::uint64_t>* wanted,
                    std::uint64_t number) {
  StatusLine& line = statusLine();
  // A message being written has erased the line; this drawing is left out rather than
  // waited for, and the next one shows the line again.
  std::unique_lock<std::mutex> lock(line.mutex, std::try_to_lock);
  if (!lock.owns_lock() || line.holds.load() != 0) return;
  if (wanted != nullptr && wanted->load() != number) return;
  if (line.fd != fd) eraseHolding(line);
  // One request: the erase of what was there and the new text arrive together.
  line.buffer.assign(kEraseLine).append(text);
  line.fd = fd;
  line.shown.store(true, std::memory_order_release);
  (void)writeAll(fd, line.buffer);
}

void retireStatusLine(int fd) {
  StatusLine& line = statusLine();
  std::lock_guard<std::mutex> lock(line.mutex);
  if (line.fd == fd) {
    eraseHolding(line);
    line.fd = -1;
  }
  ::close(fd);
}

void eraseStatusLine() {
  StatusLine& line = statusLine();
  if (!line.shown.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(line.mutex);
  eraseHolding(line);
}

}  // namespace fernhollow::base
