#include "options/config_line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "options/config_test_files.h"

namespace fernhollow::options {
namespace {

using Lines = std::vector<std::string>;
constexpr std::size_t kBuffer = LineReader::kBufferSize;

// All lines up to the end; a read error fails the test.
Lines readAll(LineReader& reader) {
  Lines lines;
  while (true) {
    NextLine next = reader.next();
    if (next.kind == NextLine::Kind::End) break;
    if (next.kind == NextLine::Kind::Error) {
      ADD_FAILURE() << "read error " << next.err;
      break;
    }
    lines.push_back(std::move(next.text));
  }
  // The end stays the end.
  EXPECT_EQ(reader.next().kind, NextLine::Kind::End);
  return lines;
}

struct LinesCase {
  const char* what;
  std::string content;
  Lines lines;
};

// Files and fetched bodies go through the same reader; both must give the same lines.
TEST(LineReader, SplitsAtLineFeedsAcrossBufferRefills) {
  const std::string full(kBuffer, 'a');
  const LinesCase cases[] = {
      {"empty", "", {}},
      {"one line without line feed", "abc", {"abc"}},
      {"one line with line feed", "abc\n", {"abc"}},
      {"empty lines are lines", "\n\nx\n\n", {"", "", "x", ""}},
      {"carriage returns are kept", "a\r\nb\r\n", {"a\r", "b\r"}},
      {"line feed as the buffer's last byte",
       std::string(kBuffer - 1, 'a') + "\nb",
       {std::string(kBuffer - 1, 'a'), "b"}},
      {"line feed as the next buffer's first byte", full + "\nb", {full, "b"}},
      {"line exactly filling the buffer, no line feed", full, {full}},
      {"line spanning three buffers",
       "x\n" + std::string(3 * kBuffer, 'b') + "\ny",
       {"x", std::string(3 * kBuffer, 'b'), "y"}},
      {"100 kB line", std::string(100 * 1024, 'c'), {std::string(100 * 1024, 'c')}},
      {"bytes are kept as they are", std::string("\0\xFF\n", 3), {std::string("\0\xFF", 2)}},
  };
  testing::ConfigFiles files;
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(c.what);
    LineReader fromBody(c.content);
    EXPECT_EQ(readAll(fromBody), c.lines);

    const std::string path = files.write("lines.txt", c.content);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    LineReader fromFile(fd);
    EXPECT_EQ(readAll(fromFile), c.lines);
    ::close(fd);
  }
}

TEST(LineReader, ReportsTheReadError) {
  testing::ConfigFiles files;
  const int fd = ::open(files.root().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  LineReader reader(fd);
  const NextLine next = reader.next();
  EXPECT_EQ(next.kind, NextLine::Kind::Error);
  EXPECT_EQ(next.err, EISDIR);
  ::close(fd);
}

}  // namespace
}  // namespace fernhollow::options
