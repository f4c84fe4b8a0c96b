#include "logging/stream_output.h"

#include "base/process.h"
#include "base/sys_error.h"

namespace fernhollow::logging {

// The line, or what was not yet written of it, is lost; standard error is the only place
// left to say so. The line buffer is free again, so it carries the notice.
void reportFailedWrite(const Stream& stream, std::string& buffer, int err) {
  buffer.assign("Failed to write to log, write ");
  buffer.append(stream.name);
  buffer.append(": ");
  buffer.append(base::errnoText(err));
  buffer.push_back('\n');
  (void)base::writeAll(2, buffer);
}

}  // namespace fernhollow::logging
