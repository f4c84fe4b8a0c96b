#include "config/line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/descriptor.h"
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

// A file that can wait, opened for reading without waiting as the configuration reader
// opens it, and the writer's end that the test holds.
struct WaitingFile {
  base::Descriptor reading;
  base::Descriptor writing;
};

WaitingFile aPipe() {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
  return {base::Descriptor(ends[0]), base::Descriptor(ends[1])};
}

WaitingFile aFifo(const testing::TempTree& files) {
  const std::string path = files.path("fifo");
  if (::mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo: " << std::strerror(errno);
  base::Descriptor reading(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  base::Descriptor writing(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!reading || !writing) ADD_FAILURE() << "open fifo: " << std::strerror(errno);
  ::unlink(path.c_str());
  return {std::move(reading), std::move(writing)};
}

// The terminal's side opened anew by name, as a configuration named /dev/pts/N would be;
// the test types on the other side.
WaitingFile aTerminal() {
  int master = -1, slave = -1;
  char name[256] = {};
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty: " << std::strerror(errno);
  }
  base::Descriptor opened(slave);
  return {base::Descriptor(::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)),
          base::Descriptor(master)};
}

void send(const base::Descriptor& writing, const std::string& text) {
  ASSERT_EQ(::write(writing.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

struct WaitCase {
  const char* what;
  std::function<WaitingFile()> make;
  std::string sent;  // by the writer before the reading starts
  bool writerCloses;
  Lines lines;
  NextLine::Kind last;
};

// A FIFO, pipe or terminal whose writer stays idle is waited for until the deadline, and
// then no longer: what had come as whole lines is handed out, a part of a line is not.
// A writer that goes away ends the file as usual.
TEST(LineReader, AFileWhoseWriterIsIdleIsWaitedForUntilTheDeadline) {
  constexpr std::chrono::milliseconds kLimit(200);
  testing::TempTree files;
  const WaitCase cases[] = {
      {"a pipe, nothing sent", aPipe, "", false, {}, NextLine::Kind::OutOfTime},
      {"a pipe, a line and a part sent",
       aPipe,
       "a = 1\nb",
       false,
       {"a = 1"},
       NextLine::Kind::OutOfTime},
      {"a pipe whose writer closes", aPipe, "a = 1\nb", true, {"a = 1", "b"}, NextLine::Kind::End},
      {"a FIFO, nothing sent",
       [&files] { return aFifo(files); },
       "",
       false,
       {},
       NextLine::Kind::OutOfTime},
      {"a FIFO, a line sent",
       [&files] { return aFifo(files); },
       "a = 1\n",
       false,
       {"a = 1"},
       NextLine::Kind::OutOfTime},
      {"a FIFO whose writer closes",
       [&files] { return aFifo(files); },
       "a = 1\n",
       true,
       {"a = 1"},
       NextLine::Kind::End},
      {"a terminal, nothing typed", aTerminal, "", false, {}, NextLine::Kind::OutOfTime},
      {"a terminal, a line typed",
       aTerminal,
       "a = 1\n",
       false,
       {"a = 1"},
       NextLine::Kind::OutOfTime},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.what);
    WaitingFile file = c.make();
    ASSERT_TRUE(file.reading && file.writing);
    send(file.writing, c.sent);
    if (c.writerCloses) file.writing.reset();
    TextBudget budget = unlimited();
    const auto started = std::chrono::steady_clock::now();
    LineReader reader(file.reading.get(), budget, base::Deadline::after(kLimit));
    const Outcome outcome = readToTheEnd(reader);
    EXPECT_EQ(outcome.lines, c.lines);
    EXPECT_EQ(outcome.last, c.last);
    if (c.last == NextLine::Kind::OutOfTime) {
      EXPECT_GE(std::chrono::steady_clock::now() - started, kLimit);
    }
  }
}

// Nothing there yet is not the end: bytes that come within the deadline are read.
TEST(LineReader, BytesThatComeBeforeTheDeadlineAreRead) {
  WaitingFile file = aPipe();
  std::thread writer([&file] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    send(file.writing, "a = 1\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    send(file.writing, "b = 2\n");
    file.writing.reset();
  });
  TextBudget budget = unlimited();
  LineReader reader(file.reading.get(), budget, base::Deadline::after(std::chrono::seconds(30)));
  const Outcome outcome = readToTheEnd(reader);
  writer.join();
  EXPECT_EQ(outcome.lines, (Lines{"a = 1", "b = 2"}));
  EXPECT_EQ(outcome.last, NextLine::Kind::End);
}

// A file that never has to wait is not read past the deadline either.
TEST(LineReader, AFileIsNotReadPastTheDeadline) {
  testing::TempTree files;
  const std::string path = files.writeFile("lines.txt", "a = 1\n");
  const base::Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  TextBudget budget = unlimited();
  LineReader reader(fd.get(), budget, base::Deadline(base::Deadline::Clock::now()));
  const Outcome outcome = readToTheEnd(reader);
  EXPECT_EQ(outcome.lines, Lines{});
  EXPECT_EQ(outcome.last, NextLine::Kind::OutOfTime);
  EXPECT_EQ(budget.left, unlimited().left);
}

// A byte source that gave up at its deadline says so; the reader passes it on.
TEST(LineReader, AByteSourceOutOfTimeEndsSo) {
  class OutOfTime : public base::ByteSource {
   public:
    long read(char* into, std::size_t size) override {
      if (given_) return -1;
      given_ = true;
      const std::string text = "a = 1\npart";
      std::memcpy(into, text.data(), std::min(size, text.size()));
      return static_cast<long>(std::min(size, text.size()));
    }
    bool ranOutOfTime() const override { return given_; }

   private:
    bool given_ = false;
  } source;
  TextBudget budget = unlimited();
  LineReader reader(source, budget);
  const Outcome outcome = readToTheEnd(reader);
  EXPECT_EQ(outcome.lines, Lines{"a = 1"});
  EXPECT_EQ(outcome.last, NextLine::Kind::OutOfTime);
}

}  // namespace
}  // namespace fernhollow::config
