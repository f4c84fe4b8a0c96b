#include "options/http_fetch.h"

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>

#include "options/config_logger.h"
#include "options/proxy.h"
#include "options/url.h"

namespace fernhollow::options {
namespace {

constexpr int kMaxRedirects = 10;
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kExpectedStatus = 200;

struct Response {
  std::string body;
  std::string location;  // of the last response headers seen; empty when there was none
};

struct Hop {
  bool completed = false;  // an HTTP response arrived
  long status = 0;
  Response response;
  std::string error;  // when !completed
};

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* userdata) {
  static_cast<Response*>(userdata)->body.append(data, size * count);
  return size * count;
}

bool startsWithIgnoringCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string_view trimHeaderValue(std::string_view v) {
  constexpr std::string_view kSpace = " \t\r\n";
  const std::size_t first = v.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return v.substr(first, v.find_last_not_of(kSpace) - first + 1);
}

// libcurl hands over every header block it reads: a proxy's answer to CONNECT and
// interim 1xx answers come before the real one, so each status line starts afresh.
std::size_t readHeader(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto* response = static_cast<Response*>(userdata);
  const std::string_view line(data, size * count);
  if (startsWithIgnoringCase(line, "http/")) {
    response->location.clear();
  } else if (startsWithIgnoringCase(line, "location:") && response->location.empty()) {
    response->location = trimHeaderValue(line.substr(9));
  }
  return size * count;
}

struct EasyHandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;

// Settings for every hop. Redirects are ours to follow, so that each hop resolves its
// Location like any other reference and gets its own proxy decision.
void configure(CURL* handle, char* errorBuffer) {
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "Fernhollow");
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, readHeader);
  // The proxy was decided by us; an empty list keeps libcurl from adding exceptions of
  // its own from the environment.
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
}

Hop get(CURL* handle, char* errorBuffer, const std::string& url, const std::string& proxy) {
  Hop hop;
  errorBuffer[0] = '\0';
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // "" means no proxy at all; left unset, libcurl would read the environment itself,
  // ALL_PROXY included.
  curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &hop.response);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &hop.response);
  const CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) {
    std::string_view text(errorBuffer);
    while (text.ends_with('\n')) text.remove_suffix(1);
    hop.error = text.empty() ? curl_easy_strerror(code) : std::string(text);
    return hop;
  }
  hop.completed = true;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &hop.status);
  return hop;
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void logCannotLoad(const std::string& url, std::string_view error) {
  logConfigMessage("cannot load config file at [" + redactUrl(url) + "]: [" + std::string(error) +
                   "]\n");
}

void logUnexpectedStatus(const std::string& url, long status) {
  logConfigMessage("unexpected http status code when obtaining config file [" + redactUrl(url) +
                   "]: " + std::to_string(status) + ". Expected " +
                   std::to_string(kExpectedStatus));
}

}  // namespace

void initializeHttp() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> fetchUrl(const std::string& url) {
  const EasyHandle handle(curl_easy_init());
  if (!handle) {
    logCannotLoad(url, "cannot create an HTTP session");
    return std::nullopt;
  }
  char errorBuffer[CURL_ERROR_SIZE];
  configure(handle.get(), errorBuffer);
  const ProxyVariables proxyVariables = proxyVariablesFromEnvironment();

  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    Hop hop = get(handle.get(), errorBuffer, current, proxyForUrl(current, proxyVariables));
    if (!hop.completed) {
      logCannotLoad(url, hop.error);
      return std::nullopt;
    }
    if (hop.status == kExpectedStatus) return std::move(hop.response.body);
    if (!isRedirect(hop.status) || hop.response.location.empty()) {
      logUnexpectedStatus(url, hop.status);
      return std::nullopt;
    }
    if (redirects == kMaxRedirects) {
      logCannotLoad(url, "stopped after " + std::to_string(kMaxRedirects) + " redirects");
      return std::nullopt;
    }
    UrlResolution next = resolveUrlReference(current, hop.response.location);
    if (!next.url) {
      logCannotLoad(url, next.message);
      return std::nullopt;
    }
    current = std::move(*next.url);
  }
}

}  // namespace fernhollow::options
