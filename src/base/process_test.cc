#include "base/process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gtest/gtest.h"

namespace fernhollow::base {
namespace {

void ignoreSignal(int) {}

// A process stopped by a signal ends by it, even where a handler of its own catches
// the signal and the thread blocks it, as is the case while a stop is being handled.
TEST(EndBySignal, TheProcessEndsByThatSignal) {
  for (const int signal : {SIGINT, SIGTERM}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      struct sigaction caught{};
      caught.sa_handler = ignoreSignal;
      ::sigaction(signal, &caught, nullptr);
      sigset_t blocked;
      sigemptyset(&blocked);
      sigaddset(&blocked, signal);
      ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
      endBySignal(signal);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal);
  }
}

}  // namespace
}  // namespace fernhollow::base
