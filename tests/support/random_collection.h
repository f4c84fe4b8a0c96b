// Random photo collections, described before they are made: each seed describes a tree
// full of awkward entries (JPEG extensions in every letter case and near misses, hidden
// files and folders, folders named like JPEGs, symbolic links to files, folders, nowhere
// and outside the tree, sidecars that are files, folders, dangling links, link loops or
// upper-case CR2 files, and names with blanks, line feeds and bytes that are not UTF-8),
// so that a model can work out from the description what a run must do; and the
// described tree made on disk, beside a second tree outside it that links may lead to.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace fernhollow::testing::collection {

enum class Kind { Folder, File, Link };

struct Entry {
  std::string path;  // relative to the tree's root
  Kind kind = Kind::File;
  std::string content;  // a file's bytes
  // A link's target: a path relative to the root (written as a relative or an absolute
  // link), or relative to the outside tree.
  std::string target;
  bool absolute = false;
  bool outside = false;
};

Entry folderEntry(std::string path);
Entry fileEntry(std::string path);
Entry linkEntry(std::string path, std::string target, bool outside = false);

// Whether `path`, relative to the outside tree, is one of its folders.
bool isOutsideFolder(std::string_view path);

std::string_view lastElement(std::string_view path);
std::string folderOf(std::string_view path);
std::string under(const std::string& folder, std::string_view name);

// Names are bytes; failure messages show them with the awkward ones spelled out.
std::string printable(std::string_view text);

class Description {
 public:
  const std::vector<Entry>& entries() const { return entries_; }

  const Entry* find(const std::string& path) const {
    const auto it = index_.find(path);
    return it == index_.end() ? nullptr : &entries_[it->second];
  }

  bool taken(const std::string& path) const { return index_.count(path) != 0; }

  // False when the name is taken already; entries are kept in creation order, so every
  // folder comes before its contents.
  bool add(Entry entry) {
    if (taken(entry.path)) return false;
    index_.emplace(entry.path, entries_.size());
    entries_.push_back(std::move(entry));
    return true;
  }

  std::vector<std::string> childrenOf(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : entries_) {
      if (folderOf(entry.path) == folder) names.emplace_back(lastElement(entry.path));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::vector<Entry> entries_;
  std::map<std::string, size_t> index_;
};

// What a collection may hold beyond the default.
struct CollectionOptions {
  // Upper-case "X.CR2" files beside the JPEGs, which are no sidecars of theirs (the
  // program points them out); where left out, the entry is simply not made.
  bool upperCaseSidecars = true;
};

// The collection of one seed.
Description randomCollection(std::uint64_t seed, const CollectionOptions& options = {});

// Throws, naming the call and the path, with errno's text.
[[noreturn]] void failOn(const std::string& what, const std::string& path);

// Makes the described tree below `root`, its links out of the tree leading into `outside`.
void build(const Description& tree, const std::string& root, const std::string& outside);
// Fills `outside` with the fixed contents of the tree outside.
void buildOutside(const std::string& outside);

}  // namespace fernhollow::testing::collection
