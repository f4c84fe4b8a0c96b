#include "config/line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "support/tree.h"

namespace fernhollow::config {
namespace {

using Lines = std::vector<std::string>;
constexpr std::size_t kBuffer = LineReader::kBufferSize;

// A budget that no case here comes near.
TextBudget unlimited() { return {std::numeric_limits<std::size_t>::max()}; }

// All lines up to the end; a read error or a budget that runs out fails the test.
Lines readAll(LineReader& reader) {
  Lines lines;
  while (true) {
    const NextLine next = reader.next();
    if (next.kind == NextLine::Kind::End) break;
    if (next.kind != NextLine::Kind::Line) {
      ADD_FAILURE() << "read error " << next.err << " or too large";
      break;
    }
    lines.emplace_back(next.text);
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
    TextBudget budget = unlimited();
    LineReader fromBody(c.content, budget);
    EXPECT_EQ(readAll(fromBody), c.lines);

    for (const std::size_t pieceSize : {std::size_t{1}, std::size_t{7}, kBuffer + 1}) {
      SCOPED_TRACE(pieceSize);
      PiecedSource source(c.content, pieceSize);
      LineReader fromPieces(source, budget);
      EXPECT_EQ(readAll(fromPieces), c.lines);
    }

    const std::string path = files.writeFile("lines.txt", c.content);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    LineReader fromFile(fd, budget);
    EXPECT_EQ(readAll(fromFile), c.lines);
    ::close(fd);
  }
}

TEST(LineReader, ASourceThatFailsEndsWithAnError) {
  // The lines complete before the failure are handed out; a line cut short by it is not.
  PiecedSource source("a\nb\npartial", 3, true);
  TextBudget budget = unlimited();
  LineReader reader(source, budget);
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
  TextBudget budget = unlimited();
  LineReader reader(fd, budget);
  const NextLine next = reader.next();
  EXPECT_EQ(next.kind, NextLine::Kind::Error);
  EXPECT_EQ(next.err, EISDIR);
  ::close(fd);
}

// Hands out the same bytes again and again, and never ends; counts what it handed out.
class EndlessSource : public base::ByteSource {
 public:
  explicit EndlessSource(std::string unit) : unit_(std::move(unit)) {}

  long read(char* into, std::size_t size) override {
    for (std::size_t i = 0; i < size; ++i) into[i] = unit_[(handedOut_ + i) % unit_.size()];
    handedOut_ += size;
    return static_cast<long>(size);
  }
  std::size_t handedOut() const { return handedOut_; }

 private:
  std::string unit_;
  std::size_t handedOut_ = 0;
};

// The kinds of next() up to the end, and the lines among them.
struct Outcome {
  Lines lines;
  NextLine::Kind last;
};

Outcome readToTheEnd(LineReader& reader) {
  Outcome outcome;
  while (true) {
    const NextLine next = reader.next();
    if (next.kind != NextLine::Kind::Line) {
      outcome.last = next.kind;
      EXPECT_EQ(reader.next().kind, NextLine::Kind::End);
      return outcome;
    }
    outcome.lines.emplace_back(next.text);
  }
}

struct BudgetCase {
  const char* what;
  std::string content;
  std::size_t budget;
  Lines lines;  // handed out before the outcome
  NextLine::Kind last;
};

// Every byte counts, line feeds too; what is left is the text beyond the budget, and no
// more of it is handed out, whatever piece it arrives in.
TEST(LineReader, TextBeyondTheBudgetIsTooLarge) {
  const std::string longLine(3 * kBuffer, 'x');
  const BudgetCase cases[] = {
      {"exactly the budget", "ab\ncd", 5, {"ab", "cd"}, NextLine::Kind::End},
      {"exactly the budget, with the last line feed",
       "ab\ncd\n",
       6,
       {"ab", "cd"},
       NextLine::Kind::End},
      {"one byte more", "ab\ncde", 5, {"ab"}, NextLine::Kind::TooLarge},
      {"the last line feed is one byte more", "ab\ncd\n", 5, {"ab"}, NextLine::Kind::TooLarge},
      {"a long line across refills, one byte more",
       longLine,
       longLine.size() - 1,
       {},
       NextLine::Kind::TooLarge},
      {"a long line across refills, exactly",
       longLine + "\nz",
       longLine.size() + 2,
       {longLine, "z"},
       NextLine::Kind::End},
      {"nothing at all", "", 0, {}, NextLine::Kind::End},
      {"no budget", "a", 0, {}, NextLine::Kind::TooLarge},
  };
  for (const BudgetCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::size_t pieceSize : {std::size_t{1}, std::size_t{7}, kBuffer + 1}) {
      SCOPED_TRACE(pieceSize);
      PiecedSource source(c.content, pieceSize);
      TextBudget budget{c.budget};
      LineReader reader(source, budget);
      const Outcome outcome = readToTheEnd(reader);
      EXPECT_EQ(outcome.lines, c.lines);
      EXPECT_EQ(outcome.last, c.last);
    }
  }
}

TEST(LineReader, ReadersOfOneReadShareTheBudget) {
  TextBudget budget{8};
  PiecedSource first("abc\n", 2);
  LineReader firstReader(first, budget);
  EXPECT_EQ(readToTheEnd(firstReader).last, NextLine::Kind::End);
  EXPECT_EQ(budget.left, 4u);
  PiecedSource second("defgh", 2);
  LineReader secondReader(second, budget);
  EXPECT_EQ(readToTheEnd(secondReader).last, NextLine::Kind::TooLarge);
}

// A source that never ends is read no further than the budget and one buffer beyond
// it: the reader stops before the line grows past the budget.
TEST(LineReader, AnEndlessSourceEndsAtTheBudget) {
  constexpr std::size_t kBudget = 1 << 20;
  for (const char* unit : {"x", "a = 1\n"}) {
    SCOPED_TRACE(unit);
    EndlessSource source(unit);
    TextBudget budget{kBudget};
    LineReader reader(source, budget);
    EXPECT_EQ(readToTheEnd(reader).last, NextLine::Kind::TooLarge);
    EXPECT_LE(source.handedOut(), kBudget + kBuffer);
  }
}

}  // namespace
}  // namespace fernhollow::config
