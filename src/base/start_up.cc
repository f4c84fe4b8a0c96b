#include "base/start_up.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <new>

#include "base/process.h"

namespace fernhollow::base {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Must not allocate: it runs when allocating failed.
void outOfMemory() {
  writeAll(2, "Fernhollow: out of memory, exiting.\n");
  exitProcess(1);
}

}  // namespace

void holdStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (isOpen(fd)) continue;
    // The lowest free number is this one: the ones below it are open by now.
    const int held = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY));
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

void endOnOutOfMemory() { std::set_new_handler(outOfMemory); }

}  // namespace fernhollow::base
