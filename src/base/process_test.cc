#include "base/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/descriptor.h"
#include "gtest/gtest.h"
#include "support/descriptors.h"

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
      struct sigaction caught {};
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

TEST(WriteAllPieces, WritesEveryPieceInOrder) {
  const std::string large(300'000, 'x');
  std::vector<std::string_view> many;
  for (int i = 0; i < 200; ++i) many.push_back(i % 3 == 0 ? "" : "ab");
  std::string manyText;
  for (const std::string_view piece : many) manyText.append(piece);
  const struct {
    const char* what;
    std::vector<std::string_view> pieces;
    std::string written;
  } cases[] = {
      {"none", {}, ""},
      {"empty ones", {"", ""}, ""},
      {"a line in three",
       {"2026/01/02 03:04:05 config: ", "message", "\n"},
       "2026/01/02 03:04:05 config: message\n"},
      // More pieces than one writev takes.
      {"many", many, manyText},
      {"a large one between", {"a", large, "b"}, "a" + large + "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Descriptor file(testing::unnamedFile());
    ASSERT_TRUE(file);
    EXPECT_EQ(writeAll(file.get(), c.pieces), 0);
    EXPECT_EQ(testing::contentsOf(file.get()), c.written);
  }
}

// A pipe takes a large write in parts: each partial write is completed where it stopped.
TEST(WriteAllPieces, CompletesPartialWrites) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const Descriptor readEnd(ends[0]);
  Descriptor writeEnd(ends[1]);
  const std::string first(100'000, 'a');
  const std::string second(150'001, 'b');
  std::string received;
  std::thread reader([&received, fd = readEnd.get()] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) received.append(buffer, n);
  });
  const std::string_view pieces[] = {first, "|", second};
  EXPECT_EQ(writeAll(writeEnd.get(), pieces), 0);
  writeEnd.reset();
  reader.join();
  EXPECT_EQ(received, first + "|" + second);
}

TEST(WriteAllPieces, GivesTheErrorOfAFailedWrite) {
  const Descriptor full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  const std::string_view pieces[] = {"a", "b"};
  EXPECT_EQ(writeAll(full.get(), pieces), ENOSPC);
}

}  // namespace
}  // namespace fernhollow::base
