/*
 * Joins the removal loop to the log and the stop signals. It gives the loop two callbacks, one
 * writing the line that names a JPEG and one writing what came of it, then reports the width the
 * loop ended with. Signals are caught before the loop starts and released after it.
 */
#include "app/run/deletion.h"

#include <string>

#include "app/matching/sidecar.h"
#include "app/run/removal_ahead.h"
#include "app/run/stop_signals.h"
#include "app/tree/read_ahead_width.h"
#include "app/tree/width_control.h"
#include "base/process.h"
#include "base/sys_error.h"
#include "logging/log.h"

namespace fernhollow::app {
namespace {

using logging::Level;

void reportFailure(std::string_view path, const std::string& text) {
  logging::logf(Level::Error, "Could not delete %s because of %v", path, text);
}

// The lines that follow "Deleting %s" for what came of the JPEG at `path`.
void logOutcome(std::string_view path, const Removal& removal) {
  switch (removal.kind) {
    case RemovalKind::Deleted:
      return;
    case RemovalKind::FolderReplaced:
      // The level is checked first because the error text is built before logf could drop it.
      if (logging::enabled(Level::Error)) {
        reportFailure(path, "remove " + std::string(path) + ": " + std::string(kFolderReplaced));
      }
      return;
    case RemovalKind::Failed:
    // Deferred arrives here only after a stop, when outcomes are logged without the loop's own
    // retry; otherwise the retry has replaced it.
    case RemovalKind::Deferred:
      if (logging::enabled(Level::Error)) {
        reportFailure(path, base::FsError{"remove", std::string(path), removal.err}.text());
      }
      return;
    case RemovalKind::RawAppeared:
      logging::logf(Level::Warn, "Keeping %s as its raw file %s appeared since the scan", path,
                    sidecarPath(path));
      return;
    case RemovalKind::RawUnexaminable:
      if (logging::enabled(Level::Error)) {
        logging::logf(Level::Error, "There was an error on checking %s: %v", path,
                      base::FsError{"stat", sidecarPath(path), removal.err}.text());
      }
      return;
  }
}

}  // namespace

void deleteFiles(const DeletionList& list, const RemovalWidth& width) {
  StopTarget& stop = catchStopSignals();
  // Both callbacks run on the loop's thread, one at a time, so they can share this buffer.
  std::string path;
  const DeletionLines lines{[&](std::size_t i) {
                              list.pathOf(i, path);
                              logging::logf(Level::Info, "Deleting %s", path);
                            },
                            [&](std::size_t i, const Removal& removal) {
                              list.pathOf(i, path);
                              logOutcome(path, removal);
                            }};
  const WidthControl ended = runDeletions(list, width, stop, lines);
  releaseStopSignals();
  reportWidth("deletion", ended, "from", allowed(width.learned));
  // A signal the loop did not act on still ends the process, after the width is reported.
  if (const int signal = caughtStopSignal(); signal != 0) base::endBySignal(signal);
}

}  // namespace fernhollow::app
