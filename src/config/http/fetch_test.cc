#include "config/http/fetch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"

namespace fernhollow::config::http {
namespace {

using std::chrono::milliseconds;
using Messages = std::vector<std::string>;

// However long a case's server waits for its client, it gives up after this: a fetch
// without its limit then fails the case instead of holding it.
constexpr milliseconds kPatience(30000);
constexpr milliseconds kShort(300);

// The server's side of one accepted connection, its request already read.
class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}

  // False once the client is gone; that is the case's outcome to judge, not the server's.
  bool send(const std::string& bytes) const {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) >= 0;
  }

  // True once the client has closed its end; false when the patience ran out first.
  bool waitForHangUp() const {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd in{fd_, POLLIN, 0};
      if (::poll(&in, 1, 100) != 1) continue;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0 || (n < 0 && errno != EINTR)) return true;
    }
    return false;
  }

 private:
  int fd_;
};

// An HTTP server on 127.0.0.1 for one request: it reads the request up to its blank line,
// hands the connection to serve(), then closes it.
class OneRequestServer {
 public:
  explicit OneRequestServer(std::function<void(const Connection&)> serve) {
    fernhollow::testing::LoopbackListener listener = fernhollow::testing::listenOnLoopback();
    listener_ = listener.fd;
    if (listener_ < 0) return;
    url_ = std::move(listener.url);
    thread_ = std::thread([this, serve = std::move(serve)] { run(serve); });
  }
  ~OneRequestServer() {
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  OneRequestServer(const OneRequestServer&) = delete;
  OneRequestServer& operator=(const OneRequestServer&) = delete;

  const std::string& url() const { return url_; }

 private:
  void run(const std::function<void(const Connection&)>& serve) {
    pollfd in{listener_, POLLIN, 0};
    if (::poll(&in, 1, static_cast<int>(kPatience.count())) != 1) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd data{fd, POLLIN, 0};
      if (::poll(&data, 1, static_cast<int>(kPatience.count())) != 1) break;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    if (request.find("\r\n\r\n") != std::string::npos) serve(Connection(fd));
    ::close(fd);
  }

  int listener_;
  std::string url_;
  std::thread thread_;
};

std::string headers(std::size_t contentLength) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(contentLength) + "\r\n\r\n";
}

struct Fetched {
  bool opened = false;     // a body was handed out
  std::string body;        // what it gave before its end or its failure
  bool failed = false;     // its transfer failed after it was handed out
  bool outOfTime = false;  // it failed at the deadline; it then has no failure message
  Messages messages;       // those of the fetch, and the body's failure message
};

// Fetches url and reads all of its body; afterFirstPiece runs between the first piece
// read and the next, as a reader does that is away at an import.
Fetched fetchAll(
    const std::string& url, const FetchLimits& limits,
    const std::function<void()>& afterFirstPiece = [] {}, base::Deadline deadline = {}) {
  initializeHttp();
  Fetched fetched;
  const std::unique_ptr<FetchedBody> body = fetchUrl(
      url, [&fetched](std::string_view m) { fetched.messages.emplace_back(m); }, limits, deadline);
  if (!body) return fetched;
  fetched.opened = true;
  char buffer[4096];
  bool first = true;
  while (true) {
    const long n = body->read(buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      fetched.failed = true;
      fetched.outOfTime = body->ranOutOfTime();
      if (!fetched.outOfTime) fetched.messages.push_back(body->failureMessage());
      break;
    }
    fetched.body.append(buffer, static_cast<std::size_t>(n));
    if (first) afterFirstPiece();
    first = false;
  }
  return fetched;
}

std::string cannotLoad(const std::string& url, const std::string& error) {
  return "cannot load config file at [" + url + "]: [" + error + "]\n";
}

TEST(FetchLimits, AServerThatGoesQuietIsGivenUpOnOnceNoByteCameForTheLimit) {
  const struct {
    const char* name;
    std::string sent;      // before the server goes quiet until the client hangs up
    bool opened;           // whether a body is handed out before the limit runs out
    std::string received;  // what it gives
  } cases[] = {
      {"accepts and never answers", "", false, ""},
      {"sends the headers, then nothing", headers(100), false, ""},
      {"stops part-way through the body", headers(100) + "dryRun = false\n", true,
       "dryRun = false\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> hungUp{false};
    std::string url;
    Fetched fetched;
    {
      const OneRequestServer server([&](const Connection& connection) {
        connection.send(c.sent);
        hungUp = connection.waitForHangUp();
      });
      url = server.url();
      fetched = fetchAll(url, {kPatience, kShort});
    }
    EXPECT_EQ(fetched.opened, c.opened);
    EXPECT_EQ(fetched.body, c.received);
    EXPECT_EQ(fetched.failed, c.opened);
    EXPECT_EQ(fetched.messages, Messages{cannotLoad(url, "no data received for 300 milliseconds")});
    // It was the client that gave up, not the server.
    EXPECT_TRUE(hungUp);
  }
}

// The limit is on the time without a byte, not on the request: a body that takes three
// times the limit arrives whole as long as no gap between its bytes reaches it.
TEST(FetchLimits, ASlowBodyThatKeepsComingIsReadToItsEnd) {
  const std::string body = "dryRun = f\n";
  const OneRequestServer server([&](const Connection& connection) {
    connection.send(headers(body.size()));
    for (const char c : body) {
      std::this_thread::sleep_for(milliseconds(100));
      connection.send(std::string(1, c));
    }
  });
  const Fetched fetched = fetchAll(server.url(), {kPatience, kShort});
  EXPECT_TRUE(fetched.opened);
  EXPECT_FALSE(fetched.failed);
  EXPECT_EQ(fetched.body, body);
  EXPECT_EQ(fetched.messages, Messages{});
}

// While the reader is busy elsewhere (reading an import, say) the server cannot send, so
// that time is not counted against it: the next byte comes well within the limit of the
// reader's return, though long after the last one.
TEST(FetchLimits, TimeTheReaderSpendsAwayFromTheBodyDoesNotCount) {
  constexpr milliseconds kLimit(500);
  std::mutex mutex;
  std::condition_variable changed;
  bool readerBack = false;
  const OneRequestServer server([&](const Connection& connection) {
    connection.send(headers(4) + "a\n");
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, kPatience, [&] { return readerBack; })) return;
    lock.unlock();
    std::this_thread::sleep_for(milliseconds(250));
    connection.send("b\n");
  });
  const Fetched fetched = fetchAll(server.url(), {kPatience, kLimit}, [&] {
    std::this_thread::sleep_for(milliseconds(450));
    const std::lock_guard lock(mutex);
    readerBack = true;
    changed.notify_all();
  });
  EXPECT_TRUE(fetched.opened);
  EXPECT_FALSE(fetched.failed);
  EXPECT_EQ(fetched.body, "a\nb\n");
  EXPECT_EQ(fetched.messages, Messages{});
}

// A listener whose queue of connections is full: the system drops further connection
// requests unanswered, as a host behind a firewall that swallows them does. After the
// patience it closes, so that a client without a limit fails the case instead of hanging.
class FullListener {
 public:
  FullListener()
      : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
        filler_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // A backlog of 0 holds one connection that nobody accepts: the filler's.
    if (listener_ < 0 || filler_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ADD_FAILURE() << "full listener: " << std::strerror(errno);
      return;
    }
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/c.ini";
    closer_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, kPatience, [this] { return done_; });
      ::close(listener_);
    });
  }
  ~FullListener() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
      changed_.notify_all();
    }
    if (closer_.joinable()) {
      closer_.join();
    } else if (listener_ >= 0) {
      ::close(listener_);
    }
    if (filler_ >= 0) ::close(filler_);
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  const std::string& url() const { return url_; }

 private:
  int listener_;
  int filler_;
  std::string url_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread closer_;
};

TEST(FetchLimits, AConnectionThatIsNeverMadeIsGivenUpOnAtTheConnectLimit) {
  const FullListener listener;
  const Fetched fetched = fetchAll(listener.url(), {kShort, kPatience});
  EXPECT_FALSE(fetched.opened);
  EXPECT_EQ(fetched.messages,
            Messages{cannotLoad(listener.url(), "no connection within 300 milliseconds")});
}

// However the server holds the fetch up, within its own limits, the fetch stops at the
// deadline of the read it belongs to: it writes no message (the reader tells that the
// time ran out) and hands out a body whose read fails so, before any answer too.
TEST(FetchDeadline, EveryWaitEndsAtTheDeadline) {
  const struct {
    const char* name;
    std::string sent;      // before the server trickles, or goes quiet when there is nothing
    std::string trickled;  // a byte at a time, each well within the limit without data
    bool inBody;           // whether the trickle is the body's
  } cases[] = {
      {"accepts and never answers", "", "", false},
      {"sends the headers, then nothing", headers(100), "", false},
      {"trickles the headers", "", headers(100), false},
      {"trickles the body", headers(1000), std::string(1000, 'x'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> hungUp{false};
    Fetched fetched;
    const auto started = std::chrono::steady_clock::now();
    {
      const OneRequestServer server([&](const Connection& connection) {
        connection.send(c.sent);
        for (const char byte : c.trickled) {
          std::this_thread::sleep_for(milliseconds(50));
          if (!connection.send(std::string(1, byte))) {
            hungUp = true;
            return;
          }
        }
        hungUp = connection.waitForHangUp();
      });
      fetched = fetchAll(
          server.url(), {kPatience, kPatience}, [] {}, base::Deadline::after(kShort));
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started, kShort);
    EXPECT_TRUE(fetched.opened);
    EXPECT_TRUE(fetched.failed);
    EXPECT_TRUE(fetched.outOfTime);
    // What of the body came before the deadline, never all of it.
    EXPECT_EQ(fetched.body, c.inBody ? c.trickled.substr(0, fetched.body.size()) : "");
    EXPECT_LE(fetched.body.size(), c.inBody ? c.trickled.size() - 1 : 0);
    EXPECT_EQ(fetched.messages, Messages{});
    EXPECT_TRUE(hungUp);
  }
}

TEST(FetchDeadline, AConnectionThatIsNeverMadeEndsAtTheDeadline) {
  const FullListener listener;
  const Fetched fetched = fetchAll(
      listener.url(), {kPatience, kPatience}, [] {}, base::Deadline::after(kShort));
  EXPECT_TRUE(fetched.opened);
  EXPECT_TRUE(fetched.outOfTime);
  EXPECT_EQ(fetched.body, "");
  EXPECT_EQ(fetched.messages, Messages{});
}

// A body that arrives before the deadline is not cut short by it.
TEST(FetchDeadline, ABodyInTimeIsReadWhole) {
  const std::string body = "dryRun = false\n";
  const OneRequestServer server(
      [&](const Connection& connection) { connection.send(headers(body.size()) + body); });
  const Fetched fetched = fetchAll(
      server.url(), {kPatience, kPatience}, [] {}, base::Deadline::after(kPatience));
  EXPECT_FALSE(fetched.failed);
  EXPECT_EQ(fetched.body, body);
  EXPECT_EQ(fetched.messages, Messages{});
}

}  // namespace
}  // namespace fernhollow::config::http
