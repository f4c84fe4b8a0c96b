#include "config/line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/tree.h"

namespace fernhollow::config {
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

// Hands out a text in pieces of a fixed size, then fails if asked to, as a transfer that
// breaks off would.
class PiecedSource : public base::ByteSource {
 public:
  PiecedSource(std::string text, std::size_t pieceSize, bool fails = false)
      : text_(std::move(text)), pieceSize_(pieceSize), fails_(fails) {}

  long read(char* into, std::size_t size) override {
    if (at_ == text_.size()) return fails_ ? -1 : 0;
    const std::size_t n = std::min({size, pieceSize_, text_.size() - at_});
    std::memcpy(into, text_.data() + at_, n);
    at_ += n;
    return static_cast<long>(n);
  }

 private:
  std::string text_;
  std::size_t pieceSize_;
  bool fails_;
  std::size_t at_ = 0;
};

struct LinesCase {
  const char* what;
  std::string content;
  Lines lines;
};

// Files, bodies arriving in pieces and bodies held whole go through the same reader; all
// must give the same lines.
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
  testing::TempTree files;
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(c.what);
    LineReader fromBody(c.content);
    EXPECT_EQ(readAll(fromBody), c.lines);

    for (const std::size_t pieceSize : {std::size_t{1}, std::size_t{7}, kBuffer + 1}) {
      SCOPED_TRACE(pieceSize);
      PiecedSource source(c.content, pieceSize);
      LineReader fromPieces(source);
      EXPECT_EQ(readAll(fromPieces), c.lines);
    }

    const std::string path = files.writeFile("lines.txt", c.content);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    LineReader fromFile(fd);
    EXPECT_EQ(readAll(fromFile), c.lines);
    ::close(fd);
  }
}

TEST(LineReader, ASourceThatFailsEndsWithAnError) {
  // The lines complete before the failure are handed out; a line cut short by it is not.
  PiecedSource source("a\nb\npartial", 3, true);
  LineReader reader(source);
  EXPECT_EQ(reader.next().text, "a");
  EXPECT_EQ(reader.next().text, "b");
  const NextLine failed = reader.next();
  EXPECT_EQ(failed.kind, NextLine::Kind::Error);
  EXPECT_EQ(failed.text, "");
  EXPECT_EQ(failed.err, 0);
  EXPECT_EQ(reader.next().kind, NextLine::Kind::End);
}

TEST(LineReader, ReportsTheReadError) {
  testing::TempTree files;
  const int fd = ::open(files.root().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  LineReader reader(fd);
  const NextLine next = reader.next();
  EXPECT_EQ(next.kind, NextLine::Kind::Error);
  EXPECT_EQ(next.err, EISDIR);
  ::close(fd);
}

}  // namespace
}  // namespace fernhollow::config
