// Fetching a configuration source by HTTP or HTTPS, its body read while it still
// arrives.
#pragma once

#include <memory>
#include <string>

#include "base/byte_source.h"
#include "config/http/report.h"

namespace fernhollow::config::http {

// A fetched body, read while it still arrives.
class FetchedBody : public base::ByteSource {
 public:
  // After read() returned -1: the message that tells why the transfer failed.
  virtual std::string failureMessage() const = 0;
};

// Once in main, before any thread exists.
void initializeHttp();

// One GET per hop, redirects followed by us (at most 10), proxies decided per hop from
// HTTP_PROXY/HTTPS_PROXY/NO_PROXY, certificates verified against the system's roots.
// For status 200 returns the body as soon as its first bytes are in; it is then
// received only as fast as it is read, so a body of any size costs a few buffers.
// Otherwise writes "cannot load config file at [...]" or "unexpected http status code
// when obtaining config file [...]" through report and returns nullptr. A transfer
// that fails once the body is being read is told by the body's failureMessage().
std::unique_ptr<FetchedBody> fetchUrl(const std::string& url, const Report& report);

}  // namespace fernhollow::config::http
