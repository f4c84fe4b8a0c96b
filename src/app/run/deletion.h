// Deleting the JPEGs that lack their sidecar, each reached again from the root's
// descriptor by the folders the scan recorded, and logging what came of each.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "app/run/removal_ahead.h"

namespace fernhollow::app {

// Why a JPEG is not deleted when a folder on its way is no longer the one the scan saw:
// the reason in its error text, "remove <path>: <reason>".
inline constexpr std::string_view kFolderReplaced = "directory replaced since the scan";

// Deletes the JPEGs of the list, logging "Deleting %s" for each in order before it is
// deleted, and what came of it when that was not its deletion: right after its line when
// that is known before any removal (its folder no longer the one scanned, or one the
// process may not write in), otherwise within the window of lines that the loop runs
// ahead of the removals on helpers (removal_ahead.h). Each part's folder is reached from
// the root through the folders the scan recorded, every one checked to be still the
// folder the scan saw, and one that is not is not entered; the sidecar is examined once
// more just before each deletion, and a JPEG whose sidecar now exists, or cannot be
// examined, is kept. SIGINT or SIGTERM during the loop ends the process by that signal
// once the deletions already named are made (stop_signals.h).
void deleteFiles(const DeletionList& list, const RemovalWidth& width);

}  // namespace fernhollow::app
