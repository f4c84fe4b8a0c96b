#include "logging/progress.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "base/detached_thread.h"
#include "base/monotonic_sleep.h"
#include "base/status_line.h"
#include "logging/level.h"
#include "logging/log.h"
#include "logging/terminal.h"

namespace fernhollow::logging {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kUnknownColumns = 80;
// The display thread only formats a line and writes it.
constexpr std::size_t kDisplayStackBytes = 64 * 1024;

// The display whose thread may draw, 0 when none may; checked under the status line's
// lock as it draws (base/status_line.h). A thread of an earlier display finds another
// number there and ends.
std::atomic<std::uint64_t> currentDisplay{0};
std::atomic<std::uint64_t> lastDisplay{0};

struct Display {
  std::uint64_t number;
  int fd;  // the display's own, non-blocking descriptor for the terminal
  ProgressTiming timing;
  Clock::time_point start;
};

// 1234567 as "1,234,567".
void appendGrouped(std::string& out, std::uint64_t value) {
  const std::string digits = std::to_string(value);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
}

void appendCount(std::string& out, std::uint64_t value, const char* one, const char* many) {
  appendGrouped(out, value);
  out.push_back(' ');
  out.append(value == 1 ? one : many);
}

// "12 s", "3 min 05 s", "2 h 03 min".
void appendElapsed(std::string& out, std::chrono::seconds elapsed) {
  const std::int64_t seconds = elapsed.count() < 0 ? 0 : elapsed.count();
  const auto twoDigits = [&out](std::int64_t value) {
    if (value < 10) out.push_back('0');
    out.append(std::to_string(value));
  };
  if (seconds < 60) {
    out.append(std::to_string(seconds)).append(" s");
  } else if (seconds < 3600) {
    out.append(std::to_string(seconds / 60)).append(" min ");
    twoDigits(seconds % 60);
    out.append(" s");
  } else {
    out.append(std::to_string(seconds / 3600)).append(" h ");
    twoDigits(seconds / 60 % 60);
    out.append(" min");
  }
}

// The terminal's width; kUnknownColumns when it does not say.
std::size_t columnsOf(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kUnknownColumns;
  return size.ws_col;
}

ProgressCounts countsSoFar() {
  return {scanCounters.folders.load(std::memory_order_relaxed),
          scanCounters.entries.load(std::memory_order_relaxed),
          scanCounters.jpegs.load(std::memory_order_relaxed)};
}

// Whether the display is still wanted; it is drawn then.
bool drawOnce(const Display& display) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - display.start);
  const std::string text = progressText(countsSoFar(), elapsed, columnsOf(display.fd));
  if (currentDisplay.load() != display.number) return false;
  // Never in the middle of a line, and never after the stop; left out rather than waited
  // for, on a descriptor that never blocks.
  base::drawStatusLine(display.fd, text, &currentDisplay, display.number);
  return true;
}

void* showDisplay(void* argument) {
  const std::unique_ptr<Display> display(static_cast<Display*>(argument));
  base::sleepFor(display->timing.firstDraw.count());
  while (drawOnce(*display)) base::sleepFor(display->timing.redraw.count());
  // Under the status line's lock, so that no erase writes to it once it is closed.
  base::retireStatusLine(display->fd);
  return nullptr;
}

}  // namespace

std::string progressText(const ProgressCounts& counts, std::chrono::seconds elapsed,
                         std::size_t columns) {
  std::string text = "Scanning: ";
  appendCount(text, counts.folders, "folder", "folders");
  text.append(", ");
  appendCount(text, counts.entries, "entry", "entries");
  text.append(", ");
  appendCount(text, counts.jpegs, "JPEG", "JPEGs");
  text.append(", ");
  appendElapsed(text, elapsed);
  // All of it is ASCII: one byte, one column.
  if (text.size() >= columns) text.resize(columns == 0 ? 0 : columns - 1);
  return text;
}

bool startProgressDisplay(int fd, ProgressTiming timing) {
  // A description of the terminal of its own, so that its writes never block and the
  // flags of the one standard error shares with others stay as they are.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own < 0) return false;
  const std::uint64_t number = lastDisplay.fetch_add(1) + 1;
  currentDisplay.store(number);
  auto display = std::make_unique<Display>(Display{number, own, timing, Clock::now()});
  if (!base::startDetachedThread(showDisplay, display.get(), kDisplayStackBytes)) {
    std::uint64_t expected = number;
    currentDisplay.compare_exchange_strong(expected, 0);
    ::close(own);
    return false;
  }
  (void)display.release();  // the thread's now
  return true;
}

void startScanProgress() {
  scanCounters.folders.store(0, std::memory_order_relaxed);
  scanCounters.entries.store(0, std::memory_order_relaxed);
  scanCounters.jpegs.store(0, std::memory_order_relaxed);
  // At debug the scan's own lines tell how it goes. A non-blocking standard error could
  // refuse the erase and leave the display in front of the next line.
  if (enabled(Level::Debug) || !isTerminal(2) || isNonBlocking(2)) return;
  (void)startProgressDisplay(2, kScanProgressTiming);
}

void stopScanProgress() {
  currentDisplay.store(0);
  // Taken by every drawing too: once it is through, none draws any more.
  base::eraseStatusLine();
}

}  // namespace fernhollow::logging
