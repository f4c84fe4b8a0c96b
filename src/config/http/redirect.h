// Where a redirect leads. A configuration asked for over https must not be taken from
// plain http on the way: whoever is on the path could hand out their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fernhollow::config::http {

struct RedirectTarget {
  std::optional<std::string> url;  // the next request's URL
  std::string error;               // when !url: the request's error text
};

// The Location of an answer from `from`, resolved against it as a URI reference
// (RFC 3986, section 5); refused when it would go from https to http.
RedirectTarget redirectTarget(std::string_view from, std::string_view location);

}  // namespace fernhollow::config::http
