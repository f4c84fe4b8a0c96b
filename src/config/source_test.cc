/*
 * Checks which source name comes out of a base and a reference, or out of a `config` value and a
 * program name, by comparing exact text row by row from tables. Each row runs under a trace of its
 * two inputs, so a failure shows which one broke. A separate test covers a resolution that fails
 * and yields a message in place of a source.
 */
#include "config/source.h"

#include <gtest/gtest.h>

#include <string>

namespace fernhollow::config {
namespace {

struct CombineCase {
  const char* base;
  const char* reference;
  const char* expected;
};

TEST(ConfigSource, CombinesReferencesWithAFileBase) {
  // In the third row the folder part is /etc/tools and ".." takes tools away, leaving
  // /etc/common.ini. Surplus ".." steps vanish at the root, but a relative base keeps them: with
  // conf/main.ini the first ".." cancels conf and the second stays in ../x.ini.
  const CombineCase cases[] = {
      {"/etc/tools/main.ini", "x.ini", "/etc/tools/x.ini"},
      {"/etc/tools/main.ini", "./x.ini", "/etc/tools/x.ini"},
      {"/etc/tools/main.ini", "../common.ini", "/etc/common.ini"},
      {"/etc/tools/main.ini", "a//b/./c.ini/", "/etc/tools/a/b/c.ini"},
      {"/etc/main.ini", "../../../x.ini", "/x.ini"},
      {"conf/main.ini", "../../x.ini", "../x.ini"},
      {"main.ini", "x.ini", "x.ini"},
      {"./main.ini", "x.ini", "x.ini"},
      {"/main.ini", "x.ini", "/x.ini"},
      {"/etc//tools/./main.ini", "x.ini", "/etc/tools/x.ini"},
      // Kept as they are: nothing to join, already rooted, or not a path at all.
      {"/etc/tools/main.ini", "", ""},
      {"/etc/tools/main.ini", "/abs//x.ini", "/abs//x.ini"},
      {"/etc/tools/main.ini", "HTTPS://host/a/../x.ini", "HTTPS://host/a/../x.ini"},
  };
  for (const CombineCase& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
    const SourceResult result = combineReference(c.base, c.reference);
    // Ends the test at the first row without a source, since dereferencing an empty optional below
    // would be undefined behaviour.
    ASSERT_TRUE(result.source.has_value());
    EXPECT_EQ(*result.source, c.expected);
  }
}

TEST(ConfigSource, ResolvesReferencesAgainstAUrlBase) {
  // A relative reference replaces the last segment, main.ini, and "../" drops conf as well; a
  // reference with its own scheme and host replaces the base altogether.
  const CombineCase cases[] = {
      {"http://host/conf/main.ini", "x.ini", "http://host/conf/x.ini"},
      {"http://host/conf/main.ini", "../x.ini", "http://host/x.ini"},
      // Written like a local absolute path, it still names a URL on the same host.
      {"https://host/conf/main.ini", "/etc/x.ini", "https://host/etc/x.ini"},
      {"http://host/conf/main.ini", "https://other/x.ini", "https://other/x.ini"},
  };
  for (const CombineCase& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
    const SourceResult result = combineReference(c.base, c.reference);
    ASSERT_TRUE(result.source.has_value()) << result.message;
    EXPECT_EQ(*result.source, c.expected);
  }
}

TEST(ConfigSource, UnparsableUrlFailsWithItsMessage) {
  // The reference cannot be parsed because "%" must be followed by two hexadecimal digits and "zz"
  // is not.
  const SourceResult result = combineReference("http://host/conf/main.ini", "a b%zz");
  EXPECT_FALSE(result.source.has_value());
  // Only the prefix, with both inputs in brackets, is pinned; the reason after the colon is left
  // open.
  EXPECT_TRUE(result.message.starts_with(
      "error when parsing http rel path [a b%zz] for base [http://host/conf/main.ini]: "))
      << result.message;
}

struct FindCase {
  const char* config;
  const char* programName;
  const char* expected;
};

TEST(ConfigSource, FindsTheSourceNamedByConfig) {
  // The last row needs the early return for an empty value: without it, the URL program name would
  // send the empty reference to URL resolution.
  const FindCase cases[] = {
      {"photos.ini", "/opt/tools/Fernhollow", "/opt/tools/photos.ini"},
      {"conf/photos.ini", "/opt/tools/Fernhollow", "/opt/tools/conf/photos.ini"},
      // A bare name was found on the search path: its folder part is the working one.
      {"photos.ini", "Fernhollow", "photos.ini"},
      {"photos.ini", "bin/Fernhollow", "bin/photos.ini"},
      // Taken from the working directory, as written.
      {"./photos.ini", "/opt/tools/Fernhollow", "./photos.ini"},
      {".//a/../photos.ini", "/opt/tools/Fernhollow", ".//a/../photos.ini"},
      {"/etc/photos.ini", "/opt/tools/Fernhollow", "/etc/photos.ini"},
      {"http://host/photos.ini", "/opt/tools/Fernhollow", "http://host/photos.ini"},
      {"", "/opt/tools/Fernhollow", ""},
      {"", "http://host/Fernhollow", ""},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(std::string(c.config) + " from " + c.programName);
    const SourceResult result = findSource(c.config, c.programName);
    ASSERT_TRUE(result.source.has_value()) << result.message;
    EXPECT_EQ(*result.source, c.expected);
  }
}

}  // namespace
}  // namespace fernhollow::config
