// The walk: visit order, which entries are collected, how paths are formed and logged.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/log_lines.h"
#include "support/runner.h"
#include "support/tree.h"

namespace fernhollow::testing {
namespace {

using Lines = std::vector<std::string>;

// The lines the walk itself writes.
Lines scanLines(const RunResult& result) {
  return linesStartingWith(logLines(result.out), {kFoundHead, kHiddenHead});
}

// Leaves out -dryRun and so depends on dry run being the default. Debug level brings in the lines
// for found, hidden, kept and checked files.
RunResult dryRunAtDebug(const std::string& root, const RunOptions& options = {}) {
  return runFernhollow({"-imagesRootPath=" + root, "-logLevel=debug"}, options);
}

// Names are compared within a folder, not as whole paths. "B" sorts before "a" by byte value,
// folder "a" before "a-b.jpg" as the shorter prefix, and "-" before ".". Sorting full paths would
// instead put a/x.jpg last, as "/" comes after both "-" and ".".
TEST(Walk, VisitsFoldersBeforeTheirContentsAndNamesInByteOrder) {
  TempTree tree;
  tree.addFile("a.jpg");
  tree.addFile("a.cr2");
  tree.addFile("a-b.jpg");
  tree.addFile("a/x.jpg");
  tree.addFile("B.jpg");
  const RunResult result = dryRunAtDebug(tree.root());
  EXPECT_EQ(result.exitStatus, 0) << result;
  const auto p = [&](const char* relative) { return tree.path(relative); };
  // All found lines come before the first sidecar check, so the walk is complete before any JPEG
  // is judged. Lines about folders without a RAW file follow the checks. The hints line counts 2
  // of the 3 scheduled JPEGs: a-b.jpg for its likeness to a.cr2 and a/x.jpg for its folder; B.jpg
  // has no hint.
  EXPECT_EQ(logLines(result.out), (Lines{
                                      startLine(),
                                      foundLine(p("B.jpg")),
                                      foundLine(p("a/x.jpg")),
                                      foundLine(p("a-b.jpg")),
                                      foundLine(p("a.jpg")),
                                      doesNotExistLine(p("B.cr2")),
                                      scheduleLine(p("B.jpg")),
                                      doesNotExistLine(p("a/x.cr2")),
                                      scheduleLine(p("a/x.jpg")),
                                      doesNotExistLine(p("a-b.cr2")),
                                      scheduleLine(p("a-b.jpg")),
                                      // "a-b" begins with the base name of a.cr2 and a "-".
                                      exportOfRawLine(p("a.cr2"), p("a-b.jpg")),
                                      existsLine(p("a.cr2")),
                                      keptLine(p("a.jpg")),
                                      noRawFolderLine(p("a"), 1),
                                      countsLine(3, 4, tree.root()),
                                      hintsLine(2, 3),
                                      dryRunLine(),
                                  }));
  EXPECT_EQ(result.err, "");
}

// Just the part from the last dot counts as the extension, so "jpg", "photo." and "photo.jpg.bak"
// are passed over, and ".jpe" is not accepted. ".jpg" is a hidden entry and is reported as such
// instead of being collected.
TEST(Walk, CollectsJpegExtensionsInAnyCaseOnly) {
  TempTree tree;
  for (const char* name : {".jpg", "jpg", "photo.", "photo.JPG", "photo.Jpeg", "photo.jpe",
                           "photo.jpeg", "photo.jpg.bak", "photo.CR2", "a.b.JPG", "a.b.cr2"}) {
    tree.addFile(name);
  }
  tree.addFile("2019.jpg/inner.jpg");
  const RunResult result = dryRunAtDebug(tree.root());
  EXPECT_EQ(result.exitStatus, 0) << result;
  const auto p = [&](const char* relative) { return tree.path(relative); };
  // A folder named like a JPEG is entered, not collected; the sidecar's extension is
  // exactly ".cr2", so photo.CR2 is no sidecar on a case-sensitive file system.
  EXPECT_EQ(linesStartingWith(logLines(result.out), {kFoundHead, kHiddenHead, "file "}),
            (Lines{
                hiddenLine(p(".jpg")),
                foundLine(p("2019.jpg/inner.jpg")),
                foundLine(p("a.b.JPG")),
                foundLine(p("photo.JPG")),
                foundLine(p("photo.Jpeg")),
                foundLine(p("photo.jpeg")),
                doesNotExistLine(p("2019.jpg/inner.cr2")),
                existsLine(p("a.b.cr2")),
                doesNotExistLine(p("photo.cr2")),
                doesNotExistLine(p("photo.cr2")),
                doesNotExistLine(p("photo.cr2")),
            }));
}

// A hidden folder gets a hidden line and is then walked like any other, so .thumbs/a.jpg is
// collected and counts in the 1 of 2. The hidden file .b.jpg gets the line too but is left out of
// the counts.
TEST(Walk, EntersHiddenFoldersButSkipsHiddenEntries) {
  TempTree tree;
  tree.addFile(".thumbs/a.jpg");
  tree.addFile(".thumbs/a.cr2");
  tree.addFile(".thumbs/.b.jpg");
  tree.addFile("c.jpg");
  const RunResult result = dryRunAtDebug(tree.root());
  EXPECT_EQ(result.exitStatus, 0) << result;
  const auto p = [&](const char* relative) { return tree.path(relative); };
  EXPECT_EQ(logLines(result.out), (Lines{
                                      startLine(),
                                      hiddenLine(p(".thumbs")),
                                      hiddenLine(p(".thumbs/.b.jpg")),
                                      foundLine(p(".thumbs/a.jpg")),
                                      foundLine(p("c.jpg")),
                                      existsLine(p(".thumbs/a.cr2")),
                                      keptLine(p(".thumbs/a.jpg")),
                                      doesNotExistLine(p("c.cr2")),
                                      scheduleLine(p("c.jpg")),
                                      countsLine(1, 2, tree.root()),
                                      dryRunLine(),
                                  }));
}

// Real/x.jpg must be found once, under its own path. If links were followed, it would turn up
// again below folder.jpg or plain. The link named plain leads to a folder but has no JPEG
// extension, so it leaves no line at all.
TEST(Walk, CollectsSymbolicLinksNamedLikeJpegsAndNeverFollowsThem) {
  TempTree tree;
  tree.addFile("real/x.jpg");
  tree.addFile("real/x.cr2");
  tree.addLink("real/x.jpg", "file.jpg");
  tree.addLink("real", "folder.jpg");
  tree.addLink("nowhere", "dangling.jpg");
  tree.addLink("real", "plain");
  const RunResult result = dryRunAtDebug(tree.root());
  EXPECT_EQ(result.exitStatus, 0) << result;
  // Dangling.jpg is listed like the others, since collecting goes by the link's name and does not
  // need its target.
  EXPECT_EQ(scanLines(result),
            (Lines{foundLine(tree.path("dangling.jpg")), foundLine(tree.path("file.jpg")),
                   foundLine(tree.path("folder.jpg")), foundLine(tree.path("real/x.jpg"))}));
}

// One spelling of the photos folder as root, with the working directory it is given from and the
// form its paths must take in the log.
struct RootCase {
  std::string workingDirectory;  // relative to the tree
  std::string root;              // as given on the command line
  std::string prefix;            // what the paths below the root begin with
  // True where the last element of the root is itself a dot, as in "." and "./". In "./photos/"
  // and "../photos" the last element is photos, so no hidden line is due.
  bool rootIsHidden;
};

// Paths below the root lose "./" and doubled slashes but keep a leading "..": "photos//" gives
// photos/a.jpg, "../photos" gives ../photos/a.jpg, and "." gives plain a.jpg.
TEST(Walk, PathsBelowARelativeRootAreJoinedAndCleaned) {
  const RootCase cases[] = {
      {"photos", ".", "", true},          {"photos", "./", "", true},
      {"", "photos", "photos/", false},   {"", "./photos/", "photos/", false},
      {"", "photos//", "photos/", false}, {"other", "../photos", "../photos/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    // A new tree for each case, because the real run deletes 2019/b.jpg and the next case needs it
    // again.
    TempTree tree;
    // Needed as the working directory from which "../photos" is resolved.
    tree.addFolder("other");
    tree.addFile("photos/a.jpg");
    tree.addFile("photos/a.cr2");
    tree.addFile("photos/2019/b.jpg");
    const RunResult result =
        runFernhollow({"-imagesRootPath=" + c.root, "-dryRun=false", "-logLevel=debug"},
                      {.workingDirectory = tree.path(c.workingDirectory)});
    EXPECT_EQ(result.exitStatus, 0) << result;
    Lines expected{startLine()};
    // The root's own hidden line comes first, as the walk visits the root before its contents, and
    // shows the root as typed.
    if (c.rootIsHidden) expected.push_back(hiddenLine(c.root));
    const std::string& p = c.prefix;
    for (const auto& line : {
             // File and folder paths carry the cleaned prefix, while the counts line repeats the
             // root as given: for "photos//" the log has photos/a.jpg but counts for "photos//".
             foundLine(p + "2019/b.jpg"),
             foundLine(p + "a.jpg"),
             doesNotExistLine(p + "2019/b.cr2"),
             scheduleLine(p + "2019/b.jpg"),
             existsLine(p + "a.cr2"),
             keptLine(p + "a.jpg"),
             noRawFolderLine(p + "2019", 1),
             countsLine(1, 2, c.root),
             hintsLine(1, 1),
             deletionStartLine(1),
             deletingLine(p + "2019/b.jpg"),
         }) {
      expected.push_back(line);
    }
    EXPECT_EQ(logLines(result.out), expected);
    // The folder 2019 stays although its one file has been deleted.
    EXPECT_EQ(tree.entries(),
              (Lines{"other/", "photos/", "photos/2019/", "photos/a.cr2", "photos/a.jpg"}));
  }
}

struct LinkRootCase {
  std::string root;  // relative to the tree
  int status;
  // What must follow the start line, which the test adds itself for all cases.
  Lines linesAfterStart;
};

// Without the slash the root is examined as a link and not entered. Named link, it is no JPEG,
// giving 0 of 0; named link.jpg, it is collected itself, giving 1 of 1. The guard refuses both
// with status 3. With the slash the path leads into photos, where b.jpg is the 1 orphan of 2.
TEST(Walk, ARootThatIsASymbolicLinkIsEnteredOnlyWithATrailingSlash) {
  TempTree tree;
  tree.addFile("photos/a.jpg");
  tree.addFile("photos/a.cr2");
  tree.addFile("photos/b.jpg");
  tree.addLink("photos", "link");
  tree.addLink("photos", "link.jpg");
  const std::string link = tree.path("link");
  const std::string linkJpg = tree.path("link.jpg");
  const std::string linkSlash = tree.path("link/");
  // In the last case the file paths are joined with a single slash, link/b.jpg, while the counts
  // line keeps the trailing slash of the root.
  const LinkRootCase cases[] = {
      {link, 3, {countsLine(0, 0, link), guardLines(link)[0], guardLines(link)[1]}},
      {linkJpg,
       3,
       {scheduleLine(linkJpg), countsLine(1, 1, linkJpg), guardLines(linkJpg)[0],
        guardLines(linkJpg)[1]}},
      {linkSlash,
       0,
       {scheduleLine(tree.path("link/b.jpg")), countsLine(1, 2, linkSlash), dryRunLine()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    // No -dryRun flag is given, so these are dry runs and the cases can share one tree.
    const RunResult result = runFernhollow({"-imagesRootPath=" + c.root});
    EXPECT_EQ(result.exitStatus, c.status) << result;
    Lines expected{startLine()};
    expected.insert(expected.end(), c.linesAfterStart.begin(), c.linesAfterStart.end());
    EXPECT_EQ(logLines(result.out), expected);
  }
}

// Each orphan has its real name and the form expected in the log. Backslashes, double quotes, tabs
// and line breaks are escaped, as are the byte ff, which is not valid UTF-8, and the no-break
// space; the accented letter and the ordinary blank stay as they are. Escaping must touch only the
// log, or the deletion would miss the files.
TEST(Walk, UnusualNamesAreQuotedInTheLogAndDeletedAsTheyAre) {
  TempTree tree;
  tree.addFile("keep.jpg");
  tree.addFile("keep.cr2");
  // Byte order of the names, with how each one reads inside the quoted message.
  const std::pair<std::string, std::string> orphans[] = {
      {"back\\slash.jpg", "back\\\\slash.jpg"},
      {"bad\xff.jpg", "bad\\xff.jpg"},
      {"caf\xc3\xa9.jpg", "caf\xc3\xa9.jpg"},
      {"line\nbreak.jpg", "line\\nbreak.jpg"},
      {"nb\xc2\xa0sp.jpg", "nb\\u00a0sp.jpg"},
      {"say \"hi\".jpg", "say \\\"hi\\\".jpg"},
      {"tab\t.jpg", "tab\\t.jpg"},
      {"with blank.jpg", "with blank.jpg"},
  };
  // Files are created under the raw names, while the expected lines below use the escaped ones.
  // The array must stay in byte order, because the same sequence is expected for scheduling and
  // for deleting.
  for (const auto& [name, logged] : orphans) tree.addFile(name);
  const RunResult result = runFernhollow({"-imagesRootPath=" + tree.root(), "-dryRun=false"});
  EXPECT_EQ(result.exitStatus, 0) << result;
  Lines expected{startLine()};
  for (const auto& [name, logged] : orphans) expected.push_back(scheduleLine(tree.path(logged)));
  // Eight orphans and keep.jpg make nine; without the keep pair it would be 8 of 8 and the guard
  // would refuse.
  expected.push_back(countsLine(8, 9, tree.root()));
  expected.push_back(deletionStartLine(8));
  for (const auto& [name, logged] : orphans) {
    expected.push_back(deletingLine(tree.path(logged)));
  }
  EXPECT_EQ(logLines(result.out), expected);
  EXPECT_EQ(tree.entries(), (Lines{"keep.cr2", "keep.jpg"}));
}

// A single JPEG lies 1,500 folders down, and the run must reach it, log its full path and delete
// it. The top pair makes it 1 of 2, which gets the run past the guard.
TEST(Walk, ADeepTreeIsScannedAndCleaned) {
  TempTree tree;
  std::string deep;
  // One-letter names hold the relative path to 3,008 characters: 1,500 times "d/" plus the 8 of
  // "deep.jpg". Longer names could exceed the path limit of 4,096 bytes on Linux.
  for (int level = 0; level < 1500; ++level) deep += "d/";
  deep += "deep.jpg";
  tree.addFile(deep);
  tree.addFile("top.jpg");
  tree.addFile("top.cr2");
  const RunResult result = runFernhollow({"-imagesRootPath=" + tree.root(), "-dryRun=false"});
  EXPECT_EQ(result.exitStatus, 0) << result;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(logLines(result.out),
            // Of the 1,500 folders without a RAW file the top-most is named.
            (Lines{startLine(), scheduleLine(tree.path(deep)), noRawFolderLine(tree.path("d"), 1),
                   countsLine(1, 2, tree.root()), hintsLine(1, 1), deletionStartLine(1),
                   deletingLine(tree.path(deep))}));
  EXPECT_FALSE(tree.has(deep));
  // Cutting off the 8 characters of "deep.jpg" leaves the innermost folder, which must outlive its
  // file.
  EXPECT_TRUE(tree.has(deep.substr(0, deep.size() - 8)));
}

}  // namespace
}  // namespace fernhollow::testing
