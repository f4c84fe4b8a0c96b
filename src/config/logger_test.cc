#include "config/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "base/piece_output.h"
#include "base/status_line.h"

namespace fernhollow::config {
namespace {

// Sends standard error into a pipe while it exists, and sets a time zone far from UTC,
// so that a time written in UTC would not pass for local time.
class ConfigLogger : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = ::getenv("TZ");
    if (tz != nullptr) savedTz_ = tz;
    hadTz_ = tz != nullptr;
    ::setenv("TZ", "FHT-14", 1);
    ::tzset();
    // Non-blocking, so that reading takes just what has been written so far.
    ASSERT_EQ(::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK), 0);
    savedStderr_ = ::dup(2);
    ASSERT_GE(savedStderr_, 0);
    ASSERT_EQ(::dup2(pipe_[1], 2), 2);
  }

  void TearDown() override {
    ::dup2(savedStderr_, 2);
    ::close(savedStderr_);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
    if (hadTz_) {
      ::setenv("TZ", savedTz_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  // Room for a message of several pieces, so that it is written without waiting.
  void growPipe() { ASSERT_GE(::fcntl(pipe_[1], F_SETPIPE_SZ, 1 << 20), 1 << 20); }

  std::string written() {
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(pipe_[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
    return out;
  }

  // "YYYY/MM/DD HH:MM:SS " for a moment in UTC+14.
  static std::string stamp(time_t t) {
    t += 14 * 3600;
    struct tm utc {};
    ::gmtime_r(&t, &utc);
    char buffer[32];
    ::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S ", &utc);
    return buffer;
  }

 private:
  int pipe_[2] = {-1, -1};
  int savedStderr_ = -1;
  std::string savedTz_;
  bool hadTz_ = false;
};

struct LoggerCase {
  std::string message;
  std::string line;  // after the date and time
};

TEST_F(ConfigLogger, WritesOneLinePerMessageWithTheLocalTime) {
  const LoggerCase cases[] = {
      {"read it", "config: read it\n"},
      {"ends with its own line feed\n", "config: ends with its own line feed\n"},
      {"a blank line after it\n\n", "config: a blank line after it\n\n"},
      {"", "config: \n"},
  };
  for (const LoggerCase& c : cases) {
    SCOPED_TRACE(c.message);
    const time_t before = ::time(nullptr);
    logMessage(c.message);
    const time_t after = ::time(nullptr);
    const std::string out = written();
    // The clock may tick between the two readings.
    EXPECT_TRUE(out == stamp(before) + c.line || out == stamp(after) + c.line) << out;
  }
}

// A long message goes out in pieces as it is made, and still as one line: the line feed
// is added only when the last piece does not end with one, wherever that piece ends.
TEST_F(ConfigLogger, WritesAMessageMadeInPiecesAsOneLine) {
  growPipe();
  const std::size_t head = stamp(0).size() + std::string_view("config: ").size();
  const std::size_t piece = 64 * 1024;
  const std::string cases[] = {
      std::string(3 * piece + 5, 'a'),
      std::string(3 * piece + 5, 'a') + "\n",
      // The line feed is the last byte of a full piece: nothing is left after it.
      std::string(piece - head - 1, 'b') + "\n",
      std::string(piece - head, 'c'),
      "short",
  };
  for (const std::string& message : cases) {
    SCOPED_TRACE(message.size());
    const time_t before = ::time(nullptr);
    logMessageInPieces([&message](base::PieceOutput& out) {
      // In parts of odd sizes, one byte at a time among them.
      const std::string_view text = message;
      const std::size_t third = text.size() / 3;
      out.append(text.substr(0, third));
      out.push_back(text[third]);
      out.append(text.substr(third + 1));
    });
    const time_t after = ::time(nullptr);
    const std::string line = "config: " + message + (message.ends_with('\n') ? "" : "\n");
    const std::string out = written();
    EXPECT_TRUE(out == stamp(before) + line || out == stamp(after) + line)
        << out.size() << " bytes";
  }
}

// A message written while the scan's progress is shown on standard error would end up
// behind its text.
TEST_F(ConfigLogger, ErasesAStatusLineBeforeItsMessage) {
  base::drawStatusLine(2, "Scanning: 1 folder");
  const time_t before = ::time(nullptr);
  logMessage("read it");
  const time_t after = ::time(nullptr);
  const std::string out = written();
  const std::string shown = "\r\x1b[KScanning: 1 folder\r\x1b[K";
  EXPECT_TRUE(out == shown + stamp(before) + "config: read it\n" ||
              out == shown + stamp(after) + "config: read it\n")
      << out;
}

}  // namespace
}  // namespace fernhollow::config
