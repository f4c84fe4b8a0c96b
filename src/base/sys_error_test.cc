/*
 * Pins the exact wording of errno descriptions and of the file-system error text built from them,
 * fallback for unknown numbers included.
 */
#include "base/sys_error.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string_view>

namespace fernhollow::base {
namespace {

TEST(ErrnoTextTest, SystemDescriptionStartingInLowerCase) {
  struct Case {
    int err;
    std::string_view expected;
  };
  // The last two numbers have no system description and take the "errno N" form, sign included; in
  // the others only the first letter changes, as from "No such" to "no such".
  const Case cases[] = {
      {ENOENT, "no such file or directory"},
      {EACCES, "permission denied"},
      {ENOTDIR, "not a directory"},
      {ELOOP, "too many levels of symbolic links"},
      {ENOSPC, "no space left on device"},
      {EPIPE, "broken pipe"},
      {EISDIR, "is a directory"},
      {9999, "errno 9999"},
      {-1, "errno -1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errnoText(c.err), c.expected) << "errno " << c.err;
  }
}

TEST(FsErrorTest, TextNamesOperationPathAndReason) {
  EXPECT_EQ((FsError{"lstat", "photos", ENOENT}).text(), "lstat photos: no such file or directory");
  // The path is shown as it was handed over, blanks and all, not cleaned.
  EXPECT_EQ((FsError{"stat", "./a b//c.cr2", EACCES}).text(),
            "stat ./a b//c.cr2: permission denied");
  // The fallback follows the colon just as a description would.
  EXPECT_EQ((FsError{"remove", "x.jpg", 9999}).text(), "remove x.jpg: errno 9999");
}

}  // namespace
}  // namespace fernhollow::base
