#include "logging/journal_fields.h"

namespace fernhollow::logging {
namespace {

// One row per line the program logs: a line added elsewhere gets its fields by a row
// here, with its format text exactly as it is logged. A line without a row still goes to
// the journal, with its message and priority only.
constexpr EventRow kRows[] = {
    {"Starting Fernhollow...", "started", kNoFile},
    // The walk, at debug level.
    {"Skipping hidden file or directory %s", "hidden-skipped", 0},
    {"Found file %s", "found", 0},
    // The matching: the file of a sidecar's line is the sidecar.
    {"file %s exists", "sidecar-exists", 0},
    {"file %s does not exist", "sidecar-missing", 0},
    {"file %s stat error: %v", "sidecar-stat-failed", 0},
    {"Found exising sidecar, keeping jpeg %s", "paired", 0},
    {"Found jpeg with missing raw file, schedule for delete %s", "scheduled", 0},
    {"There was an error on checking %s: %v", "check-failed", 0},
    // The first argument is the raw file in the other case, the second the JPEG.
    {"Found %s beside %s, but only a lower-case .cr2 counts as its raw file", "raw-name-case", 1},
    {"Found %s beside %s, a raw file of another format; only a lower-case .cr2 counts as its raw file",
     "raw-other-format", 1},
    {"Found %s beside %s, which looks like an export or copy of that raw file", "raw-export", 1},
    // The file of a folder's hint is the folder.
    {"Found no raw file in %s or below it, where %d JPEGs are scheduled for delete", "no-raw-below",
     0},
    // The run. The walk's failure comes as two lines; the second's format is this generic
    // one, which nothing else logs.
    {"Could not clean up %s", "scan-failed", kNoFile},
    {"%s %s: %s", "scan-error", 1},
    {"No images root folder set, exiting.", "no-root", kNoFile},
    {"Found %d of %d images to delete in %s", "counts", kNoFile},
    {"%d of the %d JPEGs scheduled for delete may be photos you kept: see the warnings above",
     "hints-summary", kNoFile},
    {"Did not find any sidecar files in %s. Are you sure this is the right path to look for jpgs without raw sidecars? Cancelling executing!",
     "no-sidecars", kNoFile},
    {"Total files of jpegs and missing sidecars are the same, cancelling!", "cancelled", kNoFile},
    {"Skipping delete of images as flag dryRun is set to true!", "dry-run", kNoFile},
    {"Skipping delete of images as flag imagesRootPath changed to %s since %s was scanned!",
     "root-changed", kNoFile},
    // The deletion.
    {"Starting to delete %d files...", "delete-started", kNoFile},
    {"Deleting %s", "deleting", 0},
    {"Could not delete %s because of %v", "delete-failed", 0},
    {"Keeping %s as its raw file %s appeared since the scan", "kept", 0},
};

}  // namespace

std::span<const EventRow> eventRows() { return kRows; }

LineSubject subjectOf(std::string_view format, std::span<const Arg> args) {
  for (const EventRow& row : kRows) {
    if (row.format != format) continue;
    LineSubject subject{row.event, {}, false};
    if (row.fileArgument != kNoFile && static_cast<std::size_t>(row.fileArgument) < args.size()) {
      const Arg& file = args[static_cast<std::size_t>(row.fileArgument)];
      if (file.kind == Arg::Kind::Text) {
        subject.file = file.text;
        subject.hasFile = true;
      }
    }
    return subject;
  }
  return {};
}

int journalPriority(Level level) {
  switch (level) {
    case Level::Panic:
    case Level::Fatal:
      return 2;
    case Level::Error:
      return 3;
    case Level::Warn:
      return 4;
    case Level::Info:
      return 6;
    case Level::Debug:
    case Level::Trace:
      return 7;
  }
  // Outside the scale (never produced): shown, not hidden at debug.
  return 6;
}

}  // namespace fernhollow::logging
