/*
 * Writes whole texts to a descriptor despite short writes, and ends the process by status or by
 * signal. Both writeAll forms drop what the system accepted from the front of their data and go on
 * with the rest, until nothing is left or a call fails.
 */
#include "base/process.h"

#include <errno.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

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

int writeAll(int fd, std::span<const std::string_view> pieces) {
  // Pieces already written leave the front; a piece written in part is cut at the front.
  std::string_view first = pieces.empty() ? std::string_view() : pieces.front();
  // Index of the first piece not yet loaded into first; what is unwritten is first followed by the
  // pieces from next on.
  std::size_t next = 1;
  while (true) {
    while (first.empty() && next < pieces.size()) first = pieces[next++];
    if (first.empty()) return 0;
    iovec vectors[64];
    int count = 0;
    vectors[count++] = {const_cast<char*>(first.data()), first.size()};
    for (std::size_t i = next; i < pieces.size() && count < 64; ++i) {
      if (!pieces[i].empty())
        vectors[count++] = {const_cast<char*>(pieces[i].data()), pieces[i].size()};
    }
    ssize_t n = retryOnEintr([fd, &vectors, count] { return ::writev(fd, vectors, count); });
    if (n < 0) return errno;
    auto written = static_cast<std::size_t>(n);
    // If "abc" and "de" are pending and 4 bytes went out, first becomes "de" and is then cut to
    // "e".
    while (written > 0) {
      const std::size_t here = std::min(written, first.size());
      first.remove_prefix(here);
      written -= here;
      if (first.empty() && next < pieces.size()) first = pieces[next++];
    }
  }
}

void exitProcess(int status) { ::_exit(status); }

void endBySignal(int signal) {
  // The default action is set before unblocking, since a signal already pending would otherwise
  // run the old handler; without unblocking, the raised signal would stay pending.
  struct sigaction dfl {};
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
