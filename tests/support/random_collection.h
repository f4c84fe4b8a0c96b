// Random photo collections, described before they are made: each seed describes a tree
// full of awkward entries (JPEG extensions in every letter case and near misses, hidden
// files and folders, folders named like JPEGs, symbolic links to files, folders, nowhere
// and outside the tree, sidecars that are files, folders, dangling links, link loops or
// upper-case CR2 files, and names with blanks, line feeds and bytes that are not UTF-8),
// so that a model can work out from the description what a run must do; and the
// described tree made on disk, beside a second tree outside it that links may lead to.
// Or, on request (Options), a camera's imports in dated folders, and folders whose modes
// refuse an account that is not root.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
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
  // A relative link written the short way from its own folder ("x.cr2", "..") rather
  // than by way of the root: through a mount that caches nothing, each name in it costs
  // a round trip, and a loop of links is followed dozens of times.
  bool shortWay = false;
  // A folder's mode, set once the whole tree is made (applyModes); none leaves it as made.
  std::optional<mode_t> mode;
  // A shot's JPEG: a file whose sidecar has, or would have, its name up to the last dot
  // and ".cr2"; what fault rules aim at.
  bool shot = false;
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

struct Options {
  enum class Layout {
    // Folders and names made of awkward bytes, every kind of entry above in every spelling.
    Awkward,
    // A camera's imports: year folders of month folders of IMG_nnnn shots in the camera's
    // spellings, some without their sidecar, with what photo tools leave beside them
    // (.xmp files, ._ files, .thumbs folders, .DS_Store), and now and then a link named
    // like a JPEG to a shot, to a folder or to nothing, a folder named like a JPEG, a
    // sidecar that is a folder or a loop of links (at the top where no month has one, so
    // that every tree has one). Every link is relative, so that the tree seen through a
    // mount of it is the same tree.
    Dated,
  };
  Layout layout = Layout::Awkward;
  // Folders whose modes refuse an account that is not root, at the top of the tree:
  // "vault", neither listed nor searched, holding the sidecars of hid_N.jpg files (in the
  // first folder filled, and now and then in others); in half the trees "locked",
  // searched but not listed; in every fourth seed (seed % 4 == 2) "2018a" or "zz",
  // listed but not searched, whose first entry cannot be examined, so that the scan ends
  // there; and "readonly", not written, with an orphan that cannot be deleted, in every
  // tree whose scan is not ended so and in some of those too.
  bool permissionTrouble = false;
};

// The collection of one seed.
Description randomCollection(std::uint64_t seed, const Options& options = {});

// Throws, naming the call and the path, with errno's text.
[[noreturn]] void failOn(const std::string& what, const std::string& path);

// Makes the described tree below `root`, its links out of the tree leading into `outside`
// (which a tree without such links does without). The modes are left to applyModes.
void build(const Description& tree, const std::string& root, const std::string& outside = {});
// Sets the modes the description gives, the deepest folders first, so that none is set
// below a folder that may no longer be searched.
void applyModes(const Description& tree, const std::string& root);
// Gives each of those folders mode 0755 again, parents first, so that any account can
// look into the tree and remove it.
void giveModesBack(const Description& tree, const std::string& root);
// Fills `outside` with the fixed contents of the tree outside.
void buildOutside(const std::string& outside);

}  // namespace fernhollow::testing::collection
