// The walk of the folder tree under the root that collects the JPEG list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/matching/matched_jpegs.h"
#include "app/tree/folder_table.h"
#include "app/tree/path_list.h"
#include "app/tree/read_ahead_width.h"
#include "app/tree/width_control.h"
#include "base/descriptor.h"
#include "base/sys_error.h"

namespace fernhollow::app {

struct ScanResult {
  std::optional<base::FsError> error;  // the scan error; the list is not used then
  PathList jpgFiles;                   // in walk order

  // Where each JPEG is, for deleting it without going by its path: its folder in
  // `folders` (kNoFolder for a root that is itself the JPEG), and the root folder,
  // opened once, that every folder of the table is reached from.
  std::vector<std::uint32_t> jpgFolders;
  FolderTable folders;
  base::Descriptor root;

  // The helpers the scan read ahead with, which suit the matching and the deletion too:
  // they work on the same file system. `width` is all of how the scan spread its work.
  std::size_t helpers = 0;
  ReadAheadWidth width;
  // The requests in flight as the walk learned them (fixed where it did not): where the
  // deletion starts from.
  WidthControl learned;

  // With findAndMatchJpgFiles, instead of jpgFiles and jpgFolders: the JPEGs matched
  // against their sidecars as the walk went, what of them the run needs.
  bool matching = false;
  MatchedJpegs matched;
};

// Walks basePath depth-first, folder before contents, each folder's names in ascending
// byte order; hidden entries are skipped (hidden folders still entered); collects every
// non-directory whose extension is .jpg or .jpeg in any letter case. Helper threads read
// folders ahead, as many as the root's file system calls for (read_ahead_width.h):
// every visit, log line and decision happens on the caller's thread in walk order. The root is opened once; every folder below it is
// opened by name in its parent, never through a symbolic link, and only while it is the
// folder its parent's listing examined: one that is no longer is passed over like one
// that cannot be opened.
ScanResult findAllJpgFiles(const std::string& basePath);

// The same with a given number of helpers, folders of more than partEntries entries
// examined in parts (see folder_ahead.h); with 0 helpers the caller's thread does
// everything.
ScanResult findAllJpgFiles(const std::string& basePath, std::size_t helpers,
                           std::size_t partEntries = kWholeFolders);

// The walk of findAllJpgFiles with the matching made as it goes: each JPEG's sidecar is
// examined with the entries of its folder, and result.matched keeps the JPEGs the log
// and the deletion need (every JPEG with everyJpeg), not a path per JPEG: memory grows
// with the JPEGs to delete, not with the collection. jpgFiles stays empty.
ScanResult findAndMatchJpgFiles(const std::string& basePath, bool everyJpeg);
ScanResult findAndMatchJpgFiles(const std::string& basePath, bool everyJpeg, std::size_t helpers,
                                std::size_t partEntries = kWholeFolders);

}  // namespace fernhollow::app
