// Combining URL references: any base and reference are handled without a crash, a
// resolved URL is itself a base that parses, a reference without scheme or authority
// keeps the base's scheme and authority, an HTTP(S) result resolves against itself to
// itself, and redacting user information a second time changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/url_redaction.h"
#include "config/http/url.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// "scheme://authority" of an HTTP(S) URL, as written.
std::string_view schemeAndAuthority(std::string_view url) {
  const std::size_t start = url.find("://") + 3;
  return url.substr(0, url.find_first_of("/?#", start));
}

// A reference with neither a scheme nor an authority of its own takes both from the base.
bool isPathReference(std::string_view reference) {
  if (reference.starts_with("//")) return false;
  const std::size_t colon = reference.find(':');
  return colon == std::string_view::npos || colon > reference.find_first_of("/?#");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fernhollow::config::http::resolveUrlReference;
  // Base and reference are the input split at its first NUL.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view base = input.substr(0, nul);
  const std::string_view reference =
      nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  const auto resolved = resolveUrlReference(base, reference);
  // Redacting is done again on what it gave, in messages that quote messages: it must
  // change nothing more then.
  const std::string redacted = fernhollow::base::redactUrlsIn(input);
  check(fernhollow::base::redactUrlsIn(redacted) == redacted);
  (void)fernhollow::config::http::isUrl(reference);
  if (!resolved.url) {
    check(!resolved.message.empty());
    return 0;
  }
  check(resolveUrlReference(*resolved.url, "").url.has_value());
  // Only for the web schemes: in other schemes a path that comes to begin with "//" has
  // no unambiguous written form (it would read as an authority).
  if (fernhollow::config::http::isUrl(base) && isPathReference(reference)) {
    check(resolved.url->starts_with(schemeAndAuthority(base)));
    const std::size_t end = schemeAndAuthority(base).size();
    check(resolved.url->size() == end ||
          std::string_view("/?#").find((*resolved.url)[end]) != std::string_view::npos);
  }
  if (fernhollow::config::http::isUrl(base) && fernhollow::config::http::isUrl(*resolved.url)) {
    const auto again = resolveUrlReference(*resolved.url, *resolved.url);
    check(again.url.has_value() && *again.url == *resolved.url);
  }
  return 0;
}
