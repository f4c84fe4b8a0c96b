// Hiding user information: hiding twice changes nothing more, text without "://" or
// without "@" comes back as it is, and a URL whose user information is any text without
// "/", "?" or "#" (blanks, quotes, brackets, "@" and control characters included) shows
// nothing of it but a user name, alone or inside a message; and neither does a password
// of any text without "@" (an unencoded "/" with blanks, quotes or "]" included) after a
// user name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/url_redaction.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The input with every "/", "?" and "#" taken out: what a URL parser takes as user
// information when "@host/" follows it.
std::string withoutAuthorityEnds(std::string_view input) {
  std::string out;
  for (const char c : input) {
    if (c != '/' && c != '?' && c != '#') out.push_back(c);
  }
  return out;
}

// How userInformation must be shown: the user name and ":" when there is a ":" with no
// "@" before it, then "xxxxx".
std::string hidden(std::string_view userInformation) {
  const std::size_t colon = userInformation.find(':');
  if (colon == std::string_view::npos ||
      userInformation.substr(0, colon).find('@') != std::string_view::npos) {
    return "xxxxx";
  }
  return std::string(userInformation.substr(0, colon + 1)) + "xxxxx";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fernhollow::base::redactUrlReference;
  using fernhollow::base::redactUrlsIn;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string redacted = redactUrlsIn(input);
  check(redactUrlsIn(redacted) == redacted);
  const std::string reference = redactUrlReference(input);
  check(redactUrlReference(reference) == reference);
  if (input.find("://") == std::string_view::npos && !input.starts_with("//")) {
    check(redacted == input && reference == input);
  }
  if (input.find('@') == std::string_view::npos) check(redacted == input && reference == input);

  const std::string userInformation = withoutAuthorityEnds(input);
  if (!userInformation.empty()) {
    const std::string url = "https://" + userInformation + "@host/x.ini";
    const std::string shown = "https://" + hidden(userInformation) + "@host/x.ini";
    check(redactUrlsIn(url) == shown);
    check(redactUrlsIn("cannot load config file at [" + url + "]: [no]") ==
          "cannot load config file at [" + shown + "]: [no]");
    check(redactUrlReference("//" + userInformation + "@host/x.ini") ==
          "//" + hidden(userInformation) + "@host/x.ini");
  }
  // A password with every character the input has but "@": the text before its first
  // "/" is then no host, so nothing stops the user information short of its "@".
  std::string password;
  for (const char c : input) {
    if (c != '@') password.push_back(c);
  }
  const std::string withPassword = "user:" + password;
  if (withPassword.find("://") != std::string::npos) return 0;
  const std::string passwordUrl = "https://" + withPassword + "@host/x.ini";
  check(redactUrlsIn(passwordUrl) == "https://user:xxxxx@host/x.ini");
  check(redactUrlsIn("Unsupported proxy syntax in '" + passwordUrl + "'") ==
        "Unsupported proxy syntax in 'https://user:xxxxx@host/x.ini'");
  check(redactUrlReference("//" + withPassword + "@host/x.ini") == "//user:xxxxx@host/x.ini");
  return 0;
}
