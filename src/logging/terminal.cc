#include "logging/terminal.h"

// The kernel's own termios, not the C library's, since the request below goes to the
// kernel directly and fills in the kernel's layout.
#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>

namespace fernhollow::logging {

bool isTerminal(int fd) {
  termios attributes{};
  return ::ioctl(fd, TCGETS, &attributes) == 0;
}

bool isNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

void makeBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK) == 0) return;
  (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

}  // namespace fernhollow::logging
