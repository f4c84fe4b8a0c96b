/*
 * Points descriptor 2 at a temporary file, runs short scripts of draws, messages and erases, and
 * compares the exact bytes that arrive. The cases share one file and the process-wide status line,
 * so each compares only what was added since it began. Each must also end with no line shown, or
 * the next case's first message would start with an extra erase.
 */
#include "base/status_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/descriptors.h"

namespace fernhollow::base {
namespace {

// Standard error goes to a temporary file while a test runs; the status line is drawn on
// it too.
class StatusLineOnStandardError : public ::testing::Test {
 protected:
  void SetUp() override {
    copy_ = testing::unnamedFile();
    saved_ = ::dup(2);
    ASSERT_GE(copy_, 0);
    ASSERT_GE(saved_, 0);
    ASSERT_EQ(::dup2(copy_, 2), 2);
  }
  void TearDown() override {
    // Comes before descriptor 2 is restored, so that a line left shown is erased in the file and
    // not on the real standard error.
    eraseStatusLine();
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
    }
    if (copy_ >= 0) ::close(copy_);
  }
  std::string written() const { return testing::contentsOf(copy_); }

 private:
  int copy_ = -1;
  int saved_ = -1;
};

struct StatusCase {
  const char* name;
  std::vector<std::function<void()>> steps;
  std::string written;
};

TEST_F(StatusLineOnStandardError, MessagesNeverLandBehindTheStatusLine) {
  // The steps hold only a view of the text, so it must outlive them, as string literals do.
  const auto draw = [](std::string_view text) { return [text] { drawStatusLine(2, text); }; };
  const auto message = [](std::string_view text) {
    return [text] { EXPECT_EQ(writeToStandardError(text), 0); };
  };
  const auto erase = [] { eraseStatusLine(); };
  // Spelled out instead of taken from kEraseLine, so that a change to that constant fails here.
  const std::string e = "\r\x1b[K";
  const StatusCase cases[] = {
      {"message alone", {message("a message\n")}, "a message\n"},
      {"erase with nothing shown", {erase, message("m\n")}, "m\n"},
      {"message while shown", {draw("one"), message("m\n")}, e + "one" + e + "m\n"},
      {"redraw replaces", {draw("one"), draw("two"), erase}, e + "one" + e + "two" + e},
      {"erased once", {draw("one"), erase, erase, message("m\n")}, e + "one" + e + "m\n"},
      {"shown again after a message",
       {draw("one"), message("m\n"), message("n\n"), draw("two"), message("o\n")},
       e + "one" + e + "m\nn\n" + e + "two" + e + "o\n"},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = written().size();
    for (const auto& step : c.steps) step();
    EXPECT_EQ(written().substr(before), c.written);
  }
}

}  // namespace
}  // namespace fernhollow::base
