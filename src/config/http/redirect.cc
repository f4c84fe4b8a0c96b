/*
 * Turns a redirect's Location into either the next URL or an error text, never both.
 */
#include "config/http/redirect.h"

#include <utility>

#include "base/ascii.h"
#include "base/url_redaction.h"
#include "config/http/url.h"

namespace fernhollow::config::http {

RedirectTarget redirectTarget(std::string_view from, std::string_view location) {
  UrlResolution next = resolveUrlReference(from, location);
  if (!next.url) return {std::nullopt, std::move(next.message)};
  // Tested on the resolved URL, so a Location without a scheme has already taken https from its
  // base and passes.
  if (base::startsWithIgnoringAsciiCase(from, "https://") &&
      base::startsWithIgnoringAsciiCase(*next.url, "http://")) {
    return {std::nullopt, "refusing redirect from https to http: " + base::redactUrlsIn(*next.url)};
  }
  return {std::move(next.url), {}};
}

}  // namespace fernhollow::config::http
