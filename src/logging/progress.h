// The scan's progress on a terminal: one line on standard error,
//
//   Scanning: 1,234 folders, 56,789 entries, 12,345 JPEGs, 12 s
//
// drawn once the scan has taken a second and redrawn four times a second by a thread of
// its own, from counters that the walk bumps. It is shown only when standard error is a
// terminal and the log writes nothing during the scan (any level below debug), and it is
// erased before every log line and when the scan ends, so that no line ever mixes with it,
// even with both streams on one terminal. Nothing at all is written otherwise.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace fernhollow::logging {

struct ScanCounters {
  std::atomic<std::uint64_t> folders{0};
  std::atomic<std::uint64_t> entries{0};
  std::atomic<std::uint64_t> jpegs{0};
};
inline constinit ScanCounters scanCounters{};

// Only the walk's thread bumps the counters, so a relaxed load and store do, with no
// locked instruction in the walk's way; the display only reads them.
inline void bumpScanCounter(std::atomic<std::uint64_t>& counter) {
  counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
inline void countScannedFolder() { bumpScanCounter(scanCounters.folders); }
inline void countScannedEntry() { bumpScanCounter(scanCounters.entries); }
inline void countScannedJpeg() { bumpScanCounter(scanCounters.jpegs); }

// Around the scan: the counters start from zero, and the display is shown if it should
// be and a thread can be had for it; otherwise nothing changes. The stop erases it.
void startScanProgress();
void stopScanProgress();

struct ProgressTiming {
  std::chrono::nanoseconds firstDraw;
  std::chrono::nanoseconds redraw;
};
inline constexpr ProgressTiming kScanProgressTiming{std::chrono::seconds(1),
                                                    std::chrono::milliseconds(250)};

// The display on the terminal fd, whatever the log's level: what startScanProgress starts
// on standard error. False when no thread could be had.
bool startProgressDisplay(int fd, ProgressTiming timing);

struct ProgressCounts {
  std::uint64_t folders = 0;
  std::uint64_t entries = 0;
  std::uint64_t jpegs = 0;
};

// The display's text for a terminal of `columns` columns: cut to one less, so that the
// cursor never reaches the last column, where terminals differ on wrapping.
std::string progressText(const ProgressCounts& counts, std::chrono::seconds elapsed,
                         std::size_t columns);

}  // namespace fernhollow::logging
