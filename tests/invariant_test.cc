// Random trees against a model. Each seed describes a tree full of awkward entries:
// JPEG extensions in every letter case and near misses, hidden files and folders,
// folders named like JPEGs, symbolic links to files, folders, nowhere and outside the
// tree, sidecars that are files, folders, dangling links, link loops or upper-case
// CR2 files, and names with blanks, line feeds and bytes that are not UTF-8. From the
// description alone the test works out what a run must delete; then a real run has to
// delete exactly that and leave every other entry, link and content as it was, and a
// dry run on an identical tree must not change a thing, not even a folder's mtime.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "support/log_lines.h"
#include "support/runner.h"
#include "support/tree.h"

namespace fernhollow::testing {
namespace {

using Lines = std::vector<std::string>;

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

Entry linkEntry(std::string path, std::string target, bool outside = false) {
  Entry entry;
  entry.path = std::move(path);
  entry.kind = Kind::Link;
  entry.target = std::move(target);
  entry.outside = outside;
  return entry;
}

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

// ---------------------------------------------------------------------------------
// The model: what a run must do with a tree, worked out from its description.

enum class Outcome { Exists, Missing, Failed };

struct Resolved {
  Resolved(Outcome outcome, bool folder = false, bool outside = false, std::string path = "")
      : outcome(outcome), folder(folder), outside(outside), path(std::move(path)) {}
  Outcome outcome;
  bool folder;
  bool outside;
  std::string path;  // the real entry reached, relative to the root
};

// Examining `path` following links, the way the system does: a missing component is
// "no such file", a file used as a folder "not a directory", too many links a loop.
Resolved follow(const Description& tree, const std::string& path, int& linksLeft) {
  std::string at;  // the real folder reached so far; "" is the root
  size_t begin = 0;
  while (true) {
    const size_t end = path.find('/', begin);
    const std::string name = path.substr(begin, end == std::string::npos ? end : end - begin);
    const bool last = end == std::string::npos;
    const std::string here = under(at, name);
    const Entry* entry = tree.find(here);
    if (entry == nullptr) return {Outcome::Missing};
    Resolved reached{Outcome::Exists, entry->kind == Kind::Folder, false, here};
    if (entry->kind == Kind::Link) {
      if (--linksLeft < 0) return {Outcome::Failed};
      if (entry->outside) {
        reached = {Outcome::Exists, isOutsideFolder(entry->target), true, ""};
      } else {
        reached = follow(tree, entry->target, linksLeft);
        if (reached.outcome != Outcome::Exists) return reached;
      }
    }
    if (last) return reached;
    if (!reached.folder) return {Outcome::Failed};
    // The generator never leads a path on through a link out of the tree.
    if (reached.outside) {
      ADD_FAILURE() << "path through the outside tree: " << printable(path);
      return {Outcome::Failed};
    }
    at = reached.path;
    begin = end + 1;
  }
}

bool isHidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

bool hasJpegExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string extension(name.substr(dot));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == ".jpg" || extension == ".jpeg";
}

struct Expectation {
  int jpegs = 0;
  int missing = 0;
  int failedChecks = 0;
  bool guard = false;
  std::set<std::string> deleted;
};

// The JPEGs of one folder and of every real folder below it, hidden ones included.
void collectJpegs(const Description& tree, const std::string& folder, Lines& jpegs) {
  for (const auto& name : tree.childrenOf(folder)) {
    const std::string path = under(folder, name);
    if (tree.find(path)->kind == Kind::Folder) {
      collectJpegs(tree, path, jpegs);
    } else if (!isHidden(name) && hasJpegExtension(name)) {
      jpegs.push_back(path);
    }
  }
}

Expectation expectationFor(const Description& tree) {
  Expectation expectation;
  Lines jpegs;
  collectJpegs(tree, "", jpegs);
  expectation.jpegs = static_cast<int>(jpegs.size());
  std::set<std::string> orphans;
  for (const auto& jpeg : jpegs) {
    const std::string_view name = lastElement(jpeg);
    const std::string sidecar =
        under(folderOf(jpeg), std::string(name.substr(0, name.rfind('.'))) + ".cr2");
    int linksLeft = 40;
    switch (follow(tree, sidecar, linksLeft).outcome) {
      case Outcome::Exists:
        break;
      case Outcome::Missing:
        orphans.insert(jpeg);
        break;
      case Outcome::Failed:
        ++expectation.failedChecks;
        break;
    }
  }
  expectation.missing = static_cast<int>(orphans.size());
  expectation.guard = expectation.jpegs == expectation.missing;
  if (!expectation.guard) expectation.deleted = std::move(orphans);
  return expectation;
}

// ---------------------------------------------------------------------------------
// The generator.

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : random_(seed) {
    // A few seeds make trees in which the guard must hold.
    noSidecars_ = seed % 10 == 3;
    noJpegs_ = seed % 20 == 7;
  }

  Description generate() {
    tree_ = Description();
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
    return std::move(tree_);
  }

 private:
  size_t below(size_t n) { return static_cast<size_t>(random_() % n); }
  bool percent(size_t p) { return below(100) < p; }
  template <typename T, size_t N>
  const T& pick(const T (&choices)[N]) {
    return choices[below(N)];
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

  std::string jpegExtension() {
    static const char* const kJpeg[] = {".jpg",  ".jpg",  ".jpg", ".JPG", ".Jpeg",
                                        ".jpeg", ".JPEG", ".jPg", ".jpG"};
    static const char* const kOthers[] = {".jpe", ".jpg.bak", ".JPG~", ".png",
                                          "",     ".",        ".jpgx", ".cr2.jpg.txt"};
    if (noJpegs_ || percent(15)) return pick(kOthers);
    return pick(kJpeg);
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

  void addLink(const std::string& path, std::string target, bool outside = false) {
    Entry link = linkEntry(path, std::move(target), outside);
    link.absolute = outside || percent(30);
    tree_.add(std::move(link));
  }

  // A link to an entry of `kind` in the tree, or a dangling one when there is none.
  void addLinkTo(const std::string& path, Kind kind) {
    const std::string target = existing(kind);
    addLink(path, target.empty() ? under(folderOf(path), "nothing-" + word()) : target);
  }

  void addJpeg(const std::string& path) {
    const size_t roll = below(100);
    if (roll < 68) {
      addFile(path);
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
      addLink(path, path + ".loop");
      addLink(path + ".loop", path);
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
      addJpeg(base + jpegExtension());
      addSidecar(base);
    }
    static const char* const kStrays[] = {"notes.txt", "jpg",       "photo.", ".jpg", "..jpg",
                                          ".JPEG",     "x.jpg.bak", "y.jpe",  "cr2",  ".cr2"};
    for (size_t i = below(4); i > 0; --i) addFile(under(folder, pick(kStrays)));
    if (percent(20)) addLink(under(folder, "album-link"), "album", true);
    if (percent(20)) addLinkTo(under(folder, "folder-link"), Kind::Folder);
  }

  std::mt19937_64 random_;
  bool noSidecars_ = false;
  bool noJpegs_ = false;
  Description tree_;
  std::vector<std::string> folders_;
};

// ---------------------------------------------------------------------------------
// Trees on disk.

[[noreturn]] void failOn(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + printable(path) + ": " + std::strerror(errno));
}

std::string linkText(const Entry& link, const std::string& root, const std::string& outside) {
  if (link.outside) return outside + "/" + link.target;
  if (link.absolute) return root + "/" + link.target;
  std::string text;
  const std::string folder = folderOf(link.path);
  if (!folder.empty()) {
    for (size_t i = 0, n = std::count(folder.begin(), folder.end(), '/') + 1; i < n; ++i) {
      text += "../";
    }
  }
  return text + link.target;
}

void writeFile(const std::string& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) failOn("open", path);
  const bool written =
      ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ::close(fd);
  if (!written) failOn("write", path);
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

// What is on disk: per entry its kind, a file's content or a link's text, and, where
// asked for, the modification time.
struct Node {
  char kind;  // 'd', 'f', 'l' or '?'
  std::string data;
  std::int64_t mtime = 0;
};
using Snapshot = std::map<std::string, Node>;

std::string contentOf(const std::string& path) {
  std::string content;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) failOn("open", path);
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) content.append(buffer, n);
  ::close(fd);
  return content;
}

void snapshotInto(const std::string& folder, const std::string& relative, bool withTimes,
                  Snapshot& snapshot) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) failOn("opendir", folder);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  for (const auto& name : names) {
    const std::string path = folder + "/" + name;
    const std::string key = under(relative, name);
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) failOn("lstat", path);
    Node node{'?', ""};
    if (withTimes) {
      node.mtime =
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    }
    if (S_ISDIR(info.st_mode)) {
      node.kind = 'd';
      snapshotInto(path, key, withTimes, snapshot);
    } else if (S_ISREG(info.st_mode)) {
      node.kind = 'f';
      node.data = contentOf(path);
    } else if (S_ISLNK(info.st_mode)) {
      node.kind = 'l';
      std::string text(4096, '\0');
      const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
      if (n < 0) failOn("readlink", path);
      text.resize(static_cast<size_t>(n));
      node.data = text;
    }
    snapshot.emplace(key, node);
  }
}

Snapshot snapshotOf(const std::string& root, bool withTimes) {
  Snapshot snapshot;
  struct stat info;
  if (::lstat(root.c_str(), &info) != 0) failOn("lstat", root);
  // The root's own time too: deleting or adding anything in it would change it.
  if (withTimes) {
    snapshot.emplace(".", Node{'d', "",
                               static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                                   info.st_mtim.tv_nsec});
  }
  snapshotInto(root, "", withTimes, snapshot);
  return snapshot;
}

// Differences as readable lines, empty when the two agree.
Lines differences(const Snapshot& expected, const Snapshot& actual) {
  Lines out;
  for (const auto& [path, node] : expected) {
    const auto it = actual.find(path);
    if (it == actual.end()) {
      out.push_back("gone: " + printable(path));
    } else if (it->second.kind != node.kind) {
      out.push_back(std::string("kind changed: ") + printable(path));
    } else if (it->second.data != node.data) {
      out.push_back("content or link changed: " + printable(path));
    } else if (it->second.mtime != node.mtime) {
      out.push_back("mtime changed: " + printable(path));
    }
  }
  for (const auto& [path, node] : actual) {
    if (expected.count(path) == 0) out.push_back("appeared: " + printable(path));
  }
  return out;
}

// The built tree must be the described one, or the model would judge another tree.
Lines mismatchWithDescription(const Description& tree, const Snapshot& snapshot) {
  Lines out;
  for (const auto& entry : tree.entries()) {
    const auto it = snapshot.find(entry.path);
    const char kind = entry.kind == Kind::Folder ? 'd' : entry.kind == Kind::File ? 'f' : 'l';
    if (it == snapshot.end() || it->second.kind != kind) {
      out.push_back("not built: " + printable(entry.path));
    }
  }
  if (snapshot.size() != tree.entries().size()) out.push_back("extra entries on disk");
  return out;
}

long countStarting(const Lines& lines, std::string_view start) {
  return static_cast<long>(linesStartingWith(lines, {start}).size());
}

struct Totals {
  long trees = 0;
  long entries = 0;
  long deleted = 0;
  long guarded = 0;
};

// A real run and a dry run, each on its own copy of the tree of one seed.
void checkSeed(std::uint64_t seed, Totals& totals) {
  const Description tree = Generator(seed).generate();
  const Expectation expectation = expectationFor(tree);
  const int exitStatus = expectation.guard ? 3 : 0;
  ++totals.trees;
  totals.entries += static_cast<long>(tree.entries().size());
  totals.deleted += static_cast<long>(expectation.deleted.size());
  totals.guarded += expectation.guard ? 1 : 0;

  {
    TempTree disk;
    TempTree outside;
    buildOutside(outside.root());
    build(tree, disk.root(), outside.root());
    const Snapshot before = snapshotOf(disk.root(), false);
    const Snapshot outsideBefore = snapshotOf(outside.root(), true);
    ASSERT_EQ(mismatchWithDescription(tree, before), Lines{});

    const RunResult result = runFernhollow({"-imagesRootPath=" + disk.root(), "-dryRun=false"});
    EXPECT_EQ(result.exitStatus, exitStatus) << result;
    EXPECT_EQ(result.err, "");
    const Lines lines = logLines(result.out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         countsLine(expectation.missing, expectation.jpegs, disk.root())),
              1)
        << result;
    EXPECT_EQ(countStarting(lines, "There was an error on checking "), expectation.failedChecks)
        << result;
    EXPECT_EQ(countStarting(lines, "Could not delete "), 0) << result;
    EXPECT_EQ(countStarting(lines, "Deleting "), static_cast<long>(expectation.deleted.size()))
        << result;

    Snapshot expected = before;
    for (const auto& path : expectation.deleted) expected.erase(path);
    EXPECT_EQ(differences(expected, snapshotOf(disk.root(), false)), Lines{});
    EXPECT_EQ(differences(outsideBefore, snapshotOf(outside.root(), true)), Lines{});
  }
  {
    TempTree disk;
    TempTree outside;
    buildOutside(outside.root());
    build(tree, disk.root(), outside.root());
    const Snapshot before = snapshotOf(disk.root(), true);
    const Snapshot outsideBefore = snapshotOf(outside.root(), true);

    const RunResult result = runFernhollow({"-imagesRootPath=" + disk.root()});
    EXPECT_EQ(result.exitStatus, exitStatus) << result;
    EXPECT_EQ(result.err, "");
    const Lines lines = logLines(result.out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         countsLine(expectation.missing, expectation.jpegs, disk.root())),
              1)
        << result;
    if (!expectation.guard) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), dryRunLine());
    }
    EXPECT_EQ(differences(before, snapshotOf(disk.root(), true)), Lines{});
    EXPECT_EQ(differences(outsideBefore, snapshotOf(outside.root(), true)), Lines{});
  }
}

constexpr std::uint64_t kSeedsPerBatch = 10;

class RandomTrees : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(RandomTrees, ARunDeletesExactlyTheOrphansAndADryRunNothing) {
  Totals totals;
  for (std::uint64_t seed = GetParam() * kSeedsPerBatch; seed < (GetParam() + 1) * kSeedsPerBatch;
       ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    checkSeed(seed, totals);
    if (HasFatalFailure()) return;
  }
  RecordProperty("trees", static_cast<int>(totals.trees));
  RecordProperty("entries", static_cast<int>(totals.entries));
  RecordProperty("deleted", static_cast<int>(totals.deleted));
  RecordProperty("guarded", static_cast<int>(totals.guarded));
}

// 200 seeds in batches, so that the batches run side by side.
INSTANTIATE_TEST_SUITE_P(Seeds, RandomTrees, ::testing::Range<std::uint64_t>(0, 20));

// ---------------------------------------------------------------------------------
// The same trees, changing under the run: folders swapped for links out of the tree or
// into it, moved out of the tree (which to the run is the same as removed), renamed
// within it, replaced by new folders, and sidecars created and removed. Each change is
// made by the preloaded fault library at a moment of the run's own making: just before
// the walk opens the folder concerned, or just before the deletion loop announces a
// JPEG. Whatever came of each change, nothing outside the root may be touched, a moved
// folder keeps what it held when it went, no JPEG is deleted whose sidecar exists by
// then, and every announced deletion is either done or followed by its refusal.

enum class ChangeKind {
  SwapForOutsideLink,
  SwapForInsideLink,
  MoveOut,
  RenameWithin,
  Replace,
  CreateSidecar,
  RemoveSidecar
};

struct Change {
  ChangeKind kind;
  std::string folder;   // the folder changed (folder kinds)
  std::string jpeg;     // the JPEG whose sidecar is changed, or whose announcement is the moment
  std::string sidecar;  // its sidecar (sidecar kinds)
  bool duringDeletion;  // otherwise just before the walk opens `opening`
  std::string opening;  // "" for the root
  std::string movedTo;  // where a moved folder's contents are afterwards: "trash/N" or in the tree
  std::string steps;    // for the fault library, with the real paths
};

bool isFolderChange(ChangeKind kind) {
  return kind != ChangeKind::CreateSidecar && kind != ChangeKind::RemoveSidecar;
}

// Whether the log writes the path as it is: every byte printable ASCII but for the
// quote and the backslash, which it escapes.
bool loggedAsItIs(std::string_view path) {
  for (const unsigned char c : path) {
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
  }
  return true;
}

bool within(const std::string& path, const std::string& folder) {
  return path == folder ||
         (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

std::string sidecarOf(const std::string& jpeg) {
  const std::string_view name = lastElement(jpeg);
  return under(folderOf(jpeg), std::string(name.substr(0, name.rfind('.'))) + ".cr2");
}

class ChangePlanner {
 public:
  ChangePlanner(const Description& tree, const Expectation& expectation, std::uint64_t seed)
      : tree_(tree), random_(seed * 7919 + 17) {
    for (const auto& entry : tree.entries()) {
      if (entry.kind == Kind::Folder) folders_.push_back(entry.path);
    }
    for (const auto& jpeg : expectation.deleted) orphans_.push_back(jpeg);
    Lines jpegs;
    collectJpegs(tree, "", jpegs);
    for (const auto& jpeg : jpegs) {
      const Entry* sidecar = tree.find(sidecarOf(jpeg));
      if (sidecar == nullptr) withoutSidecarEntry_.push_back(jpeg);
      if (sidecar != nullptr && sidecar->kind == Kind::File) withFileSidecar_.push_back(jpeg);
    }
  }

  // One to three changes, none of them touching what another one does; the first in
  // the deletion loop when there is one.
  std::vector<Change> plan() {
    std::vector<Change> changes;
    const std::size_t wanted = 1 + below(3);
    for (int attempt = 0; attempt < 60 && changes.size() < wanted; ++attempt) {
      Change change;
      change.duringDeletion = !orphans_.empty() && (attempt < 30 ? changes.empty() : below(2) == 0);
      change.kind = static_cast<ChangeKind>(below(change.duringDeletion ? 6 : 7));
      if (plan(change, changes)) changes.push_back(change);
    }
    return changes;
  }

 private:
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(random_() % n); }
  template <typename T>
  const T& pick(const std::vector<T>& from) {
    return from[below(from.size())];
  }

  // Whether a change at `path` would meet one of the others.
  static bool meets(const std::string& path, const std::vector<Change>& others) {
    for (const auto& other : others) {
      for (const std::string* theirs : {&other.folder, &other.jpeg, &other.sidecar}) {
        if (theirs->empty()) continue;
        if (within(path, *theirs) || within(*theirs, path)) return true;
      }
    }
    return false;
  }

  bool plan(Change& change, const std::vector<Change>& others) {
    if (isFolderChange(change.kind)) {
      if (folders_.empty()) return false;
      if (change.duringDeletion) {
        // The folder of an orphan or one above it, changed as that orphan is announced.
        change.jpeg = pick(orphans_);
        if (!loggedAsItIs(change.jpeg) || folderOf(change.jpeg).empty()) return false;
        std::vector<std::string> above;
        for (std::string at = folderOf(change.jpeg); !at.empty(); at = folderOf(at)) {
          above.push_back(at);
        }
        change.folder = pick(above);
      } else {
        change.folder = pick(folders_);
        change.opening = change.folder;
      }
      if (meets(change.folder, others) || (!change.jpeg.empty() && meets(change.jpeg, others))) {
        return false;
      }
      return true;
    }
    if (change.kind == ChangeKind::CreateSidecar) {
      if (withoutSidecarEntry_.empty()) return false;
      change.jpeg = pick(withoutSidecarEntry_);
      if (change.duringDeletion &&
          (!loggedAsItIs(change.jpeg) ||
           std::find(orphans_.begin(), orphans_.end(), change.jpeg) == orphans_.end())) {
        return false;
      }
    } else {
      if (withFileSidecar_.empty()) return false;
      change.jpeg = pick(withFileSidecar_);
      change.duringDeletion = false;
    }
    change.sidecar = sidecarOf(change.jpeg);
    if (!change.duringDeletion) change.opening = folderOf(change.jpeg);
    return !meets(change.jpeg, others) && !meets(change.sidecar, others);
  }

  const Description& tree_;
  std::mt19937_64 random_;
  std::vector<std::string> folders_;
  std::vector<std::string> orphans_;
  std::vector<std::string> withoutSidecarEntry_;
  std::vector<std::string> withFileSidecar_;
};

// The steps of each change, with the paths of this copy of the tree.
void writeSteps(std::vector<Change>& changes, const Description& tree, const std::string& root,
                const std::string& trash, const std::string& outside) {
  int moved = 0;
  for (auto& change : changes) {
    const std::string folder = root + "/" + change.folder;
    const std::string trashed = trash + "/" + std::to_string(++moved);
    const std::string away = "rename|" + folder + "|" + trashed;
    switch (change.kind) {
      case ChangeKind::SwapForOutsideLink:
        change.steps = away + "|symlink|" + outside + "/album|" + folder;
        change.movedTo = "trash/" + std::to_string(moved);
        break;
      case ChangeKind::SwapForInsideLink: {
        // Another folder of the tree, which the run reaches under its own name anyway.
        std::string other;
        for (const auto& entry : tree.entries()) {
          if (entry.kind == Kind::Folder && !within(entry.path, change.folder)) other = entry.path;
        }
        change.steps =
            away + "|symlink|" + (other.empty() ? root : root + "/" + other) + "|" + folder;
        change.movedTo = "trash/" + std::to_string(moved);
        break;
      }
      case ChangeKind::MoveOut:
        change.steps = away;
        change.movedTo = "trash/" + std::to_string(moved);
        break;
      case ChangeKind::RenameWithin:
        change.steps = "rename|" + folder + "|" + folder + "~moved";
        change.movedTo = change.folder + "~moved";
        break;
      case ChangeKind::Replace: {
        // A new folder in its place, with a JPEG the scan never saw under a name it did.
        const std::string name =
            change.jpeg.empty() ? "new.jpg" : std::string(lastElement(change.jpeg));
        change.steps = away + "|mkdir|" + folder + "|file|" + folder + "/" + name;
        change.movedTo = "trash/" + std::to_string(moved);
        break;
      }
      case ChangeKind::CreateSidecar:
        change.steps = "file|" + root + "/" + change.sidecar;
        break;
      case ChangeKind::RemoveSidecar:
        change.steps = "unlink|" + root + "/" + change.sidecar;
        break;
    }
  }
}

// The rule that makes the change at its moment, and how the fault log notes it.
std::string ruleFor(const Change& change, const std::string& root, std::string& noted) {
  std::string target;
  if (change.duringDeletion && change.kind == ChangeKind::CreateSidecar) {
    // Just before the deletion examines the sidecar once more; the matching's
    // examination was the first.
    target = "stat:" + root + "/" + change.sidecar;
    noted = "stat " + root + "/" + change.sidecar + " run";
    return target + ":run>1=" + change.steps;
  } else if (change.duringDeletion) {
    // Deletions run ahead of their lines, on helpers, so no line marks the moment a
    // given folder is reached: folders change as the loop begins, before any is.
    target = "write:1+Starting to delete ";
    noted = "write 1+Starting to delete  run";
  } else {
    const std::string folder = change.opening.empty() ? root : root + "/" + change.opening;
    target = "open:" + folder;
    noted = "open " + folder + " run";
  }
  return target + ":run=" + change.steps;
}

std::string refusalReason(ChangeKind kind) {
  return kind == ChangeKind::MoveOut || kind == ChangeKind::RenameWithin
             ? "no such file or directory"
             : "directory replaced since the scan";
}

bool isJpegEntry(const std::string& path, const Node& node) {
  return node.kind != 'd' && !isHidden(lastElement(path)) && hasJpegExtension(lastElement(path));
}

// What the tree should hold after the changes that were made, had the run deleted
// nothing: the moved folders where they went (`moved`, by their new place), links and
// new folders where they were.
Snapshot expectedAfter(const Snapshot& before, const std::vector<Change>& made,
                       const std::string& outside, std::map<std::string, Snapshot>& moved) {
  Snapshot expected = before;
  for (const auto& change : made) {
    if (!isFolderChange(change.kind)) {
      if (change.kind == ChangeKind::CreateSidecar) expected[change.sidecar] = Node{'f', ""};
      if (change.kind == ChangeKind::RemoveSidecar) expected.erase(change.sidecar);
      continue;
    }
    Snapshot& subtree = moved[change.movedTo];
    for (auto it = expected.begin(); it != expected.end();) {
      if (within(it->first, change.folder)) {
        if (it->first != change.folder) {
          subtree.emplace(it->first.substr(change.folder.size() + 1), it->second);
        }
        it = expected.erase(it);
      } else {
        ++it;
      }
    }
    switch (change.kind) {
      case ChangeKind::SwapForOutsideLink:
        expected[change.folder] = Node{'l', outside + "/album"};
        break;
      case ChangeKind::SwapForInsideLink:
        expected[change.folder] = Node{'l', ""};
        break;
      case ChangeKind::Replace:
        expected[change.folder] = Node{'d', ""};
        expected[under(change.folder,
                       change.jpeg.empty() ? "new.jpg" : std::string(lastElement(change.jpeg)))] =
            Node{'f', ""};
        break;
      default:
        break;
    }
  }
  return expected;
}

// Entries of `expected` that `actual` lacks, after checking that it lacks nothing but
// JPEGs and holds nothing else that differs. Link targets of the swaps and the content
// of new files are not compared.
long deletedJpegs(const Snapshot& expected, const Snapshot& actual, const std::string& where) {
  long deleted = 0;
  for (const auto& [path, node] : expected) {
    const auto it = actual.find(path);
    if (it == actual.end()) {
      EXPECT_TRUE(isJpegEntry(path, node)) << where << ": gone, and no JPEG: " << printable(path);
      ++deleted;
    } else if (it->second.kind != node.kind ||
               (node.kind != 'd' && !node.data.empty() && it->second.data != node.data)) {
      ADD_FAILURE() << where << ": changed: " << printable(path);
    }
  }
  for (const auto& [path, node] : actual) {
    if (expected.count(path) == 0) ADD_FAILURE() << where << ": appeared: " << printable(path);
  }
  return deleted;
}

// The fault log whole: a changed path may hold a line feed of its own.
std::string faultLogOf(const std::string& path) {
  std::ifstream in(path);
  return "\n" + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ChangeTotals {
  long made = 0;
  long madeDuringDeletion = 0;
  long refused = 0;
  long kept = 0;
};

void checkChangingSeed(std::uint64_t seed, ChangeTotals& totals) {
  const Description tree = Generator(seed).generate();
  const Expectation expectation = expectationFor(tree);
  std::vector<Change> changes = ChangePlanner(tree, expectation, seed).plan();

  TempTree disk;
  TempTree outside;
  TempTree trash;  // where folders moved out of the tree go
  TempTree scratch;
  buildOutside(outside.root());
  build(tree, disk.root(), outside.root());
  const Snapshot before = snapshotOf(disk.root(), false);
  const Snapshot outsideBefore = snapshotOf(outside.root(), true);
  writeSteps(changes, tree, disk.root(), trash.root(), outside.root());

  std::string rules;
  std::vector<std::string> noted(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    rules += (rules.empty() ? "" : ";") + ruleFor(changes[i], disk.root(), noted[i]);
  }
  SCOPED_TRACE("changes: " + printable(rules));
  RunOptions options;
  options.environment.push_back(std::string("LD_PRELOAD=") + FERNHOLLOW_FAULT_SHIM);
  options.environment.push_back("FERNHOLLOW_FAULTS=" + rules);
  options.environment.push_back("FERNHOLLOW_FAULTS_LOG=" + scratch.path("faults.log"));
  options.environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  const RunResult result =
      runFernhollow({"-imagesRootPath=" + disk.root(), "-dryRun=false"}, options);
  // A step that could not be made is reported on standard error.
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.exitStatus == 0 || result.exitStatus == 3) << result;

  const std::string faultLog = faultLogOf(scratch.path("faults.log"));
  std::vector<Change> made;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (faultLog.find("\n" + noted[i] + "\n") != std::string::npos) made.push_back(changes[i]);
  }
  totals.made += static_cast<long>(made.size());

  // Every announced deletion is done or refused, after its announcement and within the
  // lines the loop may write ahead; judged with each refusal back in its place.
  std::string misplaced;
  const Lines lines = outcomesInPlace(logLines(result.out), misplaced);
  EXPECT_EQ(misplaced, "");
  const auto says = [](const std::string& line, std::vector<std::string_view> starts) {
    return !linesStartingWith({line}, starts).empty();
  };
  const auto start = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return says(line, {"Starting to delete "});
  });
  long announced = 0, refusals = 0;
  if (start != lines.end()) {
    for (auto it = start + 1; it != lines.end(); ++it) {
      if (says(*it, {"Deleting "})) {
        ++announced;
      } else if (says(*it, {"Could not delete ", "Keeping ", "There was an error on checking "})) {
        ++refusals;
        EXPECT_TRUE(says(*(it - 1), {"Deleting "}))
            << "a refusal without its announcement: " << *it;
      } else {
        ADD_FAILURE() << "unexpected in the deletion loop: " << *it;
      }
    }
  }
  totals.refused += refusals;

  // What came of each change made as a JPEG was announced.
  for (const auto& change : made) {
    if (!change.duringDeletion) continue;
    ++totals.madeDuringDeletion;
    const std::string jpeg = disk.root() + "/" + change.jpeg;
    const auto at = std::find(lines.begin(), lines.end(), infoLine("Deleting " + jpeg));
    ASSERT_NE(at, lines.end());
    ASSERT_NE(at + 1, lines.end()) << "no outcome for " << jpeg;
    if (change.kind == ChangeKind::CreateSidecar) {
      ++totals.kept;
      EXPECT_EQ(*(at + 1), warningLine("Keeping " + jpeg + " as its raw file " + disk.root() + "/" +
                                       change.sidecar + " appeared since the scan"));
    } else {
      EXPECT_EQ(*(at + 1), errorLine("Could not delete " + jpeg + " because of remove " + jpeg +
                                     ": " + refusalReason(change.kind)));
    }
  }

  // Nothing outside the root changed; moved folders lost nothing but JPEGs deleted
  // before they went; the root lost nothing but JPEGs; and every JPEG gone was an
  // announced deletion that was not refused.
  EXPECT_EQ(differences(outsideBefore, snapshotOf(outside.root(), true)), Lines{});
  std::map<std::string, Snapshot> moved;
  const Snapshot expected = expectedAfter(before, made, outside.root(), moved);
  const Snapshot after = snapshotOf(disk.root(), false);
  Snapshot inTree;  // what the tree holds outside the folders renamed within it
  for (const auto& [path, node] : after) {
    bool inRenamed = false;
    for (const auto& [place, contents] : moved) {
      if (!place.starts_with("trash/") && within(path, place) && path != place) inRenamed = true;
    }
    if (!inRenamed) inTree.emplace(path, node);
  }
  long deleted = 0;
  Snapshot expectedInTree = expected;
  for (const auto& [place, contents] : moved) {
    if (!place.starts_with("trash/")) expectedInTree[place] = Node{'d', ""};
  }
  deleted += deletedJpegs(expectedInTree, inTree, "the tree");
  for (const auto& [place, contents] : moved) {
    Snapshot there;
    const std::string folder =
        place.starts_with("trash/") ? trash.path(place.substr(6)) : disk.path(place);
    struct stat info;
    if (::lstat(folder.c_str(), &info) == 0) there = snapshotOf(folder, false);
    deleted += deletedJpegs(contents, there, place);
  }
  EXPECT_EQ(announced, deleted + refusals) << result;

  // No JPEG went whose sidecar is there: for those deleted, the sidecar is missing now.
  for (const auto& [path, node] : expectedInTree) {
    if (inTree.count(path) != 0 || !isJpegEntry(path, node)) continue;
    struct stat info;
    const std::string sidecar = disk.path(sidecarOf(path));
    EXPECT_TRUE(::stat(sidecar.c_str(), &info) != 0 && errno == ENOENT)
        << "deleted beside its sidecar: " << printable(path);
  }
  for (const auto& change : made) {
    if (change.kind == ChangeKind::CreateSidecar) {
      EXPECT_TRUE(disk.has(change.jpeg))
          << "deleted though its sidecar came: " << printable(change.jpeg);
    }
  }
}

class ChangingTrees : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(ChangingTrees, NothingOutsideTheRootNorBesideItsRawFileIsDeletedAndEveryOutcomeIsLogged) {
  struct stat info;
  ASSERT_EQ(::stat(FERNHOLLOW_FAULT_SHIM, &info), 0)
      << "no fault library at " << FERNHOLLOW_FAULT_SHIM;
  ChangeTotals totals;
  for (std::uint64_t seed = GetParam() * kSeedsPerBatch; seed < (GetParam() + 1) * kSeedsPerBatch;
       ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    checkChangingSeed(seed, totals);
    if (HasFatalFailure()) return;
  }
  // The batch only tells something if the changes really came, in both phases, and
  // the run had to refuse and keep.
  EXPECT_GT(totals.made, 10);
  EXPECT_GT(totals.madeDuringDeletion, 0);
  RecordProperty("changes", static_cast<int>(totals.made));
  RecordProperty("during deletion", static_cast<int>(totals.madeDuringDeletion));
  RecordProperty("refusals", static_cast<int>(totals.refused));
  RecordProperty("kept for a new sidecar", static_cast<int>(totals.kept));
}

INSTANTIATE_TEST_SUITE_P(Seeds, ChangingTrees, ::testing::Range<std::uint64_t>(0, 20));

// The model itself, on a tree small enough to work out by hand: were it wrong, the random
// trees would check the program against the wrong answers.
TEST(RandomTreeModel, AgreesWithAHandWorkedTree) {
  Description tree;
  tree.add(fileEntry("a.jpg"));
  tree.add(fileEntry("a.cr2"));
  tree.add(fileEntry("B.JPEG"));  // orphan
  tree.add(fileEntry("c.Jpg"));   // sidecar only in upper case: orphan
  tree.add(fileEntry("c.CR2"));
  tree.add(fileEntry(".hidden.jpg"));     // hidden: never collected
  tree.add(folderEntry(".thumbs"));       // hidden folder: entered
  tree.add(fileEntry(".thumbs/t.jpg"));   // orphan
  tree.add(folderEntry("2019.jpg"));      // a folder: entered, not collected
  tree.add(fileEntry("2019.jpg/d.jpg"));  // sidecar is a folder: kept
  tree.add(folderEntry("2019.jpg/d.cr2"));
  tree.add(fileEntry("e.jpg"));  // sidecar is a loop of links: kept, counted
  tree.add(linkEntry("e.cr2", "e.cr2"));
  tree.add(fileEntry("f.jpg"));  // dangling sidecar: orphan
  tree.add(linkEntry("f.cr2", "nowhere"));
  tree.add(linkEntry("g.jpg", "2019.jpg"));  // a link named like a JPEG: orphan
  tree.add(fileEntry("h.jpg"));              // sidecar through a file: kept, counted
  tree.add(linkEntry("h.cr2", "a.jpg/inside"));
  tree.add(fileEntry("i.jpg.bak"));
  tree.add(fileEntry("j.jpe"));
  tree.add(linkEntry("album", "album", true));      // not entered
  tree.add(linkEntry("k.jpg", "photo.jpg", true));  // orphan
  tree.add(linkEntry("l.jpg", "album", true));      // orphan

  const Expectation expectation = expectationFor(tree);
  EXPECT_EQ(expectation.jpegs, 11);
  EXPECT_EQ(expectation.missing, 7);
  EXPECT_EQ(expectation.failedChecks, 2);
  EXPECT_FALSE(expectation.guard);
  EXPECT_EQ(expectation.deleted, (std::set<std::string>{"B.JPEG", "c.Jpg", ".thumbs/t.jpg", "f.jpg",
                                                        "g.jpg", "k.jpg", "l.jpg"}));
}

}  // namespace
}  // namespace fernhollow::testing
