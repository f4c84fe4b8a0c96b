#include "support/collection_model.h"

#include <set>
#include <string>

#include "gtest/gtest.h"
#include "support/random_collection.h"

namespace fernhollow::testing::collection {
namespace {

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
}  // namespace fernhollow::testing::collection
