#include "app/run/run.h"

#include <memory>
#include <string>
#include <utility>

#include "app/matching/matched_jpegs.h"
#include "app/matching/sidecar.h"
#include "app/run/deletion.h"
#include "app/walk/scan.h"
#include "base/process.h"
#include "base/sys_error.h"
#include "logging/log.h"
#include "logging/progress.h"
#include "options/option_set.h"

namespace fernhollow::app {
namespace {

using logging::Level;

}  // namespace

Options registerOptions(options::OptionSet& set) {
  Options registered;
  registered.imagesRootPath = set.registerText(
      "imagesRootPath", "", "This is the images root path that should be cleaned.");
  registered.dryRun = set.registerBool(
      "dryRun", true,
      "If set to true, all actions are run except the real filesystem modifications");
  return registered;
}

void Run(const options::OptionSet& set, const Options& options) {
  // Each option is read once: a configuration re-read in the background must not
  // change the root or the dry run half-way through. Shared, not copied: a root as long
  // as any value is held once.
  const std::shared_ptr<const std::string> root = options.imagesRootPath.shared();
  const std::string& imagesRootFolder = *root;
  if (imagesRootFolder.empty()) logErrorAndExit("No images root folder set, exiting.", 1);

  // The matching is made as the walk goes; at debug level every JPEG has lines of its
  // own after the walk's, otherwise only those without their sidecar or whose check
  // failed do, and the others are only counted. The progress display covers the walk
  // and with it the sidecars' examinations; the matching's lines come after it.
  logging::startScanProgress();
  const ScanResult scan = findAndMatchJpgFiles(imagesRootFolder, logging::enabled(Level::Debug));
  logging::stopScanProgress();
  if (scan.error) {
    logging::logf(Level::Error, "Could not clean up %s", imagesRootFolder);
    // The error's text, logged from its parts: its path can be the root, as long as any
    // value, which is then not copied once more into one text.
    const base::FsError& error = *scan.error;
    logging::logf(Level::Error, "%s %s: %s", error.op, error.path, base::errnoText(error.err));
    base::exitProcess(2);
  }

  DeletionList filesWithMissingSidecar{&scan.folders, scan.root.get(), &scan.matched,
                                       logMatching(scan.matched, scan.folders)};
  logFolderHints(scan.matched, scan.folders);
  const std::size_t jpgCount = scan.matched.jpegCount;
  logging::logf(Level::Info, "Found %d of %d images to delete in %s",
                filesWithMissingSidecar.size(), jpgCount, imagesRootFolder);
  // The hints change nothing of what is deleted; this line sums them up before the run
  // goes on, whichever way it ends, so that a dry run cannot be read without it.
  if (const std::size_t hinted = hintedJpegs(scan.matched); hinted > 0) {
    logging::logf(
        Level::Warn,
        "%d of the %d JPEGs scheduled for delete may be photos you kept: see the warnings above",
        hinted, filesWithMissingSidecar.size());
  }

  // Not one sidecar anywhere almost always means a wrong root (a JPEG-only folder), and
  // going on would delete every picture in it.
  if (jpgCount == filesWithMissingSidecar.size()) {
    logging::logf(
        Level::Warn,
        "Did not find any sidecar files in %s. Are you sure this is the right path to look for jpgs without raw sidecars? Cancelling executing!",
        imagesRootFolder);
    logErrorAndExit("Total files of jpegs and missing sidecars are the same, cancelling!", 3);
  }

  // The dry run and the root are read together, from one version of the configuration:
  // a re-read during the scan may switch the dry run off while also naming another root,
  // and that version's dryRun says nothing about the tree that was scanned.
  const auto [dryRunNow, rootNow] = set.readTogether([&options] {
    return std::pair{options.dryRun.get(), options.imagesRootPath.shared()};
  });
  if (dryRunNow) {
    logging::logf(Level::Warn, "Skipping delete of images as flag dryRun is set to true!");
    return;
  }
  if (*rootNow != imagesRootFolder) {
    logging::logf(
        Level::Warn,
        "Skipping delete of images as flag imagesRootPath changed to %s since %s was scanned!",
        *rootNow, imagesRootFolder);
    return;
  }
  logging::logf(Level::Info, "Starting to delete %d files...", filesWithMissingSidecar.size());
  deleteFiles(filesWithMissingSidecar, removalWidthFor(scan));
}

void logErrorAndExit(std::string_view err, int exitCode) {
  logging::logValue(Level::Error, err);
  base::exitProcess(exitCode);
}

}  // namespace fernhollow::app
