// Fetching a configuration source by HTTP or HTTPS, its body read while it still
// arrives.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/byte_source.h"
#include "base/deadline.h"
#include "config/http/report.h"

namespace fernhollow::config::http {

// A fetched body, read while it still arrives.
class FetchedBody : public base::ByteSource {
 public:
  // After read() returned -1: the message that tells why the transfer failed.
  virtual std::string failureMessage() const = 0;
};

// How long a fetch waits for a server. Neither limits a request as a whole: a slow body
// that keeps coming is read to its end, however long it takes, or until the deadline of
// the read it belongs to.
struct FetchLimits {
  // Each hop's connection: name lookup, TCP, a proxy's tunnel, the TLS handshake. A name
  // lookup that does not end in time is abandoned, not waited for.
  std::chrono::milliseconds connect;
  // Once connected, the longest time without a single byte from the server while the
  // fetch waits for one; time the reader spends away from the body does not count.
  std::chrono::milliseconds noData;
};

// Once in main, before any thread exists.
void initializeHttp();

// One GET per hop, redirects followed by us (at most 10, never from https to http),
// proxies decided per hop from HTTP_PROXY/HTTPS_PROXY/NO_PROXY, certificates verified
// against the system's roots. For status 200 returns the body as soon as its first bytes
// are in; it is then received only as fast as it is read, so a body of any size costs a
// few buffers. Otherwise writes "cannot load config file at [...]" or "unexpected http
// status code when obtaining config file [...]" through report and returns nullptr. A
// transfer that fails once the body is being read, a limit that runs out included, is
// told by the body's failureMessage(). Every message shows URLs through base::redactUrlsIn.
// At the deadline the fetch stops waiting wherever it is, connecting, resolving a name
// or in the body: it writes no message, and returns a body (even before any answer)
// whose read fails with ranOutOfTime(), for the reader to report.
std::unique_ptr<FetchedBody> fetchUrl(const std::string& url, const Report& report,
                                      const FetchLimits& limits, base::Deadline deadline = {});

}  // namespace fernhollow::config::http
