#include "base/process.h"

#include <errno.h>
#include <signal.h>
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

void endBySignal(int signal) {
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(signal, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

}  // namespace fernhollow::base
