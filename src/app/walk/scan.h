// The walk of the folder tree under the root that collects the JPEG list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/tree/folder_table.h"
#include "app/tree/path_list.h"
#include "app/tree/read_ahead_width.h"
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

  // For the JPEGs beside a RAW file whose ".cr2" is in another letter case: the JPEG's
  // index in jpgFiles and that file's name, in list order.
  std::vector<std::pair<std::size_t, std::string>> rawsInOtherCase;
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

}  // namespace fernhollow::app
