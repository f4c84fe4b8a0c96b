/*
 * Runs the journal output against a local socket standing in for journald and compares what
 * arrives there, what lands on the fallback stream and what is said on standard error. A message
 * is wrapped in a record, written through a JournalOutput, then taken from the socket and parsed
 * back into fields. The expected text comes from formatting the same record again, so its stored
 * clock readings must not change between the two. Refusals come from a missing socket, a closed
 * one, a full queue and an oversized line. The last test checks the parsing and matching of
 * JOURNAL_STREAM values without any socket.
 */
#include "logging/journal_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "logging/journal_fields.h"
#include "support/descriptors.h"
#include "support/emulator.h"
#include "support/journal.h"
#include "support/tree.h"

namespace fernhollow::logging {
namespace {

using testing::JournalEntry;
using Fields = testing::JournalFields;

std::optional<Fields> parseEntry(std::string_view bytes) {
  return testing::parseJournalEntry(bytes);
}

// The test's stand-in for journald, in a scratch folder of its own.
class TestJournal {
 public:
  const std::string& path() const { return socket_.path(); }
  void close() { socket_.close(); }
  std::vector<JournalEntry> take() { return socket_.take(); }

 private:
  // Declared before socket_, whose path is made from it; destruction runs in reverse, so the
  // socket goes before its folder.
  testing::TempTree tree_;
  testing::TestJournalSocket socket_{tree_.path("socket")};
};

// Standard error into a file while the test runs, for the notices.
class CapturedStandardError {
 public:
  // The notices are written to descriptor 2 directly, so the descriptor itself is replaced. The
  // old one is duplicated first, or there would be nothing to restore.
  CapturedStandardError() : copy_(testing::unnamedFile()), saved_(::dup(2)) {
    EXPECT_GE(copy_, 0);
    EXPECT_GE(saved_, 0);
    EXPECT_EQ(::dup2(copy_, 2), 2);
  }
  ~CapturedStandardError() {
    ::dup2(saved_, 2);
    ::close(saved_);
    ::close(copy_);
  }
  std::string text() const { return testing::contentsOf(copy_); }

 private:
  int copy_;
  int saved_;
};

// A message and the record the log would make of it.
struct Logged {
  // Builds a chain of views inside the object: record.message spans piece, and piece views
  // message. Moving or copying the object would leave the record pointing into the old one.
  explicit Logged(std::string text, Level level = Level::Info) : message(std::move(text)) {
    piece = message;
    record.level = level;
    ::clock_gettime(CLOCK_REALTIME, &record.wallTime);
    ::clock_gettime(CLOCK_MONOTONIC, &record.monotonicTime);
    record.message = {&piece, 1};
  }
  Logged(const Logged&) = delete;  // the record views the message
  Logged& operator=(const Logged&) = delete;

  // Formats the stored clock readings again with a fresh cache, so the result matches what the
  // output wrote however much later it is called. It ends with a line feed, which callers cut off
  // before comparing with MESSAGE.
  std::string plainLine() const {
    TimestampCache cache;
    std::string line;
    appendPlainLine(line, record, cache);
    return line;
  }

  std::string message;
  std::string_view piece;
  Record record;
};

constexpr std::chrono::milliseconds kShortWait{20};

class JournalWriter : public ::testing::Test {
 protected:
  // Writes the message to the journal with what the table finds for `format`.
  void write(const Logged& logged, std::string_view format = {},
             std::initializer_list<Arg> args = {}) {
    // With the default empty format the tests expect no event and no file, so the entry holds only
    // PRIORITY, SYSLOG_IDENTIFIER and MESSAGE. The subject holds views, which is sound here
    // because the argument list outlives the call.
    output_.write(logged.record, subjectOf(format, std::span<const Arg>(args.begin(), args.size())),
                  cache_, buffer_, fallback_);
  }
  std::string fallbackText() const { return testing::contentsOf(fallbackFd_); }

  TestJournal journal_;
  // Needs journal_ above it for the path. The sending socket is opened only at the first write.
  JournalOutput output_{journal_.path(), kShortWait};
  TimestampCache cache_;
  std::string buffer_;
  // Must precede fallback_, which is initialised from it.
  int fallbackFd_ = testing::unnamedFile();
  Stream fallback_{fallbackFd_, "/dev/stdout"};

  void TearDown() override { ::close(fallbackFd_); }
};

TEST_F(JournalWriter, SendsThePlainLineWithItsPriorityAndTheTablesFields) {
  const std::string path = "/photos/2019/IMG 0001.jpg";
  const Logged deleting("Deleting " + path);
  const Logged unknown("a line the table does not know", Level::Debug);
  write(deleting, "Deleting %s", {path});
  write(unknown, "a line the table does not know");

  const std::vector<JournalEntry> entries = journal_.take();
  ASSERT_EQ(entries.size(), 2u);
  const std::string line = deleting.plainLine();
  // The order matters: fields are compared in the sequence JournalOutput::write adds them, with
  // MESSAGE last.
  EXPECT_EQ(parseEntry(entries[0].bytes), (Fields{{"PRIORITY", "6"},
                                                  {"SYSLOG_IDENTIFIER", "fernhollow"},
                                                  {"FERNHOLLOW_EVENT", "deleting"},
                                                  {"FERNHOLLOW_FILE", path},
                                                  {"MESSAGE", line.substr(0, line.size() - 1)}}));
  const std::string other = unknown.plainLine();
  EXPECT_EQ(parseEntry(entries[1].bytes), (Fields{{"PRIORITY", "7"},
                                                  {"SYSLOG_IDENTIFIER", "fernhollow"},
                                                  {"MESSAGE", other.substr(0, other.size() - 1)}}));
  EXPECT_FALSE(entries[0].inMemfd);
  EXPECT_EQ(fallbackText(), "");
}

TEST_F(JournalWriter, PriorityFollowsTheLevel) {
  const std::pair<Level, std::string> cases[] = {
      {Level::Panic, "2"}, {Level::Fatal, "2"}, {Level::Error, "3"}, {Level::Warn, "4"},
      {Level::Info, "6"},  {Level::Debug, "7"}, {Level::Trace, "7"},
  };
  for (const auto& [level, priority] : cases) write(Logged("m", level));
  const std::vector<JournalEntry> entries = journal_.take();
  ASSERT_EQ(entries.size(), std::size(cases));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::optional<Fields> fields = parseEntry(entries[i].bytes);
    ASSERT_TRUE(fields);
    // PRIORITY is the first field written, so front() is enough.
    EXPECT_EQ(fields->front(), (std::pair<std::string, std::string>{"PRIORITY", cases[i].second}))
        << plainName(cases[i].first);
  }
}

// A file name may hold a line feed: the field then takes the length-prefixed form, byte
// for byte, while the message shows the line feed escaped as the plain line does.
TEST_F(JournalWriter, AValueWithALineFeedIsSentBinarySafe) {
  const std::string path = "/photos/new\nline.jpg";
  const Logged logged("Deleting " + path);
  write(logged, "Deleting %s", {path});
  const std::vector<JournalEntry> entries = journal_.take();
  ASSERT_EQ(entries.size(), 1u);
  std::string expected = "FERNHOLLOW_FILE\n";
  // The length is 64-bit little-endian. This path has 20 bytes, the line feed counted as one, so
  // the field carries a byte of 20 and then seven zero bytes. One byte suffices only while the
  // path is shorter than 256.
  expected.push_back(static_cast<char>(path.size()));
  expected.append(7, '\0');
  expected.append(path).push_back('\n');
  EXPECT_NE(entries[0].bytes.find(expected), std::string::npos);
  EXPECT_NE(entries[0].bytes.find("MESSAGE=time=\""), std::string::npos);
  // In the raw string \n is two characters, a backslash and an n, as the escaped line has it.
  EXPECT_NE(entries[0].bytes.find(R"(msg="Deleting /photos/new\nline.jpg")"), std::string::npos);

  std::string field;
  appendField(field, {"A", "x\ny"});
  // The explicit size keeps the constructor from stopping at the first zero byte: 1 for the name,
  // 1 line feed, 8 for the length, 3 for the value and 1 closing line feed make 14.
  EXPECT_EQ(field, std::string("A\n\x03\0\0\0\0\0\0\0x\ny\n", 14));
  field.clear();
  // Only a line feed selects the length-prefixed form; an equals sign or a space in the value does
  // not.
  appendField(field, {"B", "plain = text"});
  EXPECT_EQ(field, "B=plain = text\n");
}

// Past a datagram's size the entry goes in a sealed memfd; past the largest entry the
// line goes to standard output, whole, where journald would keep it in pieces.
TEST_F(JournalWriter, LongLinesGoInAMemfdOrToStandardOutput) {
  if (fernhollow::testing::underEmulation()) {
    GTEST_SKIP() << "under user-mode emulation a sealed memfd handed over in a control message "
                    "(SCM_RIGHTS) does not reach the receiver as it does natively";
  }
  CapturedStandardError errors;
  // The message has 204804 bytes, so its line bound is 96 + 4 * 204804 = 819312, far above the
  // 65536 of a datagram, while the entry really written stays below the 1048576 limit.
  const Logged longLine(std::string(200 * 1024, 'a') + " end", Level::Warn);
  write(longLine);
  const std::vector<JournalEntry> entries = journal_.take();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].inMemfd);
  EXPECT_TRUE(entries[0].sealed);
  const std::string line = longLine.plainLine();
  EXPECT_EQ(parseEntry(entries[0].bytes), (Fields{{"PRIORITY", "4"},
                                                  {"SYSLOG_IDENTIFIER", "fernhollow"},
                                                  {"MESSAGE", line.substr(0, line.size() - 1)}}));
  EXPECT_EQ(fallbackText(), "");

  // The message alone equals the limit, so the field names and the rest of the line push the entry
  // over it. That shows only while the pieces are being written; the memfd is then dropped unsent
  // and the line is built again for the fallback.
  const Logged tooLong(std::string(kLargestEntry, 'b'));
  write(tooLong);
  EXPECT_TRUE(journal_.take().empty());
  EXPECT_EQ(fallbackText(), tooLong.plainLine());
  EXPECT_EQ(errors.text(),
            "Failed to write to the journal, an entry of more than 1048576 bytes: message too "
            "long; writing to standard output instead\n");
}

// Every refused line is on standard output, whole and in order; the refusal is said once.
TEST_F(JournalWriter, ARefusedLineGoesToStandardOutputAndIsSaidOnce) {
  struct Case {
    const char* what;
    std::string socketPath;
    std::string reason;
  };
  TestJournal closed;
  // Expecting "connection refused" rather than "no such file or directory" relies on the socket's
  // file staying in place after the close.
  closed.close();
  const std::string missing = journal_.path() + "-missing";
  const Case cases[] = {
      {"no socket", missing, "sendmsg " + missing + ": no such file or directory"},
      {"nobody receiving", closed.path(), "sendmsg " + closed.path() + ": connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CapturedStandardError errors;
    const int fd = testing::unnamedFile();
    // A new output for each case, since whether the refusal was already said is remembered per
    // output.
    JournalOutput output(c.socketPath, kShortWait);
    const Logged first("first");
    const Logged second("second", Level::Error);
    output.write(first.record, {}, cache_, buffer_, {fd, "/dev/stdout"});
    output.write(second.record, {}, cache_, buffer_, {fd, "/dev/stdout"});
    EXPECT_EQ(testing::contentsOf(fd), first.plainLine() + second.plainLine());
    EXPECT_EQ(errors.text(), "Failed to write to the journal, " + c.reason +
                                 "; writing to standard output instead\n");
    ::close(fd);
  }
}

// journald not reading: the queue fills, one send waits for room until the wait ends, the
// lines after go to standard output without waiting, and once journald reads again it
// gets the lines again.
TEST_F(JournalWriter, AFullJournalCostsOneBoundedWait) {
  CapturedStandardError errors;
  // Long enough that a second wait could not pass unseen.
  constexpr std::chrono::milliseconds kWait{1000};
  JournalOutput output(journal_.path(), kWait);
  // Hides the fixture's write, so that these lines go through the local output with its longer
  // wait.
  const auto write = [&](const Logged& logged) {
    output.write(logged.record, {}, cache_, buffer_, fallback_);
  };
  // A deque, because emplace_back at its end never moves the elements already there, and a Logged
  // can be neither copied nor moved.
  std::deque<Logged> lines;
  constexpr int kMost = 100000;  // far more than any queue holds
  int sent = 0;
  // Ends at the first line that reaches the fallback, so lines.back() is the one that waited and
  // was refused.
  for (; sent < kMost && fallbackText().empty(); ++sent) {
    lines.emplace_back("line " + std::to_string(sent));
    write(lines.back());
  }
  ASSERT_LT(sent, kMost) << "the queue never filled";
  const auto before = std::chrono::steady_clock::now();
  const Logged refusedToo("refused too");
  write(refusedToo);
  // The timed-out send cleared waitForRoom_, so this one uses MSG_DONTWAIT and fails at once
  // although the queue is still full.
  EXPECT_LT(std::chrono::steady_clock::now() - before, kWait)
      << "a send after a wait that ran out waits again";

  const std::vector<JournalEntry> taken = journal_.take();
  // Only the last line was refused: if 10 lines fit the queue, lines holds 11 and the journal 10.
  ASSERT_EQ(taken.size() + 1, lines.size());
  for (std::size_t i = 0; i < taken.size(); ++i) {
    const std::optional<Fields> fields = parseEntry(taken[i].bytes);
    ASSERT_TRUE(fields);
    const std::string line = lines[i].plainLine();
    ASSERT_EQ(fields->back().second, line.substr(0, line.size() - 1));
  }
  EXPECT_EQ(fallbackText(), lines.back().plainLine() + refusedToo.plainLine());
  EXPECT_EQ(errors.text(), "Failed to write to the journal, sendmsg " + journal_.path() +
                               ": resource temporarily unavailable; writing to standard "
                               "output instead\n");

  // Taking the entries made room, so even a send that does not wait succeeds, and that success
  // turns waiting on again.
  const Logged again("taken again");
  write(again);
  EXPECT_EQ(journal_.take().size(), 1u);
  EXPECT_EQ(fallbackText(), lines.back().plainLine() + refusedToo.plainLine());
}

TEST_F(JournalWriter, AFailingStandardOutputIsStillReported) {
  CapturedStandardError errors;
  // /dev/full opens normally but fails each write with ENOSPC, so the fallback fails after the
  // missing socket has already refused the line.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  JournalOutput output(journal_.path() + "-missing", kShortWait);
  output.write(Logged("lost").record, {}, cache_, buffer_, {full, "/dev/stdout"});
  ::close(full);
  const std::string text = errors.text();
  // Skips the first line, the journal's refusal, to compare the report about standard output
  // alone. Without a line feed, npos + 1 wraps to 0 and the whole text is compared.
  EXPECT_EQ(text.substr(text.find('\n') + 1),
            "Failed to write to log, write /dev/stdout: no space left on device\n");
}

TEST(JournalStream, NamesOnlyTheFileOnTheDescriptor) {
  const int fd = testing::unnamedFile();
  const int other = testing::unnamedFile();
  ASSERT_GE(fd, 0);
  ASSERT_GE(other, 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  const std::string device = std::to_string(st.st_dev);
  const std::string inode = std::to_string(st.st_ino);
  EXPECT_TRUE(namesStream((device + ":" + inode).c_str(), fd));
  EXPECT_FALSE(namesStream((device + ":" + inode).c_str(), other));
  // Both halves must be decimal digits from end to end. std::from_chars skips no leading space and
  // takes no plus sign, and for "0x" it reads the 0 and stops at the x, short of the end. A second
  // colon ends up in the inode part and fails there in the same way.
  const std::string notIt[] = {
      "",
      device,
      device + ":",
      ":" + inode,
      device + ":" + std::to_string(st.st_ino + 1),
      std::to_string(st.st_dev + 1) + ":" + inode,
      device + ":" + inode + ":0",
      " " + device + ":" + inode,
      device + ":+" + inode,
      device + ":" + inode + "x",
      "0x" + device + ":" + inode,
  };
  for (const std::string& value : notIt) EXPECT_FALSE(namesStream(value.c_str(), fd)) << value;
  EXPECT_FALSE(namesStream(nullptr, fd));
  // Here the text is well formed, but fstat fails on descriptor -1, which counts as no match.
  EXPECT_FALSE(namesStream((device + ":" + inode).c_str(), -1));
  ::close(fd);
  ::close(other);
}

}  // namespace
}  // namespace fernhollow::logging
