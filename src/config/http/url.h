// URLs as configuration sources: recognising them, combining references, and showing
// them without their user information.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fernhollow::config::http {

// True when s begins with "http://" or "https://" in any letter case. ASCII's case is
// all that matters: no other letter lower-cases to one of these.
bool isUrl(std::string_view s);

struct UrlResolution {
  std::optional<std::string> url;  // the resolved reference
  std::string message;             // when !url: the configuration message to write
};

// Resolves reference against base as a URI reference (RFC 3986, section 5).
UrlResolution resolveUrlReference(std::string_view base, std::string_view reference);

// text with the user information of every URL in it redacted: a password becomes
// "xxxxx" after its user name and ":", a user name given alone (a token) becomes
// "xxxxx"; all else is kept byte for byte. Every message, error text and dump line that
// can hold a URL goes through this, a whole message at a time.
//
// A URL starts after "scheme://", or after "//" that begins a word (a reference without
// a scheme); its user information is everything up to the last "@" before the next
// white space, control character, '"' or ']'. That is wider than a parser's authority on
// purpose: a password or token holding an unencoded "/", "?" or "#" has no user
// information at all for a strict parser, yet must not be shown. An "@" in a path or a
// query is taken the same way, so such a URL shows less than it could, never more.
std::string redactUrlsIn(std::string_view text);

}  // namespace fernhollow::config::http
