// The folders of the JPEG list, for reaching each JPEG again when it is deleted: one
// record per folder that holds a JPEG or lies above one, made as the walk collects the
// first JPEG below it, each with its parent, its name and what the walk saw it as.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "app/tree/folder_open.h"
#include "app/tree/path_list.h"

namespace fernhollow::app {

inline constexpr std::uint32_t kNoFolder = UINT32_MAX;

struct FolderRecord {
  std::uint32_t parent = kNoFolder;  // kNoFolder for the root
  std::uint32_t depth = 0;           // the root's is 0
  std::uint32_t nameAt = 0;          // into FolderTable::names
  FolderId id;
};

struct FolderTable {
  std::vector<FolderRecord> records;
  std::vector<char> names;  // every name followed by a NUL
  // What the path of each entry in the folder begins with, as the walk formed it: the
  // entry's path is this followed by its name.
  PathList prefixes;

  const char* name(std::uint32_t folder) const { return names.data() + records[folder].nameAt; }
  std::string_view prefix(std::uint32_t folder) const { return prefixes[folder]; }
};

// Adds a folder below `parent` (kNoFolder: the root) and returns its index.
std::uint32_t addFolder(FolderTable& table, std::uint32_t parent, std::string_view name,
                        FolderId id, std::string_view prefix = {});

}  // namespace fernhollow::app
