#include "base/process.h"

#include <errno.h>
#include <unistd.h>

#include "base/eintr.h"

namespace fernhollow::base {

int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = retryOnEintr([fd, data] { return ::write(fd, data.data(), data.size()); });
    if (n < 0) return errno;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

void exitProcess(int status) { ::_exit(status); }

}  // namespace fernhollow::base
