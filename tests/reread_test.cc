// Re-reading the configuration while the program runs: on the hang-up signal and at an
// interval, what the re-reads report, and what they change in the run.
//
// A run is held in place by its standard output: a pipe that the test leaves unread
// fills up while the scan logs its debug lines, long before the run reaches the point
// where it reads dryRun. Re-reads are seen through inotify: each one opens the file.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/child.h"
#include "support/log_lines.h"
#include "support/loopback.h"
#include "support/runner.h"
#include "support/tree.h"

namespace fernhollow::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Lines = std::vector<std::string>;

constexpr int kPairs = 500;  // about 120 KiB of debug lines before the guard
constexpr const char* kConfigName = "c.ini";

std::string report(const std::string& pairs) {
  return "read updated config. Modified flags are: map[" + pairs + "]";
}

int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// The binary on the tree, held in place by its standard output: a pipe of one page that
// the test reads only when it chooses to.
RunOptions heldOnTree(const std::string& root) {
  RunOptions options;
  options.workingDirectory = root;
  options.smallOutputPipe = true;
  options.timeout = milliseconds(120000);
  return options;
}

// The configuration messages written so far.
Lines messagesOf(Child& child) { return configMessages(child.errorsSoFar()); }

bool waitForMessage(Child& child, const std::string& message, milliseconds limit = kPatience) {
  return child.waitForErrors(
      [&](const std::string& err) {
        const Lines lines = configMessages(err);
        return std::find(lines.begin(), lines.end(), message) != lines.end();
      },
      limit);
}

// Every opening of the configuration file in one folder.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN) < 0) {
      ADD_FAILURE() << "inotify: " << std::strerror(errno);
    }
  }
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  // Forgets the openings seen so far.
  void forget() { takeOpenings(); }

  // Whether the file is opened within `limit`.
  bool opened(milliseconds limit) {
    pollfd fd{fd_, POLLIN, 0};
    const Clock::time_point deadline = Clock::now() + limit;
    while (true) {
      if (takeOpenings() > 0) return true;
      if (Clock::now() >= deadline) return false;
      ::poll(&fd, 1, remainingMs(deadline));
    }
  }

 private:
  int takeOpenings() {
    int openings = 0;
    alignas(inotify_event) char buffer[4096];
    while (true) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return openings;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::strcmp(event->name, kConfigName) == 0) ++openings;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  int fd_;
};

// A configuration server on 127.0.0.1 that takes one connection at a time and answers
// when the test says so, so that a read can be held inside its fetch.
class LoopbackServer {
 public:
  LoopbackServer() {
    LoopbackListener listener = listenOnLoopback();
    listener_ = listener.fd;
    url_ = std::move(listener.url);
  }
  ~LoopbackServer() {
    if (connection_ >= 0) ::close(connection_);
    if (listener_ >= 0) ::close(listener_);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  const std::string& url() const { return url_; }

  // Whether a client connects within `limit`; its request is then read up to the
  // blank line, and the client waits for answer().
  bool accepted(milliseconds limit) {
    pollfd fd{listener_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(limit.count())) != 1) return false;
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection_ < 0) return false;
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd in{connection_, POLLIN, 0};
      if (::poll(&in, 1, static_cast<int>(kPatience.count())) != 1) return false;
      const ssize_t n = ::recv(connection_, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      request.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  // Answers the accepted request with 200 and the body, and closes the connection.
  void answer(const std::string& body) {
    const std::string reply =
        "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    // The client may be gone already; that is no failure of the server.
    ::send(connection_, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(connection_);
    connection_ = -1;
  }

 private:
  int listener_;
  int connection_ = -1;
  std::string url_;
};

class Reread : public ::testing::Test {
 protected:
  Reread() {
    for (int i = 0; i < kPairs; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "photos/p%03d", i);
      tree.addFile(std::string(name) + ".jpg");
      tree.addFile(std::string(name) + ".cr2");
    }
    tree.addFile("photos/x1.jpg");
    tree.addFile("photos/x2.jpg");
  }

  // Replaced whole, so that a re-read sees the old text or the new one.
  void writeConfig(std::string_view content) {
    tree.addFile("c.ini.next", content);
    ASSERT_EQ(std::rename(tree.path("c.ini.next").c_str(), tree.path(kConfigName).c_str()), 0);
  }

  // Started on the tree, held by its unread standard output once the log has begun.
  std::unique_ptr<Child> start(const std::vector<std::string>& extra,
                               const std::vector<std::string>& base = {"-config=./c.ini",
                                                                       "-imagesRootPath=photos"}) {
    std::vector<std::string> args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    auto child = startFernhollow(args, heldOnTree(tree.root()));
    EXPECT_TRUE(child->waitForOutput()) << "the log never began";
    return child;
  }

  // Sends SIGHUP until a re-read opens the file. Signals that arrive during a re-read
  // are dropped, hence the repeats.
  bool hangUpUntilRead(Child& child) {
    watch.forget();
    const Clock::time_point deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      child.hangUp();
      if (watch.opened(milliseconds(100))) return true;
    }
    return false;
  }

  // Returns once a re-read that began after the call has run to its end, messages
  // included: the next re-read on SIGHUP starts only after it.
  bool rereadFully(Child& child) { return hangUpUntilRead(child) && hangUpUntilRead(child); }

  void expectDeleted(const RunResult& result) {
    EXPECT_EQ(result.exitStatus, 0) << result;
    const Lines lines = linesStartingWith(logLines(result.out), {kDeletionStartHead});
    EXPECT_EQ(lines, Lines{deletionStartLine(2)});
    EXPECT_FALSE(tree.has("photos/x1.jpg"));
    EXPECT_FALSE(tree.has("photos/x2.jpg"));
    EXPECT_TRUE(tree.has("photos/p000.jpg"));
  }

  void expectDryRun(const RunResult& result) {
    EXPECT_EQ(result.exitStatus, 0) << result;
    const Lines lines = logLines(result.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), dryRunLine()), lines.end()) << result;
    EXPECT_TRUE(tree.has("photos/x1.jpg"));
  }

  TempTree tree;
  OpenWatch watch{tree.root()};
};

TEST_F(Reread, AHangUpWithNothingChangedWritesNothing) {
  writeConfig("dryRun = true\nconfigUpdateInterval = 0s\n");
  auto child = start({"-logLevel=debug"});
  ASSERT_TRUE(rereadFully(*child));
  EXPECT_EQ(messagesOf(*child), Lines{});
  const RunResult result = child->finish();
  EXPECT_EQ(result.signal, 0) << result;
  EXPECT_EQ(result.err, "");
  expectDryRun(result);
}

TEST_F(Reread, AHangUpWithoutConfigChangesNothingAndDoesNotEndTheProcess) {
  auto child = start({}, {"-imagesRootPath=photos", "-logLevel=debug", "-dryRun=false"});
  // Still held by its output, so the signal reaches it long before it could end.
  child->hangUp();
  child->hangUp();
  const RunResult result = child->finish();
  EXPECT_EQ(result.signal, 0) << result;
  EXPECT_EQ(result.err, "");
  expectDeleted(result);
}

TEST_F(Reread, AHangUpThatSwitchesDryRunOffIsReportedAndDecidesTheRun) {
  writeConfig("dryRun = true\n");
  auto child = start({"-logLevel=debug"});
  writeConfig("dryRun = false\n");
  child->hangUp();
  ASSERT_TRUE(waitForMessage(*child, report("dryRun:false"))) << child->finish();
  const RunResult result = child->finish();
  EXPECT_EQ(configMessages(result.err), Lines{report("dryRun:false")});
  expectDeleted(result);
}

TEST_F(Reread, ARejectedLastEntryLeavesEveryOptionAsItWas) {
  const struct {
    const char* lastLine;
    const char* message;
  } cases[] = {
      {"dryRun = yes",
       "error when parsing flag [dryRun] value [yes] at line [3] of file [./c.ini]: [parse "
       "error]"},
      {"allowMissingConfig = maybe",
       "error when parsing flag [allowMissingConfig] value [maybe] at line [3] of file "
       "[./c.ini]: [parse error]"},
      {"nosuch = 1", "unknown flag name=[nosuch] found at line [3] of file [./c.ini]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lastLine);
    for (const char* lone : {"photos/x1.jpg", "photos/x2.jpg"}) {
      if (!tree.has(lone)) tree.addFile(lone);  // deleted by the case before
    }
    writeConfig("dryRun = true\n");
    auto child = start({"-logLevel=debug"});
    writeConfig(std::string("dryRun = false\nconfigUpdateInterval = 1h\n") + c.lastLine + "\n");
    child->hangUp();
    ASSERT_TRUE(waitForMessage(*child, c.message)) << child->finish();

    // Had the failed re-read kept its changes, this one would find nothing to change.
    writeConfig("dryRun = false\nconfigUpdateInterval = 1h\n");
    const std::string restored = report("configUpdateInterval:1h0m0s dryRun:false");
    const Clock::time_point deadline = Clock::now() + kPatience;
    bool reported = false;
    while (!reported && Clock::now() < deadline) {
      child->hangUp();
      reported = waitForMessage(*child, restored, milliseconds(100));
    }
    ASSERT_TRUE(reported) << child->finish();
    const RunResult result = child->finish();
    EXPECT_EQ(configMessages(result.err), (Lines{c.message, restored}));
    expectDeleted(result);
  }
}

// The failed re-read is held in the middle of its messages (standard error is a full
// pipe) after it has met dryRun = false, while the run goes on past its read of dryRun.
// A read that set values as it went would have the run delete with them.
TEST_F(Reread, AFailedRereadNeverChangesAnOptionNotEvenForAMoment) {
  writeConfig("dryRun = true\n");
  RunOptions options = heldOnTree(tree.root());
  options.smallErrorPipe = true;
  auto child =
      startFernhollow({"-config=./c.ini", "-imagesRootPath=photos", "-logLevel=debug"}, options);
  ASSERT_TRUE(child->waitForOutput());
  std::string broken = "dryRun = false\n";
  for (int i = 0; i < 400; ++i) broken += "unknown" + std::to_string(i) + " = 1\n";
  writeConfig(broken);
  child->hangUp();
  // Far more messages follow than the pipe can take: the re-read is stuck among them.
  ASSERT_TRUE(child->waitForUnreadErrors(2048)) << child->finish();
  const RunResult result = child->finish(true);
  EXPECT_EQ(result.signal, 0) << result;
  const Lines messages = configMessages(result.err);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), "unknown flag name=[unknown0] found at line [2] of file [./c.ini]");
  expectDryRun(result);
  EXPECT_TRUE(tree.has("photos/x2.jpg"));
}

// The new version switches the dry run off and names another root: its dryRun was meant
// for that root, not for the tree that was scanned.
TEST_F(Reread, ARunNeverMixesTwoVersionsOfTheConfiguration) {
  tree.addFile("archive/old.jpg");
  tree.addFile("archive/kept.jpg");
  tree.addFile("archive/kept.cr2");
  writeConfig("imagesRootPath = photos\ndryRun = true\n");
  auto child = start({"-logLevel=debug"}, {"-config=./c.ini"});
  // Every line after the first comes from the scan, which has read the root by then: the
  // new version must not reach the run before that read.
  ASSERT_TRUE(child->waitForUnreadOutput(writtenSize({startLine()}) + 1)) << child->finish();
  writeConfig("imagesRootPath = archive\ndryRun = false\n");
  child->hangUp();
  const std::string changed = report("dryRun:false imagesRootPath:archive");
  ASSERT_TRUE(waitForMessage(*child, changed)) << child->finish();
  const RunResult result = child->finish();
  EXPECT_EQ(result.exitStatus, 0) << result;
  EXPECT_EQ(configMessages(result.err), Lines{changed});
  const Lines lines = logLines(result.out);
  EXPECT_EQ(lines.at(lines.size() - 2), countsLine(2, kPairs + 2, "photos"));
  EXPECT_EQ(lines.back(),
            warningLine("Skipping delete of images as flag imagesRootPath changed to archive "
                        "since photos was scanned!"));
  EXPECT_TRUE(tree.has("photos/x1.jpg"));
  EXPECT_TRUE(tree.has("photos/x2.jpg"));
  EXPECT_TRUE(tree.has("archive/old.jpg"));
}

// A storm of hang-ups over files that are valid, broken, cut off mid-value or name
// another root. Every version that reads successfully either keeps the dry run on or
// names another root, so whatever order the re-reads take, nothing may be deleted.
TEST_F(Reread, NoDeletionFollowsAFailedReadOrAnotherRootsVersion) {
  tree.addFile("archive/old.jpg");
  tree.addFile("archive/kept.jpg");
  tree.addFile("archive/kept.cr2");
  const char* versions[] = {
      "imagesRootPath = photos\ndryRun = false\nnosuch = 1\n",  // fails: unknown name
      "dryRun = false\nimagesRootPath = photos\ndryRun = fal",  // fails: cut off
      "imagesRootPath = archive\ndryRun = false\n",             // another root
      "imagesRootPath = photos\ndryRun = true\n",
      "dryRun = false\nimagesRootPath = \"photos\n",  // fails: unclosed
  };
  writeConfig("imagesRootPath = photos\ndryRun = true\n");
  auto child = start({"-logLevel=debug", "-configUpdateInterval=1ms"}, {"-config=./c.ini"});
  for (int i = 0; i < 250; ++i) {
    writeConfig(versions[i % std::size(versions)]);
    child->hangUp();
    if (i >= 125) child->readAvailableOutput();
  }
  const RunResult result = child->finish();
  EXPECT_EQ(result.signal, 0) << result;
  EXPECT_EQ(result.exitStatus, 0) << result;
  const Lines lines = logLines(result.out);
  EXPECT_TRUE(lines.back() == dryRunLine() ||
              lines.back() == warningLine("Skipping delete of images as flag imagesRootPath "
                                          "changed to archive since photos was scanned!"))
      << lines.back();
  EXPECT_TRUE(linesStartingWith(lines, {"Deleting", "Starting to delete"}).empty()) << result;
  EXPECT_TRUE(tree.has("photos/x1.jpg"));
  EXPECT_TRUE(tree.has("photos/x2.jpg"));
  EXPECT_TRUE(tree.has("archive/old.jpg"));
}

TEST_F(Reread, AHangUpBeforeTheConfigurationStepHasFinishedEndsTheProcess) {
  // The first read is held inside its fetch until the signal has been sent.
  LoopbackServer server;
  auto child = startFernhollow({"-config=" + server.url(), "-imagesRootPath=photos"},
                               heldOnTree(tree.root()));
  ASSERT_TRUE(server.accepted(kPatience)) << child->finish();
  child->hangUp();
  const RunResult result = child->finish();
  server.answer("dryRun = false\n");
  EXPECT_EQ(result.signal, SIGHUP) << result;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(tree.has("photos/x1.jpg"));
}

// Started with standard output closed, the program must not let the configuration
// server's socket (or anything else it opens) take descriptor 1, where every log line
// would go to the server. It holds /dev/null there, read-only, so that each log line
// fails as it would on a closed descriptor.
TEST_F(Reread, AClosedStandardOutputIsHeldSoNothingTakesItsPlace) {
  LoopbackServer server;
  RunOptions options = heldOnTree(tree.root());
  options.output = Output::Closed;
  auto child = startFernhollow({"-config=" + server.url(), "-imagesRootPath=photos"}, options);
  // The fetch is held: its socket is open now.
  ASSERT_TRUE(server.accepted(kPatience)) << child->finish();
  char target[256] = {};
  const std::string link = "/proc/" + std::to_string(child->pid()) + "/fd/1";
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  server.answer("dryRun = true\n");
  EXPECT_EQ(std::string(target, length > 0 ? static_cast<size_t>(length) : 0), "/dev/null");
  const RunResult result = child->finish();
  EXPECT_EQ(result.exitStatus, 0) << result;
  EXPECT_EQ(result.out, "");
  const std::string lost = "Failed to write to log, write /dev/stdout: bad file descriptor\n";
  EXPECT_TRUE(result.err.starts_with(lost)) << result;
  EXPECT_TRUE(tree.has("photos/x1.jpg"));
}

TEST_F(Reread, HangUpsDuringARereadAreDroppedNotKeptForLater) {
  LoopbackServer server;
  auto child =
      startFernhollow({"-config=" + server.url(), "-imagesRootPath=photos", "-logLevel=debug"},
                      heldOnTree(tree.root()));
  ASSERT_TRUE(server.accepted(kPatience)) << child->finish();
  server.answer("dryRun = true\n");
  ASSERT_TRUE(child->waitForOutput());

  child->hangUp();
  ASSERT_TRUE(server.accepted(kPatience)) << child->finish();
  // The re-read now waits for its answer: these arrive while it runs.
  child->hangUp();
  child->hangUp();
  child->hangUp();
  server.answer("dryRun = true\n");
  // A signal kept for later would have started another re-read by now.
  if (server.accepted(milliseconds(500))) {
    ADD_FAILURE() << "a SIGHUP that came during the re-read started another one";
    server.answer("dryRun = true\n");
  }
  // A signal after the re-read is heard as usual.
  child->hangUp();
  ASSERT_TRUE(server.accepted(kPatience)) << child->finish();
  server.answer("dryRun = true\n");

  const RunResult result = child->finish();
  EXPECT_EQ(result.signal, 0) << result;
  EXPECT_EQ(result.err, "");
  expectDryRun(result);
}

TEST_F(Reread, ThePeriodicThreadRereadsAChangedFile) {
  writeConfig("dryRun = true\n");
  auto child = start({"-logLevel=debug", "-configUpdateInterval=50ms"});
  writeConfig("dryRun = false\n");
  ASSERT_TRUE(waitForMessage(*child, report("dryRun:false"))) << child->finish();
  const RunResult result = child->finish();
  EXPECT_EQ(configMessages(result.err), Lines{report("dryRun:false")});
  expectDeleted(result);
}

TEST_F(Reread, PeriodicRereadingDoesNotRunWithoutAPositiveInterval) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* firstFile;
    const char* laterFile;    // written once the log has begun; nullptr: none
    const char* laterReport;  // what the re-read of laterFile reports
    bool laterOnHangUp;       // whether that re-read needs SIGHUP
  } cases[] = {
      {"zero at the start, set by a re-read on SIGHUP",
       {},
       "dryRun = true\n",
       "configUpdateInterval = 10ms\n",
       "configUpdateInterval:10ms",
       true},
      {"negative on the command line",
       {"-configUpdateInterval=-1ms"},
       "dryRun = true\n",
       nullptr,
       nullptr,
       false},
      {"negative from the file", {}, "configUpdateInterval = -1ms\n", nullptr, nullptr, false},
      {"set below zero by a periodic re-read",
       {},
       "configUpdateInterval = 20ms\n",
       "configUpdateInterval = -1ms\n",
       "configUpdateInterval:-1ms",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeConfig(c.firstFile);
    std::vector<std::string> args = c.args;
    args.push_back("-logLevel=debug");
    auto child = start(args);
    Lines expected;
    if (c.laterFile != nullptr) {
      writeConfig(c.laterFile);
      if (c.laterOnHangUp) child->hangUp();
      expected.push_back(report(c.laterReport));
      ASSERT_TRUE(waitForMessage(*child, expected.back())) << child->finish();
    }
    // Fifty intervals and more: a periodic thread would have opened the file by now.
    watch.forget();
    EXPECT_FALSE(watch.opened(milliseconds(500)));
    // The hang-up thread still re-reads, and the watch does see it.
    EXPECT_TRUE(hangUpUntilRead(*child));
    const RunResult result = child->finish();
    EXPECT_EQ(result.signal, 0) << result;
    EXPECT_EQ(configMessages(result.err), expected);
  }
}

TEST_F(Reread, ARereadThatChangesLogLevelLeavesTheLogAtItsLevel) {
  writeConfig("logLevel = debug\n");
  auto child = start({});
  writeConfig("logLevel = error\n");
  child->hangUp();
  ASSERT_TRUE(waitForMessage(*child, report("logLevel:error"))) << child->finish();
  const RunResult result = child->finish();
  EXPECT_EQ(configMessages(result.err), Lines{report("logLevel:error")});
  // Lines below the error level still come, after the re-read as before it.
  const Lines lines = logLines(result.out);
  EXPECT_EQ(lines.front(), startLine());
  EXPECT_EQ(lines.at(lines.size() - 2), countsLine(2, kPairs + 2, "photos"));
  EXPECT_EQ(lines.back(), dryRunLine());
}

// Many SIGHUPs while a periodic thread re-reads every millisecond and the run goes on
// and reads its options: the process must neither crash nor hang, and the reports must
// alternate as the file does, each one a switch to the other value.
TEST_F(Reread, ManyHangUpsDuringPeriodicRereadsLeaveTheProcessWhole) {
  writeConfig("dryRun = true\n");
  auto child = start({"-logLevel=debug", "-configUpdateInterval=1ms"});
  constexpr int kRounds = 300;
  for (int i = 0; i < kRounds; ++i) {
    writeConfig(i % 2 == 0 ? "dryRun = false\n" : "dryRun = true\n");
    child->hangUp();
    child->hangUp();
    // The second half lets the run go on to its guard and its read of dryRun.
    if (i >= kRounds / 2) child->readAvailableOutput();
  }
  const RunResult result = child->finish();
  EXPECT_EQ(result.signal, 0) << result;
  EXPECT_EQ(result.exitStatus, 0) << result;
  const Lines messages = configMessages(result.err);
  for (size_t i = 0; i < messages.size(); ++i) {
    ASSERT_EQ(messages[i], report(i % 2 == 0 ? "dryRun:false" : "dryRun:true"))
        << "message " << i << "\n"
        << result.err;
  }
}

}  // namespace
}  // namespace fernhollow::testing
