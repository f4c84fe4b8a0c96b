// Showing URLs to people without their user information: what a message quotes of the
// command line, of a configuration line or value, of a source's URL or of a library's
// error text may hold a password or a token.
#pragma once

#include <string>
#include <string_view>

namespace fernhollow::base {

class PieceOutput;

// text with the user information of every URL in it hidden: a password becomes "xxxxx"
// after its user name and ":", user information without ":" (a token) becomes "xxxxx";
// all else is kept byte for byte, and hiding twice changes nothing more.
//
// A URL is "scheme://" (a letter, then letters, digits, "+", "-" or "."), not right after
// a "/" (a local path such as /srv/a://b@c is no URL); text with no scheme, such as
// //host/x, is left alone. Its user information runs from "://" to the last "@" that can
// be reached from there, "@" by "@". One is reached when the text up to it holds no "/",
// "?" or "#" (what a URL parser takes, so that a blank, a tab, a quote or "]" in a
// password is hidden with it), or no blank, control character, '"' or "]" after such a
// character, or when the text before that character is no host (a port is no host
// either until a user information was found): a password with an unencoded "/", "?" or
// "#", for which a parser sees no user information or fails, is hidden whole. None is
// reached past the start of another URL ("://"). An "@" in a path is taken the same way:
// such a URL shows less than it could, never more.
std::string redactUrlsIn(std::string_view text);

// A URI reference as written where a base URL resolves it (an import in a fetched
// source, a redirect's Location): as redactUrlsIn, and a reference that begins with "//"
// has the user information of that authority hidden as well.
std::string redactUrlReference(std::string_view reference);

// The same texts added to out, or written to it as they are made: for a text too long
// to hold twice.
void appendRedacted(std::string& out, std::string_view text);
void writeRedacted(PieceOutput& out, std::string_view text);
void writeRedactedReference(PieceOutput& out, std::string_view reference);

}  // namespace fernhollow::base
