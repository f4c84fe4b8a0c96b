#include "base/url_redaction.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace fernhollow::base {
namespace {

using namespace std::string_literals;

struct RedactionCase {
  std::string text;
  std::string expected;
};

void expectRedacted(const RedactionCase* begin, const RedactionCase* end,
                    std::string (*redact)(std::string_view)) {
  for (const RedactionCase* c = begin; c != end; ++c) {
    EXPECT_EQ(redact(c->text), c->expected) << c->text;
    // Messages quote other messages: what was hidden once stays as it is.
    EXPECT_EQ(redact(c->expected), c->expected) << c->expected;
  }
}

TEST(RedactUrlsIn, HidesThePasswordOrTheToken) {
  const RedactionCase cases[] = {
      // A password: the user name stays.
      {"https://user:secret@host/cfg.ini", "https://user:xxxxx@host/cfg.ini"},
      {"http://user:secret@host:8080/a?b#c", "http://user:xxxxx@host:8080/a?b#c"},
      {"HTTP://user:s3cr%40t@host", "HTTP://user:xxxxx@host"},
      {"http://user:@host/", "http://user:xxxxx@host/"},
      {"http://user:pa:ss@host/", "http://user:xxxxx@host/"},
      {"http://:pw@host/", "http://:xxxxx@host/"},
      {"http://user:pw@host/a b", "http://user:xxxxx@host/a b"},
      {"http://user:pw@[::1]:8080/x", "http://user:xxxxx@[::1]:8080/x"},
      // A user name alone is a token.
      {"https://TOKEN@host/cfg.ini", "https://xxxxx@host/cfg.ini"},
      {"http://user@host:8443/cfg.ini", "http://xxxxx@host:8443/cfg.ini"},
      // Any scheme: proxies are socks5://, and others may come.
      {"socks5://user:pw@proxy:1080", "socks5://user:xxxxx@proxy:1080"},
      {"git+ssh://TOKEN@host/x", "git+ssh://xxxxx@host/x"},
      {"a.b-c://u:p@h", "a.b-c://u:xxxxx@h"},
  };
  expectRedacted(std::begin(cases), std::end(cases), redactUrlsIn);
}

// What a URL parser takes as user information is hidden whole, whatever it holds.
TEST(RedactUrlsIn, HidesOddPasswordsWhole) {
  const RedactionCase cases[] = {
      {"https://user:pa ss@host/x", "https://user:xxxxx@host/x"},
      {"https://user:pa\tss@host/x", "https://user:xxxxx@host/x"},
      {"https://user:pa\"ss@host/x", "https://user:xxxxx@host/x"},
      {"https://user:pa]ss@host/x", "https://user:xxxxx@host/x"},
      {"https://user:pa[ss@host/x", "https://user:xxxxx@host/x"},
      {"https://user:pa'ss@host/x", "https://user:xxxxx@host/x"},
      {"https://user:p@ss@host/x", "https://user:xxxxx@host/x"},
      {"http://user:p@ss@host/", "http://user:xxxxx@host/"},
      {"https://user:a b@c\"d]e@host/x", "https://user:xxxxx@host/x"},
      {"https://user:\n@host/x", "https://user:xxxxx@host/x"},
      {"https://user:pw \xc3\xa9@host", "https://user:xxxxx@host"},
      {"https://to ken@host/x", "https://xxxxx@host/x"},
      // Inside the messages that quote them, up to the bracket or the quote after them.
      {"cannot load config file at [https://u:pa ss@h/x]: [Couldn't connect to server]",
       "cannot load config file at [https://u:xxxxx@h/x]: [Couldn't connect to server]"},
      {"cannot load config file at [https://u:a]b@h]: [Could not resolve host: h]",
       "cannot load config file at [https://u:xxxxx@h]: [Could not resolve host: h]"},
      {"Unsupported proxy syntax in 'http://u:pa ss@127.0.0.1:1': Bad URL",
       "Unsupported proxy syntax in 'http://u:xxxxx@127.0.0.1:1': Bad URL"},
      {"invalid value \"https://u:pa\\\"ss@h/x\" for flag -x: parse error",
       "invalid value \"https://u:xxxxx@h/x\" for flag -x: parse error"},
      // Unencoded "#", "/", "?" or "@" in a password or a token: a parser would see a
      // port that is no number, or a host and a path, and no user information.
      {"https://user:top#secret@host/cfg.ini", "https://user:xxxxx@host/cfg.ini"},
      {"https://user:top/secret@host/cfg.ini", "https://user:xxxxx@host/cfg.ini"},
      {"https://user:top?secret@host/cfg.ini", "https://user:xxxxx@host/cfg.ini"},
      {"https://ab/cd+ef=@host/x", "https://xxxxx@host/x"},
      // An unencoded "/", "?" or "#" together with a blank, a quote or "]", in either
      // order: the text before the "/" is no host (a parser fails on it), so all of it
      // up to the "@" is user information.
      {"https://user:a/b\"c@host/x", "https://user:xxxxx@host/x"},
      {"https://user:a/b]c@host/x", "https://user:xxxxx@host/x"},
      {"https://user:a/b c@host/x", "https://user:xxxxx@host/x"},
      {"https://user:a?b\"c@host/x", "https://user:xxxxx@host/x"},
      {"https://user:a#b]c@host/x", "https://user:xxxxx@host/x"},
      {"https://user:a\"b/c@host/x", "https://user:xxxxx@host/x"},
      {"https://user:a]b/c@host/x", "https://user:xxxxx@host/x"},
      {"https://user:a b/c@host/x", "https://user:xxxxx@host/x"},
      {"https://user:/\"]@host/x", "https://user:xxxxx@host/x"},
      {"https://us\"er:a/b@host/x", "https://us\"er:xxxxx@host/x"},
      {"https://u s/e r:p@host/x", "https://u s/e r:xxxxx@host/x"},
      // A user name and a password of digits read like a host and its port: with a "@"
      // further on, that is a password all the same.
      {"https://user:123/4\"5@host/x", "https://user:xxxxx@host/x"},
      {"https://user:80/a b@host/x", "https://user:xxxxx@host/x"},
      {"https://user:12/3 4@host/x", "https://user:xxxxx@host/x"},
      {"https://user:a/b\"c@d/e@host/x", "https://user:xxxxx@host/x"},
      {"https://u:p@h\"x/y@host/x", "https://u:xxxxx@host/x"},
      {"https://u:p@/x\"y@host/x", "https://u:xxxxx@host/x"},
      // As the messages quote them, libcurl's proxy error among them.
      {"cannot load config file at [https://u:a/b\"c@h/x]: [Port number was not a decimal "
       "number between 0 and 65535]",
       "cannot load config file at [https://u:xxxxx@h/x]: [Port number was not a decimal "
       "number between 0 and 65535]"},
      {"cannot load config file at [http://h.example/x.ini]: [Unsupported proxy syntax in "
       "'http://u:a/b\"c@127.0.0.1:1']",
       "cannot load config file at [http://h.example/x.ini]: [Unsupported proxy syntax in "
       "'http://u:xxxxx@127.0.0.1:1']"},
      {"cannot load config file at [http://h.example/x.ini]: [Unsupported proxy syntax in "
       "'http://u:a/b]c@127.0.0.1:1']",
       "cannot load config file at [http://h.example/x.ini]: [Unsupported proxy syntax in "
       "'http://u:xxxxx@127.0.0.1:1']"},
      {"error when parsing flag [config] value [https://u:a b/c@h/x] at line [1] of file [/c]",
       "error when parsing flag [config] value [https://u:xxxxx@h/x] at line [1] of file [/c]"},
      // Each "@" reached from the one before: a blank after a "/" or a "/" after a blank.
      {"https://u:a b@c/d@host/x", "https://u:xxxxx@host/x"},
      {"https://u:a/b@c d@host/x", "https://u:xxxxx@host/x"},
      // Text before ":" that holds an "@" is no user name: all of it goes.
      {"https://tok@h/a:b@c", "https://xxxxx@c"},
      {"https://a@b/c:d@h/x", "https://xxxxx@h/x"},
      // So an "@" after the host is read the same way: less is shown, never more.
      {"http://host/a:b@c", "http://host/a:xxxxx@c"},
      {"http://host?u:p@x", "http://host?u:xxxxx@x"},
      {"http://user:pw@host/x@y:z", "http://user:xxxxx@y:z"},
      {"https://h a@b", "https://xxxxx@b"},
  };
  expectRedacted(std::begin(cases), std::end(cases), redactUrlsIn);
}

TEST(RedactUrlsIn, EveryUrlOfAText) {
  const RedactionCase cases[] = {
      {"import recursion found for [https://u:p@a/m.ini]: [https://u:p@a/m.ini http://t@b/x.ini]",
       "import recursion found for [https://u:xxxxx@a/m.ini]: [https://u:xxxxx@a/m.ini "
       "http://xxxxx@b/x.ini]"},
      {"unclosed string found [\"https://u:p@h/x.ini] at line 1 in config file [/c.ini]",
       "unclosed string found [\"https://u:xxxxx@h/x.ini] at line 1 in config file [/c.ini]"},
      {"cannot split [https://t@h/x\"y@z] at line 2",
       "cannot split [https://xxxxx@h/x\"y@z] at line 2"},
      {"cannot load config file at [http://u:p@h/x]: [refusing redirect from https to http: "
       "http://v:q@i/y]\n",
       "cannot load config file at [http://u:xxxxx@h/x]: [refusing redirect from https to http: "
       "http://v:xxxxx@i/y]\n"},
      // Where another URL begins, the one before ends.
      {"http://a:b@https://u:p@h/x", "http://a:xxxxx@https://u:xxxxx@h/x"},
      {"https://v:http://u:pa\"ss@h/x", "https://v:http://u:xxxxx@h/x"},
      {"https://v:tophttp://u:p@h/x", "https://v:tophttp://u:xxxxx@h/x"},
      {"http://h https://u:p@x/ http://v@y", "http://h https://u:xxxxx@x/ http://xxxxx@y"},
      {"a http://h/x b@c", "a http://h/x b@c"},
      {"a http://[::1]/x b@c", "a http://[::1]/x b@c"},
      {"see http://host/x or me@example.com", "see http://host/x or me@example.com"},
      {"a http://h.example/x\" b@c", "a http://h.example/x\" b@c"},
      {"[https://u:p@h:8080/x] [b@c]", "[https://u:xxxxx@h:8080/x] [b@c]"},
      // Unless what stands before the "/" is no host: then it is all user information.
      {"a http://h:80/x b@c", "a http://h:xxxxx@c"},
      {"a http://h b/x c@d", "a http://xxxxx@d"},
      // A run of scheme characters may begin with others than a letter.
      {"bad flag syntax: ---https://u:p@h", "bad flag syntax: ---https://u:xxxxx@h"},
      {"flag provided but not defined: -https://TOKEN@h/x",
       "flag provided but not defined: -https://xxxxx@h/x"},
      {"1http://u:p@h", "1http://u:xxxxx@h"},
  };
  expectRedacted(std::begin(cases), std::end(cases), redactUrlsIn);
}

TEST(RedactUrlsIn, LeavesLocalPathsAndOtherTextAlone) {
  const std::string unchanged[] = {
      "",
      "http://host/cfg.ini",
      "http://[::1]:8080/cfg.ini",
      "http://@host/cfg.ini",
      // Without a scheme: a local path, however much it looks like an authority.
      "//srv/Party:2019@Home/x",
      "//user:pw@host/x.ini",
      "[//TOKEN@host/x.ini]",
      "url = //user:pw@host",
      "cannot open config file at [//srv/a@b/nosuch.ini]: [open //srv/a@b/nosuch.ini: no such "
      "file or directory]",
      "/etc/user:pw@host.ini",
      "/srv//user:pw@host.ini",
      "./photos@home",
      // "scheme://" inside a path is a folder named "scheme:".
      "/srv/a://user:pw@host/x",
      "./http://TOKEN@host",
      // No letter, or nothing, before "://".
      "://user:pw@host",
      "12://user:pw@host",
      "+-.://user:pw@host",
      "user:pw@host",
      "write to me@example.com",
      "cannot split [novalue] at line 1 into key and value in config file [/etc/c.ini]",
      "http:/user:pw@host",
      "http:user:pw@host",
  };
  for (const std::string& text : unchanged) EXPECT_EQ(redactUrlsIn(text), text) << text;
}

// Every position of a long text is looked at a bounded number of times.
TEST(RedactUrlsIn, LongTextsOfManyUrls) {
  std::string many;
  std::string expected;
  for (int i = 0; i < 10000; ++i) {
    many += "a://b" + std::to_string(i) + "@c ";
    expected += "a://xxxxx@c ";
  }
  EXPECT_EQ(redactUrlsIn(many), expected);
  const std::string noSign(1 << 20, 'x');
  EXPECT_EQ(redactUrlsIn("a://" + noSign + "a://" + noSign), "a://" + noSign + "a://" + noSign);
  EXPECT_EQ(redactUrlsIn("a://" + noSign + "@h"), "a://xxxxx@h");
}

TEST(RedactUrlReference, AlsoTheAuthorityOfANetworkPathReference) {
  const RedactionCase cases[] = {
      {"//user:pw@host/x.ini", "//user:xxxxx@host/x.ini"},
      {"//TOKEN@host/x.ini", "//xxxxx@host/x.ini"},
      {"//user:p w@host/x.ini", "//user:xxxxx@host/x.ini"},
      {"//user:pw@host/x https://v:q@i/y", "//user:xxxxx@host/x https://v:xxxxx@i/y"},
      {"https://TOKEN@host/x", "https://xxxxx@host/x"},
      // Only at the start: elsewhere "//" is part of a path.
      {"x//user:pw@host", "x//user:pw@host"},
      {"/user:pw@host", "/user:pw@host"},
      // A path that begins with "/" there has an empty authority, yet reads like the
      // passwords with an unencoded "/".
      {"///user:pw@host", "///user:xxxxx@host"},
      {"//host/x.ini", "//host/x.ini"},
      {"//", "//"},
      {"", ""},
  };
  expectRedacted(std::begin(cases), std::end(cases), redactUrlReference);
}

}  // namespace
}  // namespace fernhollow::base
