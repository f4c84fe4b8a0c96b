#include "config/http/url.h"

#include <boost/url.hpp>
#include <exception>
#include <string>

#include "base/ascii.h"

namespace fernhollow::config::http {
namespace {

bool isSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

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

std::string baseFailure(std::string_view base, std::string_view reason) {
  return redactUrlsIn("error when parsing http base path [" + std::string(base) +
                      "]: " + std::string(reason));
}

std::string referenceFailure(std::string_view base, std::string_view reference,
                             std::string_view reason) {
  return redactUrlsIn("error when parsing http rel path [" + std::string(reference) +
                      "] for base [" + std::string(base) + "]: " + std::string(reason));
}

// Boost.URL 1.81 accepts an authority followed at once by a path that does not begin
// with "/" ("http://h:../x", "http://u@h@evil/x", "http://h:80x"), which RFC 3986 rules
// out; resolving against such a text would fold the path into the host or the port.
bool hasMalformedAuthority(const boost::urls::url_view& url) {
  const std::string_view path = url.encoded_path();
  return url.has_authority() && !path.empty() && path.front() != '/';
}

constexpr std::string_view kMalformedAuthority = "invalid authority";

constexpr std::string_view kHidden = "xxxxx";

bool isSpaceOrControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7f;
}

// What may stand before a word of a message or a line: white space, a quote, an opening
// bracket, the "=" of an assignment.
bool isWordBoundary(char c) { return isSpaceOrControl(c) || c == '"' || c == '[' || c == '='; }

// "//" at slashes begins an authority: after "scheme:", or at the start of a word.
bool startsAuthority(std::string_view text, std::size_t slashes) {
  if (slashes == 0) return true;
  const char before = text[slashes - 1];
  if (before == ':') return slashes >= 2 && isSchemeChar(text[slashes - 2]);
  return isWordBoundary(before);
}

// Where a URL's authority, taken as widely as it can be, ends in a message: at white
// space or a control character (a message's blanks, a line's end), at a quote (a value
// in a parse message) or at "]" (the brackets that messages put around what they show).
bool endsAuthority(char c) { return isSpaceOrControl(c) || c == '"' || c == ']'; }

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

// Textual rather than parsed, so that a URL too malformed to parse, which ends up in an
// error message all the more, still loses its user information.
std::string redactUrlsIn(std::string_view text) {
  std::string out;
  std::size_t copied = 0;  // text before this is in out
  std::size_t at = 0;
  while (true) {
    const std::size_t slashes = text.find("//", at);
    if (slashes == std::string_view::npos) break;
    if (!startsAuthority(text, slashes)) {
      at = slashes + 2;
      continue;
    }
    const std::size_t start = slashes + 2;
    std::size_t end = start;
    while (end < text.size() && !endsAuthority(text[end])) ++end;
    at = end;
    const std::size_t sign = text.substr(start, end - start).rfind('@');
    if (sign == std::string_view::npos || sign == 0) continue;
    const std::string_view userInformation = text.substr(start, sign);
    const std::size_t colon = userInformation.find(':');
    out.append(text.substr(copied, start - copied));
    if (colon != std::string_view::npos) out.append(userInformation.substr(0, colon + 1));
    out.append(kHidden);
    copied = start + sign;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace fernhollow::config::http
