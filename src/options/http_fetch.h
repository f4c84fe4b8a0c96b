// Fetching a configuration source by HTTP or HTTPS.
#pragma once

#include <memory>
#include <string>

#include "options/config_reader.h"

namespace fernhollow::options {

// Once in main, before any thread exists.
void initializeHttp();

// One GET per hop, redirects followed by us (at most 10), proxies decided per hop from
// HTTP_PROXY/HTTPS_PROXY/NO_PROXY, certificates verified against the system's roots.
// For status 200 returns the body as soon as its first bytes are in; it is then
// received only as fast as it is read, so a body of any size costs a few buffers.
// Otherwise writes "cannot load config file at [...]" or "unexpected http status code
// when obtaining config file [...]" through report and returns nullptr. A transfer
// that fails once the body is being read is told by the body's failureMessage().
std::unique_ptr<FetchedBody> fetchUrl(const std::string& url, const ConfigReport& report);

}  // namespace fernhollow::options
