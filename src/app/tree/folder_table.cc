/*
 * Adds folders to the table, keeping records and prefixes in step so that one index serves both.
 */
#include "app/tree/folder_table.h"

namespace fernhollow::app {

std::uint32_t addFolder(FolderTable& table, std::uint32_t parent, std::string_view name,
                        FolderId id, std::string_view prefix) {
  FolderRecord record;
  record.parent = parent;
  // The parent must already be in the table, since its depth is read here.
  record.depth = parent == kNoFolder ? 0 : table.records[parent].depth + 1;
  record.nameAt = static_cast<std::uint32_t>(table.names.size());
  record.id = id;
  table.names.insert(table.names.end(), name.begin(), name.end());
  table.names.push_back('\0');
  table.records.push_back(record);
  table.prefixes.push_back(prefix);
  return static_cast<std::uint32_t>(table.records.size() - 1);
}

}  // namespace fernhollow::app
