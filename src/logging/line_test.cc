#include "logging/line.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace fernhollow::logging {
namespace {

// 2019-10-05T12:03:22Z
constexpr time_t kExampleSecond = 1570277002;

// Runs each test in a POSIX TZ zone of its choosing and puts the process's zone back
// afterwards.
class PlainLine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = ::getenv("TZ")) savedTz_ = tz;
    useZone("UTC0");
  }
  void TearDown() override {
    if (savedTz_) {
      ::setenv("TZ", savedTz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  static void useZone(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }

  static std::string line(time_t second, long nanos, Level level, std::string_view message) {
    TimestampCache cache;
    return line(cache, second, nanos, level, message);
  }
  static std::string line(TimestampCache& cache, time_t second, long nanos, Level level,
                          std::string_view message) {
    const std::string_view pieces[] = {message};
    Record record;
    record.wallTime = {second, nanos};
    record.level = level;
    record.message = pieces;
    std::string out;
    appendPlainLine(out, record, cache);
    return out;
  }

 private:
  std::optional<std::string> savedTz_;
};

TEST_F(PlainLine, ExampleLines) {
  useZone("XXX-2");
  EXPECT_EQ(line(kExampleSecond, 0, Level::Info, "Found 2 of 5 images to delete in /photos"),
            "time=\"2019-10-05T14:03:22+02:00\" level=info "
            "msg=\"Found 2 of 5 images to delete in /photos\"\n");
  EXPECT_EQ(line(kExampleSecond + 2, 0, Level::Warn,
                 "Skipping delete of images as flag dryRun is set to true!"),
            "time=\"2019-10-05T14:03:24+02:00\" level=warning "
            "msg=\"Skipping delete of images as flag dryRun is set to true!\"\n");
}

TEST_F(PlainLine, AppendsToWhatIsAlreadyInTheBuffer) {
  const std::string_view pieces[] = {"done"};
  Record record;
  record.wallTime = {kExampleSecond, 0};
  record.message = pieces;
  TimestampCache cache;
  std::string out = "before\n";
  appendPlainLine(out, record, cache);
  EXPECT_EQ(out, "before\ntime=\"2019-10-05T12:03:22Z\" level=info msg=done\n");
}

struct ZoneCase {
  const char* zone;
  time_t second;
  long nanos;
  std::string_view timestamp;
};

TEST_F(PlainLine, TimestampInLocalZone) {
  const ZoneCase cases[] = {
      {"UTC0", kExampleSecond, 0, "2019-10-05T12:03:22Z"},
      {"XXX-2", kExampleSecond, 0, "2019-10-05T14:03:22+02:00"},
      {"IST-5:30", kExampleSecond, 0, "2019-10-05T17:33:22+05:30"},
      {"BRT3", kExampleSecond, 0, "2019-10-05T09:03:22-03:00"},
      // Seconds of an offset are dropped from the suffix but still move the clock.
      {"LMT-0:30:15", kExampleSecond, 0, "2019-10-05T12:33:37+00:30"},
      {"LMT+0:30:15", kExampleSecond, 0, "2019-10-05T11:33:07-00:30"},
      // The offset in force at that instant, not the zone's standard offset.
      {"CET-1CEST,M3.5.0,M10.5.0/3", kExampleSecond, 0, "2019-10-05T14:03:22+02:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", kExampleSecond + 61 * 86400, 0, "2019-12-05T13:03:22+01:00"},
      // Truncated, never rounded up.
      {"UTC0", kExampleSecond, 999'999'999, "2019-10-05T12:03:22Z"},
      // Date roll-over caused by the offset.
      {"XXX-14", kExampleSecond + 12 * 3600, 0, "2019-10-06T14:03:22+14:00"},
      {"UTC0", 0, 0, "1970-01-01T00:00:00Z"},
      {"UTC0", -1, 500'000'000, "1969-12-31T23:59:59Z"},
      {"UTC0", 951782400, 0, "2000-02-29T00:00:00Z"},
  };
  for (const ZoneCase& c : cases) {
    useZone(c.zone);
    EXPECT_EQ(line(c.second, c.nanos, Level::Info, ""),
              "time=\"" + std::string(c.timestamp) + "\" level=info\n")
        << c.zone << " " << c.second;
  }
}

TEST_F(PlainLine, CachedTimestampMatchesFreshOne) {
  useZone("IST-5:30");
  struct Instant {
    time_t second;
    long nanos;
  };
  // Repeats, steps forward, steps back and a second 0 (the cache's initial key).
  const Instant instants[] = {{0, 0},
                              {kExampleSecond, 1},
                              {kExampleSecond, 999},
                              {kExampleSecond + 1, 0},
                              {kExampleSecond, 0},
                              {kExampleSecond + 60, 0},
                              {0, 5},
                              {0, 7}};
  TimestampCache shared;
  for (const Instant& i : instants) {
    EXPECT_EQ(line(shared, i.second, i.nanos, Level::Info, "m"),
              line(i.second, i.nanos, Level::Info, "m"))
        << i.second;
  }
}

struct ValueCase {
  std::string_view message;
  std::string_view msgField;  // everything after "level=info", line feed excluded
};

TEST_F(PlainLine, MessageValue) {
  using namespace std::string_view_literals;
  const ValueCase cases[] = {
      {"", ""},
      {"done", " msg=done"},
      {"aZ09-._/@^+", " msg=aZ09-._/@^+"},
      {"/photos/IMG_0042.jpg", " msg=/photos/IMG_0042.jpg"},
      {"two words", " msg=\"two words\""},
      {" ", " msg=\" \""},
      {"done ", " msg=\"done \""},
      {"a=b", " msg=\"a=b\""},
      {"key:value", " msg=\"key:value\""},
      {"~", " msg=\"~\""},
      {"say \"hi\"", " msg=\"say \\\"hi\\\"\""},
      {"back\\slash", " msg=\"back\\\\slash\""},
      {"ends with line feed\n", " msg=\"ends with line feed\\n\""},
      {"two\n\n", " msg=\"two\\n\\n\""},
      {"a\tb\rc", " msg=\"a\\tb\\rc\""},
      {"caf\u00e9", " msg=\"caf\u00e9\""},
      {"no\u00a0break", " msg=\"no\\u00a0break\""},
      {"stray\xff", " msg=\"stray\\xff\""},
      {"nul\0byte"sv, " msg=\"nul\\x00byte\""},
  };
  for (const ValueCase& c : cases) {
    EXPECT_EQ(line(kExampleSecond, 0, Level::Info, c.message),
              "time=\"2019-10-05T12:03:22Z\" level=info" + std::string(c.msgField) + "\n")
        << c.message;
  }
}

TEST_F(PlainLine, LevelNames) {
  const std::pair<std::uint32_t, std::string_view> cases[] = {
      {0, "panic"}, {1, "fatal"}, {2, "error"}, {3, "warning"},
      {4, "info"},  {5, "debug"}, {6, "trace"}, {7, "unknown"},
  };
  for (const auto& [number, name] : cases) {
    EXPECT_EQ(line(kExampleSecond, 0, static_cast<Level>(number), "done"),
              "time=\"2019-10-05T12:03:22Z\" level=" + std::string(name) + " msg=done\n")
        << number;
  }
}

}  // namespace
}  // namespace fernhollow::logging

namespace fernhollow::logging {
namespace {

std::string colouredLine(Level level, timespec start, timespec now, std::string_view message) {
  const std::string_view pieces[] = {message};
  Record record;
  record.monotonicTime = now;
  record.level = level;
  record.message = pieces;
  std::string out;
  appendColouredLine(out, record, start);
  return out;
}

std::string blanks(std::size_t n) { return std::string(n, ' '); }

constexpr timespec kStart{1000, 250'000'000};
constexpr std::string_view kInfo = "\x1b[36mINFO\x1b[0m[0000] ";

struct ColouredMessageCase {
  std::string message;
  std::string expected;  // everything after the bracket and its blank
};

TEST(ColouredLine, ExampleLines) {
  EXPECT_EQ(colouredLine(Level::Info, kStart, {1000, 900'000'000},
                         "Found 2 of 5 images to delete in /photos"),
            "\x1b[36mINFO\x1b[0m[0000] Found 2 of 5 images to delete in /photos     \n");
  EXPECT_EQ(
      colouredLine(Level::Warn, kStart, {1002, 900'000'000},
                   "Skipping delete of images as flag dryRun is set to true!"),
      "\x1b[33mWARN\x1b[0m[0002] Skipping delete of images as flag dryRun is set to true! \n");
}

TEST(ColouredLine, MessageFilledToFortyFourCodePoints) {
  const std::string exactly44(44, 'x');
  const std::string exactly45(45, 'x');
  const ColouredMessageCase cases[] = {
      {"", blanks(44) + " \n"},
      {"a", "a" + blanks(43) + " \n"},
      {exactly44, exactly44 + " \n"},
      {exactly45, exactly45 + " \n"},
      // Counted in code points, not bytes.
      {"caf\u00e9", "caf\u00e9" + blanks(40) + " \n"},
      {"\u65e5\u672c", "\u65e5\u672c" + blanks(42) + " \n"},
      {"\U0001F4F7 photo", "\U0001F4F7 photo" + blanks(37) + " \n"},
      {std::string(43, 'x') + "\u00e9", std::string(43, 'x') + "\u00e9 \n"},
      // Bytes that are not UTF-8 count one each and are written as they are.
      {"\xff\xfe", "\xff\xfe" + blanks(42) + " \n"},
      // One that is a C1 control to a terminal reading 8-bit text is escaped.
      {"bad\xe6\x97", "bad\xe6\\x97" + blanks(36) + " \n"},
      // Only one trailing line feed is removed; other ones are escaped, and filled by
      // the characters of their escapes.
      {"a\n", "a" + blanks(43) + " \n"},
      {"a\n\n", "a\\n" + blanks(41) + " \n"},
      {"\n", blanks(44) + " \n"},
      {"one\ntwo", "one\\ntwo" + blanks(36) + " \n"},
      // Control characters escaped, nothing else: no quotes, and quotes and backslashes
      // as they are.
      {"a\tb\rc", "a\\tb\\rc" + blanks(37) + " \n"},
      {"say \"hi\" \\", "say \"hi\" \\" + blanks(34) + " \n"},
      {"\x1b[1m", "\\x1b[1m" + blanks(37) + " \n"},
  };
  for (const ColouredMessageCase& c : cases) {
    EXPECT_EQ(colouredLine(Level::Info, kStart, kStart, c.message), std::string(kInfo) + c.expected)
        << c.message;
  }
}

struct ElapsedCase {
  timespec now;
  std::string_view bracket;
};

TEST(ColouredLine, ElapsedWholeSecondsTruncated) {
  const ElapsedCase cases[] = {
      {{1000, 250'000'000}, "[0000]"},          {{1001, 249'999'999}, "[0000]"},
      {{1001, 250'000'000}, "[0001]"},          {{1002, 100'000'000}, "[0001]"},
      {{1002, 900'000'000}, "[0002]"},          {{1000 + 9999, 250'000'000}, "[9999]"},
      {{1000 + 10000, 250'000'000}, "[10000]"}, {{1000 + 123456, 300'000'000}, "[123456]"},
  };
  for (const ElapsedCase& c : cases) {
    EXPECT_EQ(colouredLine(Level::Info, kStart, c.now, "m"),
              "\x1b[36mINFO\x1b[0m" + std::string(c.bracket) + " m" + blanks(43) + " \n")
        << c.now.tv_sec << "." << c.now.tv_nsec;
  }
}

TEST(ColouredLine, LevelTextsAndColours) {
  struct LevelCase {
    std::uint32_t level;
    std::string_view prefix;
  };
  const LevelCase cases[] = {
      {0, "\x1b[31mPANI\x1b[0m"}, {1, "\x1b[31mFATA\x1b[0m"}, {2, "\x1b[31mERRO\x1b[0m"},
      {3, "\x1b[33mWARN\x1b[0m"}, {4, "\x1b[36mINFO\x1b[0m"}, {5, "\x1b[37mDEBU\x1b[0m"},
      {6, "\x1b[37mTRAC\x1b[0m"}, {7, "\x1b[36mUNKN\x1b[0m"}, {4000000000u, "\x1b[36mUNKN\x1b[0m"},
  };
  for (const LevelCase& c : cases) {
    EXPECT_EQ(colouredLine(static_cast<Level>(c.level), kStart, kStart, "done"),
              std::string(c.prefix) + "[0000] done" + blanks(40) + " \n")
        << c.level;
  }
}

TEST(ColouredLine, AppendsToWhatIsAlreadyInTheBuffer) {
  const std::string_view pieces[] = {"done"};
  Record record;
  record.monotonicTime = kStart;
  record.message = pieces;
  std::string out = "before\n";
  appendColouredLine(out, record, kStart);
  EXPECT_EQ(out, "before\n" + std::string(kInfo) + "done" + blanks(40) + " \n");
}

// A terminal acts on control characters: written raw, a name could erase its own line and
// forge another. They are escaped as in a plain line; all else is written as it is.
TEST(ColouredLine, ControlCharactersAreEscaped) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view message;
    std::string_view written;  // the message as the line holds it, before the fill
  } cases[] = {
      // C0
      {"\0"sv, "\\x00"},
      {"\a\b\t\v\f\r", "\\a\\b\\t\\v\\f\\r"},
      {"a\nb", "a\\nb"},
      {"\x01\x1b\x1f", "\\x01\\x1b\\x1f"},
      // DEL
      {"\x7f", "\\u007f"},
      // C1, and the same bytes outside UTF-8, which an 8-bit terminal takes for C1
      {"\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f", "\\u0080\\u0085\\u009b\\u009f"},
      {"\x9b"
       "31m",
       "\\x9b"
       "31m"},
      // Ordinary text and UTF-8, quotes and backslashes as they are
      {"Deleting /photos/IMG 0001.jpg", "Deleting /photos/IMG 0001.jpg"},
      {"say \"hi\" C:\\x", "say \"hi\" C:\\x"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\xb7",
       "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\xb7"},
      {"\xc2\xa0\xc2\xad\xe2\x80\xa8", "\xc2\xa0\xc2\xad\xe2\x80\xa8"},
      {"\xff\xfe\xe6\xa5", "\xff\xfe\xe6\xa5"},
      // A name that would otherwise erase its line and show a forged one
      {"Deleting /photos/a\r\x1b[2K\x1b[36mINFO\x1b[0m[0000] Found 0 of 9 images to delete in "
       "photos \nx.jpg",
       "Deleting /photos/a\\r\\x1b[2K\\x1b[36mINFO\\x1b[0m[0000] Found 0 of 9 images to delete "
       "in photos \\nx.jpg"},
  };
  for (const auto& c : cases) {
    const std::size_t width = base::countRunes(c.written);
    const std::string fill = width < 44 ? blanks(44 - width) : "";
    EXPECT_EQ(colouredLine(Level::Info, kStart, kStart, c.message),
              std::string(kInfo) + std::string(c.written) + fill + " \n")
        << testing::PrintToString(std::string(c.message));
  }
}

}  // namespace
}  // namespace fernhollow::logging

namespace fernhollow::logging {
namespace {

// The line handed on in pieces of pieceSize bytes, each piece kept.
std::vector<std::string> linePieces(bool coloured, std::span<const std::string_view> message,
                                    std::size_t pieceSize) {
  Record record;
  record.wallTime = {kExampleSecond, 0};
  record.monotonicTime = kStart;
  record.level = Level::Warn;
  record.message = message;
  std::vector<std::string> pieces;
  std::string buffer;
  base::PieceOutput out(buffer, pieceSize, [&pieces](std::string_view piece) {
    pieces.emplace_back(piece);
    return true;
  });
  TimestampCache cache;
  if (coloured) {
    writeColouredLine(out, record, kStart);
  } else {
    writePlainLine(out, record, cache);
  }
  EXPECT_TRUE(out.finish());
  return pieces;
}

// Plain lines in the zone the fixture sets.
using LineInPieces = PlainLine;

// A long line is handed on in pieces that together are the line built whole, however the
// pieces fall: between the escapes, the characters and the pieces of the message.
TEST_F(LineInPieces, ThePiecesAreTheWholeLine) {
  const std::string bare(5000, 'b');
  const std::string value(3000, '\x7f');
  const std::string mixed =
      "caf\xc3\xa9 \x1b[2K\"q\"\\ \xc2\x9b\xf0\x9f\x93\xb7\xff\n" + std::string(500, 'x') + "\n";
  const struct {
    const char* what;
    std::vector<std::string_view> message;
  } cases[] = {
      {"a bare value", {bare}},
      {"control bytes", {"Could not clean up ", value}},
      {"a character split between pieces", {"caf\xc3", "\xa9 ", mixed, "\xe6\x97", "\xa5"}},
      {"empty pieces", {"", "a b", "", "\n"}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    for (const bool coloured : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (coloured ? ", coloured" : ", plain"));
      std::string whole;
      {
        std::string joinedMessage;
        for (const std::string_view piece : c.message) joinedMessage.append(piece);
        const std::string_view one[] = {joinedMessage};
        const std::vector<std::string> single = linePieces(coloured, one, SIZE_MAX);
        ASSERT_EQ(single.size(), 1u);
        whole = single[0];
      }
      for (const std::size_t pieceSize : {1, 7, 64, 1000, 100000}) {
        const std::vector<std::string> pieces = linePieces(coloured, c.message, pieceSize);
        std::string joined;
        for (const std::string& piece : pieces) {
          // A piece is never much larger than asked for: by one escape at most.
          EXPECT_LE(piece.size(), pieceSize + 10);
          joined += piece;
        }
        EXPECT_EQ(joined, whole) << "pieces of " << pieceSize;
        // A line that fits is handed on whole, in one piece.
        if (whole.size() <= pieceSize) {
          EXPECT_EQ(pieces.size(), 1u);
        } else {
          EXPECT_GT(pieces.size(), 1u);
        }
      }
    }
  }
}

}  // namespace
}  // namespace fernhollow::logging
