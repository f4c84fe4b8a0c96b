#include "base/status_line.h"

#include <mutex>
#include <string>

#include "base/process.h"

namespace fernhollow::base {
namespace {

struct StatusLine {
  std::mutex mutex;
  int fd = -1;
  bool shown = false;
  std::string buffer;  // reused, so a redraw does not allocate once it has grown
};

// Never destroyed: a thread may still draw while the process ends.
StatusLine& statusLine() {
  static StatusLine* const instance = new StatusLine();
  return *instance;
}

void eraseHolding(StatusLine& line) {
  if (!line.shown) return;
  // Should the erase fail, there is nothing better to do than go on with the message.
  (void)writeAll(line.fd, kEraseLine);
  line.shown = false;
}

}  // namespace

int writeToStandardError(std::span<const std::string_view> pieces) {
  StatusLine& line = statusLine();
  std::lock_guard<std::mutex> lock(line.mutex);
  eraseHolding(line);
  return writeAll(2, pieces);
}

int writeToStandardError(std::string_view text) {
  return writeToStandardError(std::span<const std::string_view>(&text, 1));
}

void drawStatusLine(int fd, std::string_view text) {
  StatusLine& line = statusLine();
  std::lock_guard<std::mutex> lock(line.mutex);
  if (line.fd != fd) eraseHolding(line);
  // One request: the erase of what was there and the new text arrive together.
  line.buffer.assign(kEraseLine).append(text);
  line.fd = fd;
  line.shown = true;
  (void)writeAll(fd, line.buffer);
}

void eraseStatusLine() {
  StatusLine& line = statusLine();
  std::lock_guard<std::mutex> lock(line.mutex);
  eraseHolding(line);
}

}  // namespace fernhollow::base
