// URLs as configuration sources: recognising them, combining references, and showing
// them without their user information.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/piece_output.h"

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

// A configuration source as messages show it: a URL without its user information
// (base::redactUrlsIn), a local path exactly as it is (one with "scheme://" in it,
// which only a URL with a scheme other than http and https resolves to, as a URL).
std::string shownSource(std::string_view source);
// The same, written to out as it is made.
void writeShownSource(base::PieceOutput& out, std::string_view source);

}  // namespace fernhollow::config::http
