// The warnings about JPEGs scheduled for deletion that may be photos that were kept: a
// RAW file of another format or letter case beside one, a kept RAW file it looks like an
// export of, a folder without any RAW file. Each case is a tree, run as a dry run, as a
// real run and at debug level: the warnings stand where they belong among the matching's
// lines, and the counts, the guard and what is deleted are exactly those of the rule
// that only a lower-case ".cr2" keeps a JPEG.
#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/log_lines.h"
#include "support/runner.h"
#include "support/tree.h"

namespace fernhollow::testing {
namespace {

using Lines = std::vector<std::string>;

// One expected line of the matching, with paths relative to the tree, as they stand in
// the log once escaped.
struct Expect {
  enum Kind { Scheduled, InOtherCase, OtherFormat, ExportOf, NoRawFolder } kind;
  std::string first;   // the JPEG, the RAW file or the folder
  std::string second;  // the JPEG, after a RAW file
  int scheduled = 0;   // of a folder
};

Expect scheduled(std::string jpeg) { return {Expect::Scheduled, std::move(jpeg), ""}; }
Expect inOtherCase(std::string raw, std::string jpeg) {
  return {Expect::InOtherCase, std::move(raw), std::move(jpeg)};
}
Expect otherFormat(std::string raw, std::string jpeg) {
  return {Expect::OtherFormat, std::move(raw), std::move(jpeg)};
}
Expect exportOf(std::string raw, std::string jpeg) {
  return {Expect::ExportOf, std::move(raw), std::move(jpeg)};
}
Expect noRaw(std::string folder, int jpegs) {
  return {Expect::NoRawFolder, std::move(folder), "", jpegs};
}

struct Entry {
  enum Kind { File, Folder, Link } kind;
  std::string path;    // as created; may hold control characters
  std::string target;  // of a link
};

Entry file(std::string path) { return {Entry::File, std::move(path), ""}; }
Entry folder(std::string path) { return {Entry::Folder, std::move(path), ""}; }
Entry link(std::string target, std::string path) {
  return {Entry::Link, std::move(path), std::move(target)};
}

struct HintCase {
  std::string name;
  std::vector<Entry> entries;
  // The matching's lines in order, up to the counts line.
  std::vector<Expect> matching;
  int jpegs;   // all the JPEGs collected
  int hinted;  // the closing warning's count; 0: no such line
  // What the real run deletes, as created; in log order, which the schedule lines give.
  std::vector<std::string> deleted;
};

// A JPEG that keeps its sidecar in every tree that is not about the guard.
const std::vector<Entry> kKept = {file("keep.jpg"), file("keep.cr2")};

std::vector<Entry> withKept(std::vector<Entry> entries) {
  entries.insert(entries.end(), kKept.begin(), kKept.end());
  return entries;
}

const HintCase kCases[] = {
    {"RAW files of other formats, in any letter case",
     withKept({file("c/IMG_1.JPG"), file("c/IMG_1.CR3"), file("c/DSC_3.JPG"), file("c/DSC_3.NEF"),
               file("c/x.jpg"), file("c/x.dng"), file("c/a.Jpeg"), file("c/a.NeF"), file("c/b.jpg"),
               file("c/b.rw2"), file("c/IMG_2.jpg"), file("c/IMG_2.cr2")}),
     {scheduled("c/DSC_3.JPG"), otherFormat("c/DSC_3.NEF", "c/DSC_3.JPG"), scheduled("c/IMG_1.JPG"),
      otherFormat("c/IMG_1.CR3", "c/IMG_1.JPG"), scheduled("c/a.Jpeg"),
      otherFormat("c/a.NeF", "c/a.Jpeg"), scheduled("c/b.jpg"), otherFormat("c/b.rw2", "c/b.jpg"),
      scheduled("c/x.jpg"), otherFormat("c/x.dng", "c/x.jpg")},
     7,
     5,
     {"c/DSC_3.JPG", "c/IMG_1.JPG", "c/a.Jpeg", "c/b.jpg", "c/x.jpg"}},
    {".cr2 in another letter case comes first, its line as ever",
     withKept({file("c/IMG_5.JPG"), file("c/IMG_5.CR2"), file("c/IMG_5.NEF"), file("c/IMG_6.jpg"),
               file("c/IMG_6.cR2")}),
     {scheduled("c/IMG_5.JPG"), inOtherCase("c/IMG_5.CR2", "c/IMG_5.JPG"), scheduled("c/IMG_6.jpg"),
      inOtherCase("c/IMG_6.cR2", "c/IMG_6.jpg")},
     3,
     2,
     {"c/IMG_5.JPG", "c/IMG_6.jpg"}},
    {"exports and copies of a kept RAW file",
     withKept({file("s/IMG_0042.cr2"), file("s/IMG_0042.jpg"), file("s/IMG_0042-Edit.jpg"),
               file("s/IMG_0042_01.jpg"), file("s/IMG_0042 copy.jpg"), file("s/IMG_00421.jpg"),
               file("s/DSC_7.ARW"), file("s/DSC_7-web.JPG")}),
     {scheduled("s/DSC_7-web.JPG"), exportOf("s/DSC_7.ARW", "s/DSC_7-web.JPG"),
      scheduled("s/IMG_0042 copy.jpg"), exportOf("s/IMG_0042.cr2", "s/IMG_0042 copy.jpg"),
      scheduled("s/IMG_0042-Edit.jpg"), exportOf("s/IMG_0042.cr2", "s/IMG_0042-Edit.jpg"),
      // A digit after the base name: another shot, culled.
      scheduled("s/IMG_00421.jpg"), scheduled("s/IMG_0042_01.jpg"),
      exportOf("s/IMG_0042.cr2", "s/IMG_0042_01.jpg")},
     7,
     4,
     {"s/DSC_7-web.JPG", "s/IMG_0042 copy.jpg", "s/IMG_0042-Edit.jpg", "s/IMG_00421.jpg",
      "s/IMG_0042_01.jpg"}},
    {"a culled shot and a JPEG without relatives beside RAW files get none",
     {file("shoot/IMG_1.jpg"), file("shoot/IMG_1.cr2"), file("shoot/IMG_2.jpg"),
      file("shoot/PXL_3.jpg"), file("shoot/IMG_4.cr2")},
     {scheduled("shoot/IMG_2.jpg"), scheduled("shoot/PXL_3.jpg")},
     3,
     0,
     {"shoot/IMG_2.jpg", "shoot/PXL_3.jpg"}},
    {"thumbnail folders nested as a NAS makes them: one line for the top-most",
     withKept({file("p/IMG_1.jpg"), file("p/IMG_1.cr2"),
               file("p/@eaDir/IMG_1.jpg/SYNOPHOTO_THUMB_M.jpg"),
               file("p/@eaDir/IMG_1.jpg/SYNOPHOTO_THUMB_XL.jpg"),
               file("p/@eaDir/IMG_2.jpg/SYNOPHOTO_THUMB_M.jpg"), file("p/.thumbnails/IMG_1.jpg")}),
     {scheduled("p/.thumbnails/IMG_1.jpg"), scheduled("p/@eaDir/IMG_1.jpg/SYNOPHOTO_THUMB_M.jpg"),
      scheduled("p/@eaDir/IMG_1.jpg/SYNOPHOTO_THUMB_XL.jpg"),
      scheduled("p/@eaDir/IMG_2.jpg/SYNOPHOTO_THUMB_M.jpg"), noRaw("p/.thumbnails", 1),
      noRaw("p/@eaDir", 3)},
     6,
     4,
     {"p/.thumbnails/IMG_1.jpg", "p/@eaDir/IMG_1.jpg/SYNOPHOTO_THUMB_M.jpg",
      "p/@eaDir/IMG_1.jpg/SYNOPHOTO_THUMB_XL.jpg", "p/@eaDir/IMG_2.jpg/SYNOPHOTO_THUMB_M.jpg"}},
    {"a shoot culled to the last picture, phone pictures, and a RAW file further down",
     {file("2019/a/IMG_1.jpg"), file("2019/a/IMG_2.JPG"), file("2019/b/IMG_3.jpg"),
      file("2019/b/IMG_3.cr2"), file("trip/IMG_9.jpg"), file("trip/phone/PXL_1.jpg"),
      file("trip/raw/IMG_9.cr2")},
     {scheduled("2019/a/IMG_1.jpg"), scheduled("2019/a/IMG_2.JPG"), scheduled("trip/IMG_9.jpg"),
      scheduled("trip/phone/PXL_1.jpg"), noRaw("2019/a", 2), noRaw("trip/phone", 1)},
     5,
     3,
     {"2019/a/IMG_1.jpg", "2019/a/IMG_2.JPG", "trip/IMG_9.jpg", "trip/phone/PXL_1.jpg"}},
    {"names that are no RAW file: a folder, a hidden file, an edit file",
     withKept({file("d/x.jpg"), folder("d/x.NEF"), file("d/._y.CR2"), file("d/y.jpg"),
               file("d/y.NEF.xmp"), file("d/z-1.jpg"), folder("d/z.cr2"), file("e/w.jpg"),
               link("nowhere", "e/w.NEF")}),
     {scheduled("d/x.jpg"), scheduled("d/y.jpg"), scheduled("d/z-1.jpg"),
      // A link counts by its name, whatever it leads to.
      scheduled("e/w.jpg"), otherFormat("e/w.NEF", "e/w.jpg"), noRaw("d", 3)},
     5,
     4,
     {"d/x.jpg", "d/y.jpg", "d/z-1.jpg", "e/w.jpg"}},
    {"a sidecar that is a folder is the folder's RAW file",
     withKept({file("f/a.jpg"), folder("f/a.cr2"), file("f/b.jpg")}),
     {scheduled("f/b.jpg")},
     3,
     0,
     {"f/b.jpg"}},
    {"the root itself is never named: JPEGs beside RAW files further down",
     {file("wallpaper.jpg"), file("2019/IMG_1.jpg"), file("2019/IMG_1.cr2")},
     {scheduled("wallpaper.jpg")},
     2,
     0,
     {"wallpaper.jpg"}},
    {"control characters in names are escaped in the warnings",
     withKept({file("n/line\nbreak.jpg"), file("n/line\nbreak.NEF"), file("n/esc\x1b.cr2"),
               file("n/esc\x1b-Edit.jpg"), file("tab\tdir/x.jpg")}),
     {scheduled("n/esc\\x1b-Edit.jpg"), exportOf("n/esc\\x1b.cr2", "n/esc\\x1b-Edit.jpg"),
      scheduled("n/line\\nbreak.jpg"), otherFormat("n/line\\nbreak.NEF", "n/line\\nbreak.jpg"),
      scheduled("tab\\tdir/x.jpg"), noRaw("tab\\tdir", 1)},
     4,
     3,
     {"n/esc\x1b-Edit.jpg", "n/line\nbreak.jpg", "tab\tdir/x.jpg"}},
};

std::string lineOf(const TempTree& tree, const Expect& e) {
  switch (e.kind) {
    case Expect::Scheduled:
      return infoLine("Found jpeg with missing raw file, schedule for delete " +
                      tree.path(e.first));
    case Expect::InOtherCase:
      return rawInOtherCaseLine(tree.path(e.first), tree.path(e.second));
    case Expect::OtherFormat:
      return rawOfOtherFormatLine(tree.path(e.first), tree.path(e.second));
    case Expect::ExportOf:
      return exportOfRawLine(tree.path(e.first), tree.path(e.second));
    case Expect::NoRawFolder:
      return noRawFolderLine(tree.path(e.first), e.scheduled);
  }
  return {};
}

void make(const TempTree& tree, const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    switch (entry.kind) {
      case Entry::File:
        tree.addFile(entry.path);
        break;
      case Entry::Folder:
        tree.addFolder(entry.path);
        break;
      case Entry::Link:
        tree.addLink(entry.target, entry.path);
        break;
    }
  }
}

// The log up to the line after the counts: the matching's lines, the counts, the sum.
Lines reportOf(const TempTree& tree, const HintCase& c) {
  Lines lines{startLine()};
  int missing = 0;
  for (const Expect& e : c.matching) {
    lines.push_back(lineOf(tree, e));
    if (e.kind == Expect::Scheduled) ++missing;
  }
  lines.push_back(countsLine(missing, c.jpegs, tree.root()));
  if (c.hinted > 0) lines.push_back(hintsLine(c.hinted, missing));
  return lines;
}

Lines withoutDebugLines(const Lines& lines) {
  Lines kept;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(kept),
               [](const std::string& line) { return !line.starts_with("level=debug "); });
  return kept;
}

TEST(Hints, NameTheJpegsThatMayBeKeptPhotosAndChangeNothingOfTheRun) {
  for (const HintCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    make(tree, c.entries);
    const Lines report = reportOf(tree, c);
    const std::string rootOption = "-imagesRootPath=" + tree.root();

    Lines dryRun = report;
    dryRun.push_back(dryRunLine());
    const RunResult dry = runFernhollow({rootOption});
    EXPECT_EQ(dry.exitStatus, 0) << dry;
    EXPECT_EQ(logLines(dry.out), dryRun);

    // At debug level the same lines, in the same places among those of every JPEG.
    const RunResult debug = runFernhollow({rootOption, "-logLevel=debug"});
    EXPECT_EQ(debug.exitStatus, 0) << debug;
    EXPECT_EQ(withoutDebugLines(logLines(debug.out)), dryRun);

    // The deletions follow the schedule lines; the table names the files as created.
    ASSERT_EQ(std::count_if(c.matching.begin(), c.matching.end(),
                            [](const Expect& e) { return e.kind == Expect::Scheduled; }),
              static_cast<long>(c.deleted.size()));
    const Lines before = tree.entries();
    Lines realRun = report;
    realRun.push_back(
        infoLine("Starting to delete " + std::to_string(c.deleted.size()) + " files..."));
    for (const Expect& e : c.matching) {
      if (e.kind == Expect::Scheduled) {
        realRun.push_back(infoLine("Deleting " + tree.path(e.first)));
      }
    }
    const RunResult real = runFernhollow({rootOption, "-dryRun=false"});
    EXPECT_EQ(real.exitStatus, 0) << real;
    EXPECT_EQ(logLines(real.out), realRun);
    // Exactly the JPEGs without a lower-case .cr2 are gone.
    Lines expectedLeft;
    std::copy_if(before.begin(), before.end(), std::back_inserter(expectedLeft),
                 [&](const std::string& entry) {
                   return std::find(c.deleted.begin(), c.deleted.end(), entry) == c.deleted.end();
                 });
    EXPECT_EQ(tree.entries(), expectedLeft);
  }
}

// A root without any RAW file is the guard's: its folders are named, and the run refuses
// as ever, dry or not, deleting nothing.
TEST(Hints, ARootWithoutAnyRawFileIsRefusedAsEver) {
  TempTree tree;
  make(tree, {file("export/a.jpg"), file("export/web/b.jpg"), file("c.jpg"), file("d.JPG"),
              file("d-1.jpg")});
  const Lines before = tree.entries();
  Lines expected{startLine()};
  for (const char* jpeg : {"c.jpg", "d-1.jpg", "d.JPG", "export/a.jpg", "export/web/b.jpg"}) {
    expected.push_back(
        infoLine("Found jpeg with missing raw file, schedule for delete " + tree.path(jpeg)));
  }
  expected.push_back(noRawFolderLine(tree.path("export"), 2));
  expected.push_back(countsLine(5, 5, tree.root()));
  expected.push_back(hintsLine(2, 5));
  for (const std::string& line : guardLines(tree.root())) expected.push_back(line);
  for (const char* dryRun : {"-dryRun=true", "-dryRun=false"}) {
    SCOPED_TRACE(dryRun);
    const RunResult result = runFernhollow({"-imagesRootPath=" + tree.root(), dryRun});
    EXPECT_EQ(result.exitStatus, 3) << result;
    EXPECT_EQ(logLines(result.out), expected);
  }
  EXPECT_EQ(tree.entries(), before);
}

}  // namespace
}  // namespace fernhollow::testing
