/*
 * Checks URL recognition and reference resolution with tables of literal cases. In the resolution
 * tests a base and a reference go through resolveUrlReference, and its result holds either the
 * URL, compared as a whole string, or a message. The failing cases compare the start of that
 * message and then search all of it for the words used as passwords or user names, so a leak in
 * the parser's own reason shows up too. The tests share no state and may run in any order.
 */
#include "config/http/url.h"

#include <gtest/gtest.h>

#include <string>

namespace fernhollow::config::http {
namespace {

// A row without a base: the test that uses it resolves each reference against one and the same
// base.
struct ResolveCase {
  std::string reference;
  std::string expected;
};

// RFC 3986, sections 5.4.1 (normal) and 5.4.2 (abnormal), all against one base.
TEST(ResolveUrlReference, Rfc3986Examples) {
  // Has a scheme, an authority, a path and a query, so a row shows which of them the reference
  // inherits: "?y" keeps "/b/c/d;p" and replaces "q", "" keeps both, and "g" drops the last
  // segment "d;p" along with the query.
  const std::string base = "http://a/b/c/d;p?q";
  // For "../../../g" the merged path is "/b/c/../../../g"; two steps up reach the root, the third
  // has nothing left to remove, and "/g" remains. Dot segments count only in the path: after "?"
  // or "#" they stay as written. "http:g" has a scheme, so it is taken as it is, although the base
  // has the same one.
  const ResolveCase cases[] = {
      // 5.4.1
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // 5.4.2
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  // 23 normal and 19 abnormal examples. A row lost or added by accident stops the test here; a
  // deliberate change to the table must change this number too.
  ASSERT_EQ(std::size(cases), 42u);
  for (const ResolveCase& c : cases) {
    const UrlResolution r = resolveUrlReference(base, c.reference);
    // Must be an ASSERT: the next line dereferences the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(r.url) << c.reference << ": " << r.message;
    EXPECT_EQ(*r.url, c.expected) << c.reference;
    EXPECT_EQ(r.message, "") << c.reference;
  }
}

TEST(ResolveUrlReference, ConfigurationSources) {
  const struct {
    std::string base;
    std::string reference;
    std::string expected;
  } cases[] = {
      {"https://example.com/cfg/main.ini", "other.ini", "https://example.com/cfg/other.ini"},
      {"https://example.com/cfg/main.ini", "./x.ini", "https://example.com/cfg/x.ini"},
      {"https://example.com/cfg/main.ini", "../common.ini", "https://example.com/common.ini"},
      {"https://example.com:8443/cfg/main.ini", "/etc/x.ini", "https://example.com:8443/etc/x.ini"},
      {"https://example.com/cfg/main.ini", "http://other.test/y.ini", "http://other.test/y.ini"},
      {"https://example.com/cfg/main.ini#top", "", "https://example.com/cfg/main.ini"},
      {"https://example.com/cfg/main.ini?v=1", "", "https://example.com/cfg/main.ini?v=1"},
      {"https://example.com", "x.ini", "https://example.com/x.ini"},
      // Segments that would climb above the root are dropped.
      {"https://example.com/a/", "../..", "https://example.com/"},
      {"https://example.com/a/", "../../../..", "https://example.com/"},
      {"https://example.com/a/", "../../../x/", "https://example.com/x/"},
      {"https://example.com/a/b", "../../../../g/..", "https://example.com/"},
      {"https://example.com/a/b/c", "../../..//g", "https://example.com//g"},
      {"https://u:pw@example.com/a/main.ini", "b.ini", "https://u:pw@example.com/a/b.ini"},
      // Without an authority a path must not come to read like one.
      {"http:/.//h:../x", "y.ini", "http:/.//h:../y.ini"},
      {"http://a/b", "http:/.//h/x", "http:/.//h/x"},
  };
  for (const auto& c : cases) {
    const UrlResolution r = resolveUrlReference(c.base, c.reference);
    ASSERT_TRUE(r.url) << c.base << " + " << c.reference << ": " << r.message;
    EXPECT_EQ(*r.url, c.expected) << c.base << " + " << c.reference;
  }
}

TEST(ResolveUrlReference, ParseFailures) {
  // The wording tells which string failed: "base path" names the base alone, "rel path" names the
  // reference and then the base, both redacted. With a colon the user name stays, "u:xxxxx@";
  // without one the whole part becomes "xxxxx@".
  const struct {
    std::string base;
    std::string reference;
    std::string messageStart;  // the library's own reason follows
  } cases[] = {
      {"not a url", "x.ini", "error when parsing http base path [not a url]: "},
      {"/local/main.ini", "x.ini", "error when parsing http base path [/local/main.ini]: "},
      {"http://a/%zz", "x.ini", "error when parsing http base path [http://a/%zz]: "},
      {"http://u:secret@a/b b", "x.ini",
       "error when parsing http base path [http://u:xxxxx@a/b b]: "},
      {"http://a/b", "x y.ini",
       "error when parsing http rel path [x y.ini] for base [http://a/b]: "},
      {"http://a/b", "%g", "error when parsing http rel path [%g] for base [http://a/b]: "},
      // An authority must be followed by "/" or nothing; resolving against these would
      // move path text into the port or the host.
      {"http://h:../x", "y.ini", "error when parsing http base path [http://h:../x]: "},
      {"http://u@h@evil/../x", "y.ini",
       "error when parsing http base path [http://xxxxx@evil/../x]: "},
      {"http://h:8080Ni", "y.ini", "error when parsing http base path [http://h:8080Ni]: "},
      {"http://a/b", "//h:80x/y",
       "error when parsing http rel path [//h:80x/y] for base [http://a/b]: "},
      {"http://u:secret@a/b", "http://v:other@c/d e",
       "error when parsing http rel path [http://v:xxxxx@c/d e] for base [http://u:xxxxx@a/b]: "},
      // A password with an unencoded "/" or "#" leaves the parser a port that is no number.
      {"http://u:top/secret@a/b", "x.ini",
       "error when parsing http base path [http://u:xxxxx@a/b]: "},
      {"http://a/b", "http://v:top#other@c/d",
       "error when parsing http rel path [http://v:xxxxx@c/d] for base [http://a/b]: "},
      // What a parser would take as user information is hidden whole, whatever it holds.
      {"http://u:a secret@a/b", "x.ini",
       "error when parsing http base path [http://u:xxxxx@a/b]: "},
      {"http://u:a\"secret@a/b", "x.ini",
       "error when parsing http base path [http://u:xxxxx@a/b]: "},
      {"http://a/b", "http://v:a\tother@c/d",
       "error when parsing http rel path [http://v:xxxxx@c/d] for base [http://a/b]: "},
      {"http://a/b", "https://v:a]other@c/d",
       "error when parsing http rel path [https://v:xxxxx@c/d] for base [http://a/b]: "},
      // A reference without a scheme takes the base's: its authority is a URL's.
      {"http://a/b", "//v:a other@c/d",
       "error when parsing http rel path [//v:xxxxx@c/d] for base [http://a/b]: "},
      {"http://a/b", "//other@c/d e",
       "error when parsing http rel path [//xxxxx@c/d e] for base [http://a/b]: "},
  };
  for (const auto& c : cases) {
    const UrlResolution r = resolveUrlReference(c.base, c.reference);
    // Nothing is dereferenced after this, so EXPECT is enough and the remaining rows still run.
    EXPECT_FALSE(r.url) << c.base << " + " << c.reference;
    EXPECT_TRUE(r.message.starts_with(c.messageStart)) << r.message;
    // A message equal to the expected start would pass the check above; it must be longer, which
    // shows that a reason follows.
    EXPECT_GT(r.message.size(), c.messageStart.size()) << "no reason given: " << r.message;
    // "secret" stands in bases and "other" in references, in both only within the user
    // information. A new row must keep to that, or a harmless host or path containing the word
    // would fail here.
    EXPECT_EQ(r.message.find("secret"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find("other"), std::string::npos) << r.message;
  }
}

TEST(IsUrl, SchemesInAnyCase) {
  const struct {
    std::string text;
    bool expected;
  } cases[] = {
      {"http://host/cfg.ini", true},
      {"https://host/cfg.ini", true},
      {"HTTPS://HOST/CFG.INI", true},
      {"hTtP://x", true},
      {"http://", true},
      {"http:/host", false},
      {"ftp://host/cfg.ini", false},
      {"httpx://host", false},
      {" http://host", false},
      {"/srv/http://x", false},
      {"cfg.ini", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isUrl(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace fernhollow::config::http
