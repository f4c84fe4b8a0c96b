/*
 * Turns the stream settings of a RunOptions into descriptors for one child's standard input,
 * output and error, plus the ends the test reads. openChildStreams rejects contradictory options,
 * then makes output, error and input in that order, because a later stream may reuse an earlier
 * one's descriptor. Each new descriptor is noted in one Opened, so an early return closes whatever
 * was made so far. Only a complete set is released from it and handed to the caller as
 * ChildStreams.
 */
#include "support/streams.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "gtest/gtest.h"
#include "support/descriptors.h"

namespace fernhollow::testing {
namespace {

// Descriptors opened for one child's streams: closed again unless the streams are made.
class Opened {
 public:
  ~Opened() {
    for (const int fd : fds_) ::close(fd);
  }
  // Notes a descriptor just opened by `call`; a failed call fails the test.
  bool keep(int fd, const char* call) {
    if (fd < 0) {
      ADD_FAILURE() << call << ": " << std::strerror(errno);
      return false;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    fds_.push_back(fd);
    return true;
  }
  void close(int fd) {
    // Forgotten before it is closed: the destructor would otherwise close the same number again,
    // and by then it could belong to another descriptor.
    fds_.erase(std::remove(fds_.begin(), fds_.end(), fd), fds_.end());
    ::close(fd);
  }
  // From here on the caller owns the descriptors, and the destructor finds nothing to close.
  void release() { fds_.clear(); }

 private:
  std::vector<int> fds_;
};

// A side left at -1 has no descriptor: a file output has no read end, a closed output neither end.
struct Ends {
  int read = -1;   // the test's side
  int write = -1;  // the child's side
};

// Raw mode: without output processing the terminal would turn each "\n" into "\r\n".
std::optional<Ends> rawTerminal(Opened& opened) {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty: " << std::strerror(errno);
    return std::nullopt;
  }
  // Both are noted before anything else can fail. keep() also makes them close-on-exec, which
  // openpty does not do.
  opened.keep(master, "openpty");
  opened.keep(slave, "openpty");
  termios attributes{};
  if (::tcgetattr(slave, &attributes) != 0) {
    ADD_FAILURE() << "tcgetattr: " << std::strerror(errno);
    return std::nullopt;
  }
  ::cfmakeraw(&attributes);
  if (::tcsetattr(slave, TCSANOW, &attributes) != 0) {
    ADD_FAILURE() << "tcsetattr: " << std::strerror(errno);
    return std::nullopt;
  }
  return Ends{master, slave};
}

std::optional<Ends> pipeEnds(Opened& opened, bool small) {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return std::nullopt;
  }
  opened.keep(ends[0], "pipe2");
  opened.keep(ends[1], "pipe2");
  // F_SETPIPE_SZ returns the capacity really set, which the kernel may round up: with 4096-byte
  // pages, asking for 5000 gives 8192. Comparing for equality rejects such a larger pipe as well
  // as a failed call.
  if (small && ::fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(kSmallPipeSize)) !=
                   static_cast<int>(kSmallPipeSize)) {
    ADD_FAILURE() << "could not make a pipe of " << kSmallPipeSize
                  << " bytes: " << std::strerror(errno);
    return std::nullopt;
  }
  return Ends{ends[0], ends[1]};
}

// An empty optional means failure; Ends{} with both sides -1 is a success, the answer for
// Output::Closed.
std::optional<Ends> outputEnds(const RunOptions& options, Opened& opened) {
  switch (options.output) {
    case Output::Pipe:
      return pipeEnds(opened, options.smallOutputPipe || options.stall.has_value());
    case Output::Terminal:
      return rawTerminal(opened);
    case Output::File: {
      const int fd = unnamedFile();
      if (fd < 0) return std::nullopt;
      opened.keep(fd, "mkostemp");
      return Ends{-1, fd};
    }
    case Output::NullDevice: {
      const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (!opened.keep(fd, "open /dev/null")) return std::nullopt;
      return Ends{-1, fd};
    }
    case Output::FullDevice: {
      const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
      if (!opened.keep(fd, "open /dev/full")) return std::nullopt;
      return Ends{-1, fd};
    }
    case Output::ClosedPipe: {
      const std::optional<Ends> ends = pipeEnds(opened, false);
      if (!ends) return std::nullopt;
      // With its only read end gone, a write to the pipe raises SIGPIPE, or fails with EPIPE where
      // that signal is ignored.
      opened.close(ends->read);
      return Ends{-1, ends->write};
    }
    case Output::Closed:
      return Ends{};
  }
  return std::nullopt;
}

// Standard input as a memory file holding the bytes, read from its start.
int inputHolding(const std::string& bytes, Opened& opened) {
  const int fd = ::memfd_create("input", MFD_CLOEXEC);
  if (!opened.keep(fd, "memfd_create")) return -1;
  // Writing leaves the offset behind the last byte, and the child inherits that offset, so without
  // the seek it would meet end of file at once. Empty input passes: zero bytes asked for, zero
  // written.
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      ::lseek(fd, 0, SEEK_SET) != 0) {
    ADD_FAILURE() << "writing the input: " << std::strerror(errno);
    return -1;
  }
  return fd;
}

}  // namespace

std::optional<ChildStreams> openChildStreams(const RunOptions& options) {
  if (options.input && options.otherStreamsOnTerminal) {
    ADD_FAILURE() << "standard input holds the given bytes or is a terminal, not both";
    return std::nullopt;
  }
  if (options.errorOnOutputTerminal &&
      (options.output != Output::Terminal || options.otherStreamsOnTerminal)) {
    ADD_FAILURE() << "standard error can share only a terminal output, and only with it";
    return std::nullopt;
  }
  Opened opened;
  const std::optional<Ends> out = outputEnds(options, opened);
  if (!out) return std::nullopt;
  std::optional<Ends> err;
  if (options.errorOnOutputTerminal) {
    // The read side stays -1, so error text arrives mixed with the output, through outRead.
    err = Ends{-1, out->write};  // read through the output's end
  } else {
    err = options.otherStreamsOnTerminal ? rawTerminal(opened)
                                         : pipeEnds(opened, options.smallErrorPipe);
  }
  if (!err) return std::nullopt;
  // As Ctrl-S leaves it: whatever the child writes to the terminal blocks.
  if (options.otherStreamsOnTerminal && options.suspendedTerminal &&
      ::tcflow(err->write, TCOOFF) != 0) {
    ADD_FAILURE() << "tcflow TCOOFF: " << std::strerror(errno);
    return std::nullopt;
  }
  ChildStreams streams;
  streams.out = out->write;
  streams.outRead = out->read;
  streams.err = err->write;
  streams.errRead = err->read;
  if (options.otherStreamsOnTerminal) {
    // Input and error are then one descriptor, the same terminal side.
    streams.in = err->write;
  } else if (options.input) {
    streams.in = inputHolding(*options.input, opened);
  } else {
    streams.in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    opened.keep(streams.in, "open /dev/null");
  }
  // Covers both branches above; the failure itself has already been reported.
  if (streams.in < 0) return std::nullopt;
  // The flag belongs to the open file description, so the child inherits it, and standard error
  // has it too when it shares the output terminal.
  if (options.nonBlocking && streams.out >= 0 &&
      ::fcntl(streams.out, F_SETFL, ::fcntl(streams.out, F_GETFL) | O_NONBLOCK) != 0) {
    ADD_FAILURE() << "O_NONBLOCK on the output: " << std::strerror(errno);
    return std::nullopt;
  }
  for (const int fd : {streams.outRead, streams.errRead}) {
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  // Shared descriptors are listed once, so that closing the list closes none twice: in 7, out 5,
  // err 7 gives {7, 5}.
  for (const int fd : {streams.in, streams.out, streams.err}) {
    const bool noted = std::find(streams.childEnds.begin(), streams.childEnds.end(), fd) !=
                       streams.childEnds.end();
    if (fd >= 0 && !noted) streams.childEnds.push_back(fd);
  }
  // Must stay after the last step that can fail, or an early return would leak the descriptors.
  opened.release();
  return streams;
}

}  // namespace fernhollow::testing
