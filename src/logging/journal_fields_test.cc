#include "logging/journal_fields.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace fernhollow::logging {
namespace {

// The number of verbs that take an argument.
int verbs(std::string_view format) {
  int count = 0;
  for (std::size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (format[i + 1] == 's' || format[i + 1] == 'd' || format[i + 1] == 'v') ++count;
    ++i;
  }
  return count;
}

// A row that could never match, or two rows for one text, would leave lines without
// their fields; a file argument beyond the format's verbs would never be found.
TEST(EventTable, EachRowIsFoundAndNamesAnArgumentOfItsFormat) {
  std::set<std::string_view> formats;
  std::set<std::string_view> events;
  for (const EventRow& row : eventRows()) {
    SCOPED_TRACE(row.format);
    EXPECT_TRUE(formats.insert(row.format).second) << "format twice";
    EXPECT_TRUE(events.insert(row.event).second) << "event twice: " << row.event;
    EXPECT_FALSE(row.event.empty());
    for (const char c : row.event) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '-') << row.event;
    EXPECT_GE(row.fileArgument, kNoFile);
    EXPECT_LT(row.fileArgument, verbs(row.format));
    EXPECT_EQ(subjectOf(row.format, {}).event, row.event);
  }
}

TEST(EventTable, TheFileIsTheRowsArgument) {
  struct Case {
    std::string_view format;
    std::vector<Arg> args;
    std::string_view event;
    std::optional<std::string_view> file;
  };
  const std::string jpg = "/photos/a.jpg";
  const Case cases[] = {
      {"Deleting %s", {jpg}, "deleting", jpg},
      {"Found jpeg with missing raw file, schedule for delete %s", {jpg}, "scheduled", jpg},
      {"Could not delete %s because of %v",
       {jpg, "remove: permission denied"},
       "delete-failed",
       jpg},
      {"Keeping %s as its raw file %s appeared since the scan",
       {jpg, "/photos/a.cr2"},
       "kept",
       jpg},
      // The JPEG, not the raw file named first.
      {"Found %s beside %s, but only a lower-case .cr2 counts as its raw file",
       {"/photos/a.CR2", jpg},
       "raw-name-case",
       jpg},
      {"Found %d of %d images to delete in %s", {2, 5, "/photos"}, "counts", std::nullopt},
      // An argument missing, or not a text, names no file.
      {"Deleting %s", {}, "deleting", std::nullopt},
      {"Deleting %s", {7}, "deleting", std::nullopt},
      {"Deleting  %s", {jpg}, "", std::nullopt},
      {"deleting %s", {jpg}, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const LineSubject subject = subjectOf(c.format, c.args);
    EXPECT_EQ(subject.event, c.event);
    EXPECT_EQ(subject.hasFile, c.file.has_value());
    if (c.file) {
      EXPECT_EQ(subject.file, *c.file);
    }
  }
}

}  // namespace
}  // namespace fernhollow::logging
