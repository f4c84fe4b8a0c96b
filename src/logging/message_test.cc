#include "logging/message.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <string_view>
#include <vector>

namespace fernhollow::logging {
namespace {

struct FormatCase {
  std::string_view format;
  std::vector<Arg> args;
  std::string_view expected;
};

std::string joined(const MessagePieces& message) {
  std::string out;
  for (const std::string_view piece : message.pieces) out.append(piece);
  return out;
}

std::string formatted(std::string_view format, const std::vector<Arg>& args) {
  MessagePieces message;
  formatPieces(message, format, args);
  return joined(message);
}

TEST(FormatPieces, SubstitutesVerbsInOrder) {
  const FormatCase cases[] = {
      {"Found %d of %d images to delete in %s",
       {2, 5, "/photos"},
       "Found 2 of 5 images to delete in /photos"},
      {"Deleting %s", {"/photos/a b.jpg"}, "Deleting /photos/a b.jpg"},
      {"%v", {"stat /x: no such file or directory"}, "stat /x: no such file or directory"},
      {"%v", {42}, "42"},
      {"%s%s", {"a", "b"}, "ab"},
      {"%d", {-7}, "-7"},
      {"%d", {0}, "0"},
      {"%d", {LLONG_MIN}, "-9223372036854775808"},
      {"%d", {LLONG_MAX}, "9223372036854775807"},
      {"%d", {static_cast<unsigned char>(200)}, "200"},
      // Arguments are never reformatted or escaped.
      {"%s", {"tab\there\n"}, "tab\there\n"},
      {"%s", {"%d"}, "%d"},
      {"%s", {""}, ""},
      // A mismatched verb still writes the argument in its default form.
      {"%s", {5}, "5"},
      {"%d", {"text"}, "text"},
      {"Starting Fernhollow...", {}, "Starting Fernhollow..."},
      {"", {}, ""},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(formatted(c.format, c.args), c.expected) << c.format;
  }
}

TEST(FormatPieces, KeepsWhatCannotBeSubstituted) {
  const FormatCase cases[] = {
      {"100%%", {}, "100%"},
      {"%%s", {"unused"}, "%s"},
      {"%d of %d", {3}, "3 of %d"},
      {"%s", {}, "%s"},
      // An unknown verb consumes no argument.
      {"%x %s", {"a"}, "%x a"},
      {"%5d", {1}, "%5d"},
      {"ends with %", {}, "ends with %"},
      {"%", {1}, "%"},
      {"%%%", {}, "%%"},
      {"extra", {"ignored", 1}, "extra"},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(formatted(c.format, c.args), c.expected) << c.format;
  }
}

// The pieces view the arguments: a long text is not copied into the message.
TEST(FormatPieces, TextArgumentsAreViewedNotCopied) {
  const std::string root(100'000, 'r');
  const Arg args[] = {Arg(2), Arg(root)};
  MessagePieces message;
  formatPieces(message, "Found %d in %s", args);
  ASSERT_EQ(message.pieces.size(), 4u);
  EXPECT_EQ(message.pieces[3].data(), root.data());
  EXPECT_EQ(joined(message), "Found 2 in " + root);
}

// Reused, as the log reuses it: nothing of the message before is left, and every
// integer's digits stay where their piece says, however many there are.
TEST(FormatPieces, AReusedMessageHoldsOnlyTheNewOne) {
  MessagePieces message;
  const Arg first[] = {Arg("old text"), Arg(1)};
  formatPieces(message, "%s %d", first);
  std::vector<Arg> numbers;
  std::string format;
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    numbers.emplace_back(LLONG_MIN + i);
    format += "%d,";
    expected += std::to_string(LLONG_MIN + i) + ",";
  }
  formatPieces(message, format, numbers);
  EXPECT_EQ(joined(message), expected);
}

}  // namespace
}  // namespace fernhollow::logging
