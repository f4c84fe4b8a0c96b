#include "support/random_collection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

namespace fernhollow::testing::collection {

Entry folderEntry(std::string path) {
  Entry entry;
  entry.path = std::move(path);
  entry.kind = Kind::Folder;
  return entry;
}

Entry fileEntry(std::string path) {
  Entry entry;
  entry.content = "bytes of " + path;
  entry.path = std::move(path);
  return entry;
}

Entry linkEntry(std::string path, std::string target, bool outside) {
  Entry entry;
  entry.path = std::move(path);
  entry.kind = Kind::Link;
  entry.target = std::move(target);
  entry.outside = outside;
  return entry;
}

namespace {

// Fixed content of a second tree that links may point into: none of it may ever change,
// and a walk that followed a link into "album" would find an orphan there to delete.
struct OutsideEntry {
  std::string path;
  bool folder;
};
const OutsideEntry kOutside[] = {{"photo.jpg", false},
                                 {"album", true},
                                 {"album/x.jpg", false},
                                 {"album/y.jpg", false},
                                 {"album/y.cr2", false}};

}  // namespace

bool isOutsideFolder(std::string_view path) {
  for (const auto& entry : kOutside) {
    if (entry.path == path) return entry.folder;
  }
  return false;
}

std::string_view lastElement(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string folderOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string under(const std::string& folder, std::string_view name) {
  return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

// Names are bytes; failure messages show them with the awkward ones spelled out.
std::string printable(std::string_view text) {
  std::string out;
  for (const unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out;
}

namespace {

std::string numbered(const char* format, size_t n) {
  char text[64];
  std::snprintf(text, sizeof text, format, n);
  return text;
}

class Generator {
 public:
  Generator(std::uint64_t seed, const Options& options)
      : random_(seed), options_(options), seed_(seed) {
    // A few seeds make trees in which the guard must hold.
    noSidecars_ = seed % 10 == 3;
    noJpegs_ = seed % 20 == 7;
  }

  Description generate() {
    tree_ = Description();
    if (options_.layout == Options::Layout::Dated) {
      datedTree();
    } else {
      awkwardTree();
    }
    if (options_.permissionTrouble) refusingFolders();
    return std::move(tree_);
  }

 private:
  size_t below(size_t n) { return static_cast<size_t>(random_() % n); }
  bool percent(size_t p) { return below(100) < p; }
  template <typename T, size_t N>
  const T& pick(const T (&choices)[N]) {
    return choices[below(N)];
  }

  void awkwardTree() {
    folders_ = {""};
    const size_t folderCount = 4 + below(11);
    for (size_t i = 0; i < folderCount; ++i) {
      const std::string parent = folders_[below(folders_.size())];
      if (std::count(parent.begin(), parent.end(), '/') >= 3) continue;
      const std::string path = under(parent, folderName());
      if (tree_.add(folderEntry(path))) folders_.push_back(path);
    }
    // Filling may add folders named like JPEGs, which are filled in turn.
    for (size_t i = 0; i < folders_.size(); ++i) fill(folders_[i]);
  }

  void datedTree() {
    const size_t years = 1 + below(3);
    for (size_t y = 0; y < years; ++y) {
      const std::string year = std::to_string(2018 + y);
      tree_.add(folderEntry(year));
      const size_t months = 1 + below(4);
      for (size_t m = 0; m < months; ++m) {
        const std::string month = under(year, numbered("%02zu", 1 + below(12)));
        if (tree_.add(folderEntry(month))) fillMonth(month);
      }
    }
    addFile("top.jpg");
    addFile("top.cr2");
    // A loop in every tree; as few as that, for on a share each costs dozens of calls.
    if (loops_ == 0) loopedSidecar("");
  }

  // Mostly plain letters, now and then a blank, a line feed, a tab, a quote, a
  // backslash, an accented letter, a stray or truncated UTF-8 sequence, or a dot.
  std::string word() {
    static const char* const kPieces[] = {" ",        "\n",   "\t", "\"", "\\", "\xc3\xa9", "\xff",
                                          "\xe2\x80", "\x80", ".",  "-",  "_",  "\x7f"};
    static const char kLetters[] = "abcdefxyzABCXYZ0123456789";
    std::string word;
    const size_t length = 1 + below(8);
    for (size_t i = 0; i < length; ++i) {
      if (percent(12)) {
        word += pick(kPieces);
      } else {
        word.push_back(kLetters[below(sizeof kLetters - 1)]);
      }
    }
    if (word == "." || word == "..") word = "dots";
    return word;
  }

  std::string folderName() {
    static const char* const kSuffixes[] = {"", "", "", "", ".jpg", ".JPEG", ".cr2", ".d"};
    std::string name = word() + pick(kSuffixes);
    if (percent(15)) name = "." + name;
    return name;
  }

  // A JPEG spelling, with `shot` set; or now and then a near miss.
  std::string jpegExtension(bool& shot) {
    static const char* const kJpeg[] = {".jpg",  ".jpg",  ".jpg", ".JPG", ".Jpeg",
                                        ".jpeg", ".JPEG", ".jPg", ".jpG"};
    static const char* const kOthers[] = {".jpe", ".jpg.bak", ".JPG~", ".png",
                                          "",     ".",        ".jpgx", ".cr2.jpg.txt"};
    shot = !noJpegs_ && !percent(15);
    return shot ? pick(kJpeg) : pick(kOthers);
  }

  // Some entry of the given kind made so far, or "" when there is none yet.
  std::string existing(Kind kind) {
    std::vector<const Entry*> candidates;
    for (const auto& entry : tree_.entries()) {
      if (entry.kind == kind) candidates.push_back(&entry);
    }
    if (candidates.empty()) return "";
    return candidates[below(candidates.size())]->path;
  }

  void addFile(const std::string& path) { tree_.add(fileEntry(path)); }

  void addShot(const std::string& path) {
    Entry jpeg = fileEntry(path);
    jpeg.shot = true;
    if (tree_.add(std::move(jpeg))) ++shots_;
  }

  void addLink(const std::string& path, std::string target, bool outside = false) {
    Entry link = linkEntry(path, std::move(target), outside);
    // A dated tree's links stay relative, so that they lead where they did in a mount.
    const bool mixed = options_.layout == Options::Layout::Awkward;
    link.absolute = outside || (mixed && percent(30));
    link.shortWay = !mixed;
    tree_.add(std::move(link));
  }

  // A link to an entry of `kind` in the tree, or a dangling one when there is none.
  void addLinkTo(const std::string& path, Kind kind) {
    const std::string target = existing(kind);
    addLink(path, target.empty() ? under(folderOf(path), "nothing-" + word()) : target);
  }

  // Two links that lead to each other.
  void addLoop(const std::string& path, const std::string& other) {
    addLink(path, other);
    addLink(other, path);
    ++loops_;
  }

  void addJpeg(const std::string& path, bool shot) {
    const size_t roll = below(100);
    if (roll < 68) {
      if (shot) {
        addShot(path);
      } else {
        addFile(path);
      }
    } else if (roll < 74) {
      addLinkTo(path, Kind::File);
    } else if (roll < 78) {
      addLinkTo(path, Kind::Folder);
    } else if (roll < 83) {
      addLink(path, under(folderOf(path), "gone-" + word()));
    } else if (roll < 86) {
      addLink(path, "photo.jpg", true);
    } else if (roll < 88) {
      addLink(path, "album", true);
    } else if (roll < 94) {
      // A folder named like a JPEG; only the first few get contents, so trees stay small.
      if (tree_.add(folderEntry(path)) && folders_.size() < 24) folders_.push_back(path);
    }
    // else: only the sidecar, if any
  }

  void addSidecar(const std::string& base) {
    const std::string path = base + ".cr2";
    if (noSidecars_) {
      const size_t roll = below(100);
      if (roll < 20) {
        addLink(path, base + ".missing");
      } else if (roll < 40) {
        addFile(base + ".CR2");
      } else if (roll < 50) {
        tree_.add(folderEntry(base + ".Cr2"));
      }
      return;
    }
    const size_t roll = below(100);
    if (roll < 35) {
      // none
    } else if (roll < 63) {
      addFile(path);
    } else if (roll < 67) {
      tree_.add(folderEntry(path));
    } else if (roll < 72) {
      addLinkTo(path, Kind::File);
    } else if (roll < 75) {
      addLinkTo(path, Kind::Folder);
    } else if (roll < 81) {
      addLink(path, base + ".missing");
    } else if (roll < 83) {
      addLink(path, path);  // a link to itself
    } else if (roll < 85) {
      addLoop(path, path + ".loop");
    } else if (roll < 87) {
      const std::string file = existing(Kind::File);
      if (!file.empty()) addLink(path, file + "/inside");  // a file taken for a folder
    } else if (roll < 89) {
      addLink(path, "photo.jpg", true);
    } else if (roll < 97) {
      addFile(base + ".CR2");
    } else {
      addLinkTo(path, Kind::Link);  // a chain of two links, or a dangling one
    }
  }

  void fill(std::string folder) {  // a copy: filling may grow folders_
    const size_t stems = 5 + below(21);
    for (size_t i = 0; i < stems; ++i) {
      std::string stem = word();
      if (percent(8)) stem = "." + stem;
      const std::string base = under(folder, stem);
      bool shot = false;
      const std::string extension = jpegExtension(shot);
      addJpeg(base + extension, shot);
      addSidecar(base);
    }
    static const char* const kStrays[] = {"notes.txt", "jpg",       "photo.", ".jpg", "..jpg",
                                          ".JPEG",     "x.jpg.bak", "y.jpe",  "cr2",  ".cr2"};
    for (size_t i = below(4); i > 0; --i) addFile(under(folder, pick(kStrays)));
    if (percent(20)) addLink(under(folder, "album-link"), "album", true);
    if (percent(20)) addLinkTo(under(folder, "folder-link"), Kind::Folder);
    hiddenSidecar(folder);
  }

  void fillMonth(const std::string& month) {
    static const char* const kCamera[] = {".jpg", ".JPG", ".jpeg", ".Jpeg"};
    std::string lastShot;
    for (size_t shots = 2 + below(14); shots > 0; --shots) {
      const std::string stem = under(month, numbered("IMG_%04zu", shots_));
      const std::string appleDouble = under(month, numbered("._IMG_%04zu.jpg", shots_));
      lastShot = stem + pick(kCamera);
      addShot(lastShot);
      if (!percent(12)) addFile(stem + (percent(3) ? ".CR2" : ".cr2"));
      if (percent(30)) addFile(stem + ".xmp");
      if (percent(8)) addFile(appleDouble);  // what a Mac leaves on a share
    }
    if (percent(30)) {
      const std::string thumbs = under(month, ".thumbs");
      tree_.add(folderEntry(thumbs));
      for (size_t t = below(4); t > 0; --t) addFile(under(thumbs, numbered("t%zu.jpg", t)));
    }
    if (percent(20)) addFile(under(month, ".DS_Store"));
    const auto named = [&](const char* format) { return byShots(month, format); };
    if (percent(15)) addLink(named("link_%zu.jpg"), lastShot);
    if (percent(10)) addLink(under(month, "album.jpg"), folderOf(month));
    if (percent(10)) addLink(named("gone_%zu.JPG"), under(month, "nowhere.jpg"));
    if (percent(10)) {
      const std::string folder = under(month, "2019.jpg");
      tree_.add(folderEntry(folder));
      addFile(under(folder, "inner.jpg"));
    }
    if (percent(15)) loopedSidecar(month);
    if (percent(10)) {
      tree_.add(folderEntry(named("dir_%zu.cr2")));
      addFile(named("dir_%zu.jpg"));
    }
    hiddenSidecar(month);
  }

  // A name numbered by the shots so far, which no other folder of the tree or later
  // name in this one has.
  std::string byShots(const std::string& folder, const char* format) const {
    return under(folder, numbered(format, shots_));
  }

  // A JPEG whose sidecar is a loop of links, which cannot be examined.
  void loopedSidecar(const std::string& folder) {
    const auto named = [&](const char* format) { return byShots(folder, format); };
    addFile(named("loop_%zu.jpg"));
    addLoop(named("loop_%zu.cr2"), named("loop_%zu_b.cr2"));
  }

  // A JPEG whose sidecar is behind the vault (refusingFolders), which may not be searched.
  void hiddenSidecar(const std::string& folder) {
    if (!options_.permissionTrouble || (hidden_ > 0 && !percent(15))) return;
    const std::string stem = under(folder, numbered("hid_%zu", hidden_++));
    addFile(stem + ".jpg");
    addLink(stem + ".cr2", "vault/x.cr2");
  }

  // A name at the top of the tree that is not taken yet.
  std::string freeName(std::string name) {
    while (tree_.taken(name)) name += "_";
    return name;
  }

  void addRefusingFolder(const std::string& path, mode_t mode) {
    Entry folder = folderEntry(path);
    folder.mode = mode;
    tree_.add(std::move(folder));
  }

  void refusingFolders() {
    const std::string vault = "vault";
    addRefusingFolder(vault, 0000);
    addFile(under(vault, "x.cr2"));
    addFile(under(vault, "hidden_from_all.jpg"));
    if (percent(50)) {
      // Can be searched but not listed: passed over silently.
      const std::string locked = freeName("locked");
      addRefusingFolder(locked, 0300);
      addFile(under(locked, "never.jpg"));
    }
    const bool sealed = seed_ % 4 == 2;
    if (!sealed || percent(60)) {
      // Orphans that cannot be deleted.
      const std::string readonly = freeName("readonly");
      addRefusingFolder(readonly, 0500);
      addFile(under(readonly, "a.jpg"));
      addFile(under(readonly, "b.jpg"));
      addFile(under(readonly, "b.cr2"));
    }
    if (sealed) {
      // Can be listed but not searched: the first entry's examination ends the scan, at
      // some point of the walk that the name decides.
      const std::string folder = freeName(percent(50) ? "2018a" : "zz");
      addRefusingFolder(folder, 0600);
      addFile(under(folder, "first.jpg"));
    }
  }

  std::mt19937_64 random_;
  Options options_;
  std::uint64_t seed_;
  bool noSidecars_ = false;
  bool noJpegs_ = false;
  Description tree_;
  std::vector<std::string> folders_;
  size_t shots_ = 0, loops_ = 0, hidden_ = 0;
};

std::string linkText(const Entry& link, const std::string& root, const std::string& outside) {
  if (link.outside) {
    if (outside.empty()) throw std::runtime_error("no outside tree for " + printable(link.path));
    return outside + "/" + link.target;
  }
  if (link.absolute) return root + "/" + link.target;
  std::string text;
  std::string folder = folderOf(link.path);
  std::string_view target = link.target;
  if (link.shortWay) {
    // The folders the link's and its target's paths begin with are left out.
    while (!folder.empty()) {
      const std::string_view first = std::string_view(folder).substr(0, folder.find('/'));
      if (target != first && !target.starts_with(std::string(first) + "/")) break;
      target.remove_prefix(std::min(target.size(), first.size() + 1));
      folder.erase(0, std::min(folder.size(), first.size() + 1));
    }
  }
  if (!folder.empty()) {
    for (size_t i = 0, n = std::count(folder.begin(), folder.end(), '/') + 1; i < n; ++i) {
      text += "../";
    }
  }
  if (target.empty()) return text.empty() ? "." : text.substr(0, text.size() - 1);
  return text + std::string(target);
}

void writeFile(const std::string& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) failOn("open", path);
  const bool written =
      ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ::close(fd);
  if (!written) failOn("write", path);
}

}  // namespace

Description randomCollection(std::uint64_t seed, const Options& options) {
  return Generator(seed, options).generate();
}

void failOn(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + printable(path) + ": " + std::strerror(errno));
}

void build(const Description& tree, const std::string& root, const std::string& outside) {
  for (const auto& entry : tree.entries()) {
    const std::string path = root + "/" + entry.path;
    switch (entry.kind) {
      case Kind::Folder:
        if (::mkdir(path.c_str(), 0755) != 0) failOn("mkdir", path);
        break;
      case Kind::File:
        writeFile(path, entry.content);
        break;
      case Kind::Link:
        if (::symlink(linkText(entry, root, outside).c_str(), path.c_str()) != 0) {
          failOn("symlink", path);
        }
        break;
    }
  }
}

void applyModes(const Description& tree, const std::string& root) {
  const auto& entries = tree.entries();
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    const std::string path = root + "/" + entry->path;
    if (entry->mode && ::chmod(path.c_str(), *entry->mode) != 0) failOn("chmod", path);
  }
}

void giveModesBack(const Description& tree, const std::string& root) {
  for (const auto& entry : tree.entries()) {
    const std::string path = root + "/" + entry.path;
    if (entry.mode && ::chmod(path.c_str(), 0755) != 0) failOn("chmod", path);
  }
}

void buildOutside(const std::string& outside) {
  for (const auto& entry : kOutside) {
    const std::string path = outside + "/" + entry.path;
    if (entry.folder) {
      if (::mkdir(path.c_str(), 0755) != 0) failOn("mkdir", path);
    } else {
      writeFile(path, "outside " + entry.path);
    }
  }
}

}  // namespace fernhollow::testing::collection
