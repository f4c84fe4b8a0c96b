/*
 * Runs the binary once against a chosen kind of standard output and gathers what it wrote and how
 * it ended. runWithOutput opens the ends, forks, and while the child runs alternates short reads
 * with non-blocking checks for its end. Afterwards it closes its own copies of the write ends,
 * reads the streams to their end and decodes the status. Descriptors owns what was opened, so
 * early returns release it too, and a single deadline bounds both the run and the final reading.
 */
#include "support/output_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "gtest/gtest.h"

namespace fernhollow::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kTimeout{60000};

// Descriptors the test opened for one run; all are closed when it goes out of scope.
class Descriptors {
 public:
  ~Descriptors() {
    for (const int fd : fds_) ::close(fd);
  }
  // Takes ownership of fd and returns it unchanged, so a failed open passes through as a negative
  // number with the test already failed. Close-on-exec keeps the originals out of the binary; the
  // copies dup2 makes on 0, 1 and 2 do not inherit it.
  int keep(int fd) {
    if (fd < 0) {
      ADD_FAILURE() << "could not open a descriptor: " << std::strerror(errno);
    } else {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      fds_.push_back(fd);
    }
    return fd;
  }
  // Dropping the entry keeps the destructor from closing a number the system may have reused
  // since. A number not held is ignored.
  void close(int fd) {
    for (auto it = fds_.begin(); it != fds_.end(); ++it) {
      if (*it == fd) {
        ::close(fd);
        fds_.erase(it);
        return;
      }
    }
  }

 private:
  std::vector<int> fds_;
};

struct Ends {
  int read = -1;   // the test's side
  int write = -1;  // handed to the child
};

// Raw mode: without output processing the terminal would turn each "\n" into "\r\n".
Ends rawPseudoTerminal(Descriptors& fds) {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty: " << std::strerror(errno);
    return {};
  }
  fds.keep(master);
  fds.keep(slave);
  termios attributes{};
  if (::tcgetattr(slave, &attributes) != 0) ADD_FAILURE() << "tcgetattr: " << std::strerror(errno);
  ::cfmakeraw(&attributes);
  if (::tcsetattr(slave, TCSANOW, &attributes) != 0) {
    ADD_FAILURE() << "tcsetattr: " << std::strerror(errno);
  }
  return {master, slave};
}

Ends pipeEnds(Descriptors& fds) {
  int ends[2] = {-1, -1};
  if (::pipe(ends) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  return {fds.keep(ends[0]), fds.keep(ends[1])};
}

// mkstemp writes the real name into path, so unlink removes that name at once; the contents last
// as long as a descriptor is open.
int temporaryFile(Descriptors& fds) {
  std::string path = ::testing::TempDir() + "fernhollow_output_XXXXXX";
  const int fd = fds.keep(::mkstemp(path.data()));
  ::unlink(path.c_str());
  return fd;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Runs between fork and exec, so only async-signal-safe calls are made. A failure
// before exec shows as exit status 126 (set-up) or 127 (exec).
[[noreturn]] void child(char** argv, char** envp, const char* directory, int in, int out, int err,
                        bool ignoreSigpipe) {
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) _exit(126);
  if (directory[0] != '\0' && ::chdir(directory) != 0) _exit(126);
  ::signal(SIGPIPE, ignoreSigpipe ? SIG_IGN : SIG_DFL);
  ::execve(FERNHOLLOW_BINARY, argv, envp);
  _exit(127);
}

struct Reader {
  int fd;
  std::string* sink;
};

// Reads whatever is ready within `wait`; a reader at its end (end of file, or EIO from
// a terminal whose other side is closed) gets fd -1.
void readReady(std::vector<Reader>& readers, std::chrono::milliseconds wait) {
  std::vector<pollfd> polled;
  // poll ignores a negative descriptor and gives it revents 0, so a finished reader keeps its slot
  // and both vectors share one index.
  for (const Reader& r : readers) polled.push_back({r.fd, POLLIN, 0});
  const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(wait.count()));
  if (ready <= 0) return;
  char buffer[65536];
  for (std::size_t i = 0; i < readers.size(); ++i) {
    if (readers[i].fd < 0 || polled[i].revents == 0) continue;
    const ssize_t n = ::read(readers[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      readers[i].sink->append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      readers[i].fd = -1;
    }
  }
}

bool anyOpen(const std::vector<Reader>& readers) {
  for (const Reader& r : readers) {
    if (r.fd >= 0) return true;
  }
  return false;
}

std::chrono::milliseconds until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Clamped because poll takes a negative timeout as no limit: 5 ms past the deadline gives 0, not
  // -5.
  return std::max(left, std::chrono::milliseconds(0));
}

std::string readWholeFile(int fd) {
  std::string out;
  char chunk[65536];
  for (;;) {
    // Reading by position leaves aside the file offset, which the child shares and has moved by
    // writing.
    const ssize_t n = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(out.size()));
    if (n <= 0) return out;
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

OutputResult runWithOutput(Output output, const std::vector<std::string>& args,
                           const OutputOptions& options) {
  OutputResult result;
  Descriptors fds;
  Ends out;
  switch (output) {
    case Output::Terminal:
      out = rawPseudoTerminal(fds);
      break;
    case Output::File:
      out.write = temporaryFile(fds);
      break;
    case Output::Pipe:
      out = pipeEnds(fds);
      break;
    case Output::NullDevice:
      out.write = fds.keep(::open("/dev/null", O_WRONLY));
      break;
    case Output::FullDevice:
      out.write = fds.keep(::open("/dev/full", O_WRONLY));
      break;
    case Output::ClosedPipe:
      out = pipeEnds(fds);
      fds.close(out.read);
      out.read = -1;
      break;
  }
  const Ends err = options.otherStreamsOnTerminal ? rawPseudoTerminal(fds) : pipeEnds(fds);
  // On a terminal, stdin and stderr share one descriptor, so the later close of in finds it
  // already gone and does nothing.
  const int in =
      options.otherStreamsOnTerminal ? err.write : fds.keep(::open("/dev/null", O_RDONLY));
  if (out.write < 0 || err.write < 0 || in < 0) return result;
  if (options.nonBlocking) {
    EXPECT_EQ(::fcntl(out.write, F_SETFL, ::fcntl(out.write, F_GETFL) | O_NONBLOCK), 0);
  }

  std::vector<std::string> argv{"Fernhollow"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> environment = options.environment;
  // Built before the fork, as allocating memory in the child would not be async-signal-safe; the
  // strings they point into must stay unchanged until exec.
  std::vector<char*> argvPointers = pointers(argv);
  std::vector<char*> envPointers = pointers(environment);

  const Clock::time_point deadline = Clock::now() + kTimeout;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    child(argvPointers.data(), envPointers.data(), options.workingDirectory.c_str(), in, out.write,
          err.write, options.ignoreSigpipe);
  }

  // The test keeps its copies of the child's streams open until the child has ended:
  // it can then still look at the output's flags, and a terminal does not report its
  // end before the child has written everything.
  std::vector<Reader> readers;
  if (out.read >= 0) readers.push_back({out.read, &result.out});
  readers.push_back({err.read, &result.err});
  int status = 0;
  bool ended = false;
  while (!ended && Clock::now() < deadline) {
    // The 20 ms cap lets the child's end be noticed soon even when nothing is written; with 7 ms
    // left the wait is 7.
    readReady(readers, std::min(until(deadline), std::chrono::milliseconds(20)));
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    ended = done == pid || (done < 0 && errno != EINTR);
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << "Fernhollow did not end within " << kTimeout.count() << " ms and was killed";
    return result;
  }
  // The flag belongs to the open file description, shared with the child through fork and dup2, so
  // a change made there shows here.
  result.nonBlockingAfter = (::fcntl(out.write, F_GETFL) & O_NONBLOCK) != 0;
  if (output == Output::File) result.out = readWholeFile(out.write);
  // A pipe reports end of file only once every write end is closed, so without these calls the
  // reading below would wait until the deadline.
  fds.close(out.write);
  fds.close(err.write);
  fds.close(in);
  while (anyOpen(readers) && Clock::now() < deadline) readReady(readers, until(deadline));
  if (anyOpen(readers)) ADD_FAILURE() << "the child's streams did not reach their end";

  // The 126 and 127 of a child that failed before exec arrive here as ordinary exit statuses.
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace fernhollow::testing
