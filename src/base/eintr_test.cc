#include "base/eintr.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/descriptor.h"
#include "support/emulator.h"

namespace fernhollow::base {
namespace {

TEST(RetryOnEintr, CallsAgainAfterEintrUntilAnotherResult) {
  int calls = 0;
  const long result = retryOnEintr([&calls]() -> long {
    if (++calls <= 2) {
      errno = EINTR;
      return -1;
    }
    return 42;
  });
  EXPECT_EQ(result, 42);
  EXPECT_EQ(calls, 3);
}

TEST(RetryOnEintr, AnotherFailureIsReturnedAtOnceWithItsErrno) {
  int calls = 0;
  const int result = retryOnEintr([&calls] {
    ++calls;
    errno = ENOENT;
    return -1;
  });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(calls, 1);
}

// A success leaves errno as it was, EINTR included: only a failure reads it.
TEST(RetryOnEintr, SuccessIsNotJudgedByAStaleErrno) {
  int calls = 0;
  errno = EINTR;
  EXPECT_EQ(retryOnEintr([&calls] {
              ++calls;
              return 0;
            }),
            0);
  EXPECT_EQ(calls, 1);
}

TEST(OpenRetrying, GivesTheDescriptorOrMinusOneWithErrno) {
  const Descriptor opened(openRetrying("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(opened.valid());
  errno = 0;
  EXPECT_EQ(openRetrying("/nonexistent/fernhollow-eintr-test", O_RDONLY | O_CLOEXEC), -1);
  EXPECT_EQ(errno, ENOENT);
}

int readEnd = -1;
int writeEnd = -1;

// Runs on the interrupted thread: the byte it writes is what the repeated read gets.
void writeOneByte(int) {
  const char byte = 'x';
  [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
}

// Whether the thread is asleep in read() on fd: /proc shows the call it is blocked in,
// with its arguments, and "running" while it runs.
bool blockedInRead(pid_t thread, int fd) {
  std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
  std::string line;
  if (!std::getline(file, line)) return false;
  std::istringstream fields(line);
  long number = -1;
  std::string firstArgument;
  fields >> number >> firstArgument;
  char expected[32];
  std::snprintf(expected, sizeof expected, "0x%x", static_cast<unsigned>(fd));
  return number == SYS_read && firstArgument == expected;
}

// A real read, interrupted by a signal whose handler does not ask for restarting: the
// signal is sent only once the reader sleeps in the call, so the kernel must end that
// call with EINTR, and only the repeated call can get the byte.
TEST(RetryOnEintr, AReadInterruptedByASignalHandlerIsRepeated) {
  if (fernhollow::testing::underEmulation()) {
    GTEST_SKIP() << "under user-mode emulation /proc shows the emulator's own system calls, "
                    "numbered for the build machine, not the ones this test makes";
  }
  if (!std::ifstream("/proc/self/task/" + std::to_string(::gettid()) + "/syscall")) {
    GTEST_SKIP() << "/proc does not show the calls threads are blocked in";
  }
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const Descriptor readHeld(ends[0]);
  const Descriptor writeHeld(ends[1]);
  readEnd = ends[0];
  writeEnd = ends[1];
  struct sigaction interrupt = {};
  interrupt.sa_handler = writeOneByte;
  sigemptyset(&interrupt.sa_mask);
  interrupt.sa_flags = 0;  // no SA_RESTART
  struct sigaction before = {};
  ASSERT_EQ(::sigaction(SIGUSR1, &interrupt, &before), 0);

  std::atomic<pid_t> readerId{0};
  int calls = 0;
  char got = 0;
  ssize_t result = 0;
  std::thread reader([&] {
    readerId = ::gettid();
    result = retryOnEintr([&] {
      ++calls;
      return ::read(readEnd, &got, 1);
    });
  });
  while (readerId == 0) std::this_thread::yield();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool blocked = false;
  while (!(blocked = blockedInRead(readerId, readEnd)) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  if (blocked) {
    ::pthread_kill(reader.native_handle(), SIGUSR1);
  } else {
    writeOneByte(0);  // lets the reader end, so the failure below is all that happens
  }
  reader.join();
  ::sigaction(SIGUSR1, &before, nullptr);

  ASSERT_TRUE(blocked) << "the reader never showed as blocked in read()";
  EXPECT_EQ(result, 1);
  EXPECT_EQ(got, 'x');
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace fernhollow::base
