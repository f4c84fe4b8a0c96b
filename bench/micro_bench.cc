// Micro-benchmarks of the pieces every entry or every log line goes through. The tree
// benchmarks at the end need a tree: FERNHOLLOW_BENCH_TREE=/tmp/tree (bench/mktree.py).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/matching/sidecar.h"
#include "app/tree/path_list.h"
#include "app/walk/folder_read.h"
#include "app/walk/scan.h"
#include "base/path.h"
#include "base/piece_output.h"
#include "base/quote.h"
#include "logging/line.h"
#include "logging/log.h"

namespace fernhollow {
namespace {

// A ready string shared by several benchmarks, so none of them builds it inside a timed loop.
const std::string kJpeg = "/srv/photos/2019/07/14/IMG_4711.jpg";

// As the log builds a line: through a piece output that takes each piece at once.
void plainLine(benchmark::State& state, std::string_view message) {
  const std::string_view pieces[] = {message};
  logging::Record record;
  ::clock_gettime(CLOCK_REALTIME, &record.wallTime);
  ::clock_gettime(CLOCK_MONOTONIC, &record.monotonicTime);
  record.level = logging::Level::Info;
  record.message = pieces;
  // One record and one cache serve the whole run: the clocks are read once, before the loop, so
  // each iteration writes the same instant.
  logging::TimestampCache cache;
  std::string line;
  std::size_t lineSize = 0;
  for (auto _ : state) {
    base::PieceOutput out(line, 64 * 1024, [&lineSize](std::string_view piece) {
      benchmark::DoNotOptimize(piece.data());
      // Keeps the size of the latest piece, not a sum, so it is the line's length when the line
      // arrives as one piece.
      lineSize = piece.size();
      return true;
    });
    logging::writePlainLine(out, record, cache);
    out.finish();
  }
  // Each iteration writes the same line, so one size stands for all: 1000 iterations of a 120-byte
  // line report 120000 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * lineSize));
}

void BM_AppendPlainLine_Scheduled(benchmark::State& state) {
  // The concatenated temporary lives until plainLine returns, so the view of it holds for the
  // whole run.
  plainLine(state, "Found jpeg with missing raw file, schedule for delete " + kJpeg);
}
BENCHMARK(BM_AppendPlainLine_Scheduled);

void BM_AppendPlainLine_NeedsEscapes(benchmark::State& state) {
  // Mixes quotes, a two-byte character, a tab, a control byte and FF, which is never valid in
  // UTF-8. A hex escape swallows every hex digit that follows, so the character behind one must
  // not be a hex digit.
  plainLine(state, "Found file /srv/photos/\"quoted\"/\xc3\xa9t\xc3\xa9\t/\x01\xff.jpg");
}
BENCHMARK(BM_AppendPlainLine_NeedsEscapes);

void quote(benchmark::State& state, std::string_view text) {
  // Kept across iterations: clear() leaves the capacity, so after the first rounds the time goes
  // to quoting rather than allocation.
  std::string out;
  for (auto _ : state) {
    out.clear();
    base::appendQuoted(out, text);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts input bytes, not quoted ones, so the rate does not grow with the number of escapes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_AppendQuoted_PlainPath(benchmark::State& state) { quote(state, kJpeg); }
BENCHMARK(BM_AppendQuoted_PlainPath);

void BM_AppendQuoted_Utf8Path(benchmark::State& state) {
  quote(state, "/srv/fotos/2019/Sommerfest am See/Gruppenbild \xc3\xa4\xc3\xb6\xc3\xbc.jpg");
}
BENCHMARK(BM_AppendQuoted_Utf8Path);

void BM_AppendQuoted_InvalidBytes(benchmark::State& state) {
  quote(state, "/srv/photos/\xff\xfe\x80/\x01\x02\x1b[31m/IMG.jpg");
}
BENCHMARK(BM_AppendQuoted_InvalidBytes);

void BM_JoinPath_Clean(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(base::joinPath("/srv/photos/2019/07/14", "IMG_4711.cr2"));
}
BENCHMARK(BM_JoinPath_Clean);

void BM_JoinPath_NeedsCleaning(benchmark::State& state) {
  for (auto _ : state) {
    // A leading dot, a doubled slash, a step up and a trailing slash all need work; the result is
    // srv/photos/2019/07/14/IMG_4711.cr2, still relative.
    benchmark::DoNotOptimize(base::joinPath("./srv//photos/2019/../2019/07/14/", "IMG_4711.cr2"));
  }
}
BENCHMARK(BM_JoinPath_NeedsCleaning);

void BM_JoinChild_CleanFolder(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(base::joinChild("/srv/photos/2019/07/14", "IMG_4711.cr2"));
}
BENCHMARK(BM_JoinChild_CleanFolder);

void BM_JoinChild_DotRoot(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(base::joinChild(".", "IMG_4711.cr2"));
}
BENCHMARK(BM_JoinChild_DotRoot);

void BM_SidecarPath(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(app::sidecarPath(kJpeg));
}
BENCHMARK(BM_SidecarPath);

void BM_PathListAppend(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh list each time, so growth from empty and destruction are timed too. The 1000 below
    // and the one in SetItemsProcessed must agree for the rate to be per path.
    app::PathList list;
    for (int i = 0; i < 1000; ++i) list.push_back("/srv/photos/2019/07/14/", "IMG_4711.jpg");
    benchmark::DoNotOptimize(list.size());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PathListAppend);

// The gate in front of a debug line at info level: no text, no lock.
void BM_LogfSuppressed(benchmark::State& state) {
  // Set here rather than taken as found, since another benchmark, BM_ScanAndMatch, sets a
  // different level.
  logging::setLevel(logging::Level::Info);
  for (auto _ : state) logging::logf(logging::Level::Debug, "Found file %s", kJpeg);
}
BENCHMARK(BM_LogfSuppressed);

// Null when the variable is unset; callers test for that before making a std::string of it, which
// must not be built from null.
const char* benchTree() { return std::getenv("FERNHOLLOW_BENCH_TREE"); }

// Reading the tree's largest kind of folder, one day of shots, again and again.
void BM_ReadDayFolder(benchmark::State& state) {
  const char* tree = benchTree();
  if (tree == nullptr) {
    state.SkipWithError("set FERNHOLLOW_BENCH_TREE to a tree made by bench/mktree.py");
    return;
  }
  // Goes where readOpenFolder takes its stop flag, so a constant false means no read is told to
  // stop.
  static const std::atomic<bool> keepGoing{false};
  app::ReadScratch scratch;
  app::FolderListing listing;
  // The first day of the first month.
  const std::string month = std::string(tree) + "/2000/01";
  const int monthFd = app::openFolder(month.c_str());
  if (monthFd >= 0) {
    app::readOpenFolder(monthFd, app::FolderSource{month + "/"}, scratch, listing, keepGoing);
    app::closeFolder(monthFd);
  }
  if (monthFd < 0 || listing.entries.empty()) {
    state.SkipWithError("the tree has no day folder in 2000/01");
    return;
  }
  // The name is copied out of the listing, because the loop reads into that same listing again.
  const std::string day = month + "/" + std::string(listing.name(listing.entries.front()));
  const std::string prefix = day + "/";
  for (auto _ : state) {
    const int fd = app::openFolder(day.c_str());
    app::readOpenFolder(fd, app::FolderSource{prefix}, scratch, listing, keepGoing);
    app::closeFolder(fd);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * listing.entries.size()));
}
BENCHMARK(BM_ReadDayFolder);

// The scan and the matching of the whole tree with 0, 1 and 4 helpers and one per CPU.
void BM_ScanAndMatch(benchmark::State& state) {
  const char* tree = benchTree();
  if (tree == nullptr) {
    state.SkipWithError("set FERNHOLLOW_BENCH_TREE to a tree made by bench/mktree.py");
    return;
  }
  logging::setLevel(logging::Level::Warn);
  const auto helpers = static_cast<std::size_t>(state.range(0));
  std::size_t jpegs = 0;
  for (auto _ : state) {
    const app::ScanResult scan = app::findAndMatchJpgFiles(tree, false, helpers);
    benchmark::DoNotOptimize(scan.matched.missingCount);
    jpegs = scan.matched.jpegCount;
  }
  state.counters["jpegs"] = static_cast<double>(jpegs);
}
BENCHMARK(BM_ScanAndMatch)
    ->Arg(0)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace fernhollow

BENCHMARK_MAIN();
