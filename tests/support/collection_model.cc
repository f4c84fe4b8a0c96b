/*
 * Predicts which JPEGs of a described tree are orphans, meaning that no entry with the same stem
 * and .cr2 can be reached beside them. A walk over the real folders gathers the candidates,
 * judging each entry by its own kind, and a lookup that follows links then checks each candidate's
 * sidecar. A missing sidecar makes an orphan, while a lookup that fails for another reason only
 * raises a count. When all candidates are orphans, the guard is set and the set to delete stays
 * empty.
 */
#include "support/collection_model.h"

#include "gtest/gtest.h"

namespace fernhollow::testing::collection {
namespace {

using Lines = std::vector<std::string>;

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
      // The budget is shared by reference with the nested calls, so it covers the whole lookup:
      // starting from 40, a link to itself fails on the 41st visit instead of recursing without
      // end.
      if (--linksLeft < 0) return {Outcome::Failed};
      if (entry->outside) {
        reached = {Outcome::Exists, isOutsideFolder(entry->target), true, ""};
      } else {
        // The target is resolved from the root, as each call starts with `at` empty.
        reached = follow(tree, entry->target, linksLeft);
        if (reached.outcome != Outcome::Exists) return reached;
      }
    }
    if (last) return reached;
    // A file in mid-path is a failure, not a missing entry: a target of a.jpg/inside stops here at
    // a.jpg.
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

}  // namespace

bool isHidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

bool hasJpegExtension(std::string_view name) {
  // Only the last dot counts: i.jpg.bak gives .bak and is refused, c.Jpg gives .jpg once folded.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string extension(name.substr(dot));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == ".jpg" || extension == ".jpeg";
}

void collectJpegs(const Description& tree, const std::string& folder, Lines& jpegs) {
  for (const auto& name : tree.childrenOf(folder)) {
    const std::string path = under(folder, name);
    // A link is not a folder here even if it leads to one, so it is judged by its name.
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
  // Also true without any JPEG, as 0 equals 0.
  expectation.guard = expectation.jpegs == expectation.missing;
  if (!expectation.guard) expectation.deleted = std::move(orphans);
  return expectation;
}

}  // namespace fernhollow::testing::collection
