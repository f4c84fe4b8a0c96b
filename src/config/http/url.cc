#include "config/http/url.h"

#include <boost/url.hpp>
#include <exception>
#include <string>

#include "base/ascii.h"
#include "base/piece_output.h"
#include "base/url_redaction.h"

namespace fernhollow::config::http {
namespace {

void removeLastSegment(std::string& output) {
  const std::size_t slash = output.rfind('/');
  output.erase(slash == std::string::npos ? 0 : slash);
}

// RFC 3986, section 5.2.4. Boost.URL leaves ".." segments that climb above the root in
// place ("/../g", "/.."), so the resolved path is cleaned once more, as text; a clean path
// comes out unchanged. (Boost's path setter is no help: it inserts "/." segments.)
std::string removeDotSegments(std::string_view input) {
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./") || input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../")) {
      input.remove_prefix(3);
      removeLastSegment(output);
    } else if (input == "/..") {
      input = "/";
      removeLastSegment(output);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      const std::size_t end = input.find('/', 1);
      output += input.substr(0, end);
      input.remove_prefix(end == std::string_view::npos ? input.size() : end);
    }
  }
  return output;
}

// The resolved URL as text with its path cleaned; the fragment is the reference's alone
// (Boost.URL keeps the base's for an empty reference).
std::string finishResolution(const boost::urls::url& resolved, bool referenceHasFragment) {
  std::string_view text = resolved.buffer();
  if (resolved.has_fragment() && !referenceHasFragment) {
    text = text.substr(
        0, static_cast<std::size_t>(resolved.encoded_fragment().data() - 1 - text.data()));
  }
  const std::string_view path = resolved.encoded_path();
  const auto pathStart = static_cast<std::size_t>(path.data() - text.data());
  std::string cleaned = removeDotSegments(path);
  // Without an authority, a path that now begins with "//" would read as one
  // ("http:/.//h/x" would become "http://h/x", another host): keep it a path.
  if (!resolved.has_authority() && cleaned.starts_with("//")) cleaned.insert(0, "/.");
  return std::string(text.substr(0, pathStart)) + cleaned +
         std::string(text.substr(pathStart + path.size()));
}

// Each part on its own: the reference, even one without a scheme, is resolved against a
// URL, and the library's reason may quote either.
std::string baseFailure(std::string_view base, std::string_view reason) {
  return "error when parsing http base path [" + base::redactUrlsIn(base) +
         "]: " + base::redactUrlsIn(reason);
}

std::string referenceFailure(std::string_view base, std::string_view reference,
                             std::string_view reason) {
  return "error when parsing http rel path [" + base::redactUrlReference(reference) +
         "] for base [" + base::redactUrlsIn(base) + "]: " + base::redactUrlsIn(reason);
}

// Boost.URL 1.81 accepts an authority followed at once by a path that does not begin
// with "/" ("http://h:../x", "http://u@h@evil/x", "http://h:80x"), which RFC 3986 rules
// out; resolving against such a text would fold the path into the host or the port.
bool hasMalformedAuthority(const boost::urls::url_view& url) {
  const std::string_view path = url.encoded_path();
  return url.has_authority() && !path.empty() && path.front() != '/';
}

constexpr std::string_view kMalformedAuthority = "invalid authority";

}  // namespace

bool isUrl(std::string_view s) {
  return base::startsWithIgnoringAsciiCase(s, "http://") ||
         base::startsWithIgnoringAsciiCase(s, "https://");
}

UrlResolution resolveUrlReference(std::string_view base, std::string_view reference) {
  try {
    const auto parsedBase = boost::urls::parse_uri(base);
    if (!parsedBase) return {std::nullopt, baseFailure(base, parsedBase.error().message())};
    if (hasMalformedAuthority(*parsedBase)) {
      return {std::nullopt, baseFailure(base, kMalformedAuthority)};
    }
    const auto parsedReference = boost::urls::parse_uri_reference(reference);
    if (!parsedReference) {
      return {std::nullopt, referenceFailure(base, reference, parsedReference.error().message())};
    }
    if (hasMalformedAuthority(*parsedReference)) {
      return {std::nullopt, referenceFailure(base, reference, kMalformedAuthority)};
    }
    boost::urls::url resolved;
    const auto outcome = boost::urls::resolve(*parsedBase, *parsedReference, resolved);
    if (!outcome) {
      return {std::nullopt, referenceFailure(base, reference, outcome.error().message())};
    }
    return {finishResolution(resolved, parsedReference->has_fragment()), {}};
  } catch (const std::exception& e) {
    // Boost.URL reports size limits and allocation failures by throwing.
    return {std::nullopt, referenceFailure(base, reference, e.what())};
  }
}

// Any text with a scheme, not only http and https: an import in a fetched source may
// resolve to one (socks5://user:pw@host/x), which is then read as a local file. A local
// path as written (cleaned, or from "./") holds no "scheme://" but after a "/", which
// base::redactUrlsIn leaves alone.
void writeShownSource(base::PieceOutput& out, std::string_view source) {
  base::writeRedacted(out, source);
}

std::string shownSource(std::string_view source) { return base::redactUrlsIn(source); }

}  // namespace fernhollow::config::http
