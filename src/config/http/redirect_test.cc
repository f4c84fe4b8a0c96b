/*
 * Checks redirectTarget by table for the resolved URL or the exact refusal text, and separately
 * for a Location that cannot be parsed.
 */
#include "config/http/redirect.h"

#include <gtest/gtest.h>

#include <string>

namespace fernhollow::config::http {
namespace {

TEST(RedirectTarget, ResolvesTheLocationAndRefusesToLeaveHttpsForHttp) {
  // The refusal texts also fix how credentials are shown: in "evil:other@" only the password
  // becomes xxxxx, while a lone "TOKEN@" is replaced whole. Upper-case schemes stand on either
  // side, because the comparison must ignore case.
  const struct {
    std::string from;
    std::string location;
    std::string url;    // empty: refused
    std::string error;  // when refused
  } cases[] = {
      {"http://h/a/b.ini", "../c.ini", "http://h/c.ini", ""},
      {"http://h/a.ini", "http://other/b.ini", "http://other/b.ini", ""},
      {"http://h/a.ini", "https://h/b.ini", "https://h/b.ini", ""},
      {"https://h/a.ini", "https://other:8443/b.ini", "https://other:8443/b.ini", ""},
      // A reference without a scheme keeps https.
      {"https://h/a/b.ini", "c.ini", "https://h/a/c.ini", ""},
      {"https://h/a.ini", "//other/b.ini", "https://other/b.ini", ""},
      {"https://h/a.ini", "http://h/a.ini", "",
       "refusing redirect from https to http: http://h/a.ini"},
      {"HTTPS://h/a.ini", "http://other/b.ini", "",
       "refusing redirect from https to http: http://other/b.ini"},
      {"https://h/a.ini", "HTTP://other/b.ini", "",
       "refusing redirect from https to http: HTTP://other/b.ini"},
      {"https://user:secret@h/a.ini", "http://evil:other@x/b.ini", "",
       "refusing redirect from https to http: http://evil:xxxxx@x/b.ini"},
      {"https://h/a.ini", "http://TOKEN@x/b.ini", "",
       "refusing redirect from https to http: http://xxxxx@x/b.ini"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure, as both expectations below are shared by all rows.
    SCOPED_TRACE(c.from + " -> " + c.location);
    const RedirectTarget target = redirectTarget(c.from, c.location);
    // A missing URL becomes "", which is how the table marks a refusal.
    EXPECT_EQ(target.url.value_or(""), c.url);
    EXPECT_EQ(target.error, c.error);
  }
}

TEST(RedirectTarget, ALocationThatDoesNotParseIsAnError) {
  // The space in the path makes the reference invalid, so resolution fails before the schemes are
  // compared.
  const RedirectTarget target = redirectTarget("https://u:secret@h/a.ini", "http://x/a b");
  EXPECT_FALSE(target.url);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix and
  // leaves the library's own reason after it open.
  EXPECT_EQ(target.error.rfind("error when parsing http rel path [http://x/a b] for base "
                               "[https://u:xxxxx@h/a.ini]: ",
                               0),
            0u)
      << target.error;
}

}  // namespace
}  // namespace fernhollow::config::http
