// Fetching a configuration source by HTTP or HTTPS.
#pragma once

#include <optional>
#include <string>

namespace fernhollow::options {

// Once in main, before any thread exists.
void initializeHttp();

// One GET per hop, redirects followed by us (at most 10), proxies decided per hop from
// HTTP_PROXY/HTTPS_PROXY/NO_PROXY, certificates verified against the system's roots.
// Returns the body for status 200. Otherwise writes "cannot load config file at [...]"
// or "unexpected http status code when obtaining config file [...]" and returns nullopt.
std::optional<std::string> fetchUrl(const std::string& url);

}  // namespace fernhollow::options
