/*
 * Receives journal datagrams on a local socket and splits their bytes into named fields. Entries
 * gather in received_, filled either by a background thread or by take() itself. No lock guards
 * that list: take() ends and joins the thread before touching it, so the two never use it at once.
 * Closing goes through take() as well, and drops whatever was not collected before.
 */
#include "support/journal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "gtest/gtest.h"
#include "support/descriptors.h"

namespace fernhollow::testing {

// Whichever of '=' and newline comes first decides the form: "A=b\n" is text, while "A\n" is
// followed by an 8-byte size, the value and a newline. Empty input gives an empty list, not a
// failure.
std::optional<JournalFields> parseJournalEntry(std::string_view bytes) {
  JournalFields fields;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find_first_of("=\n");
    if (end == std::string_view::npos) return std::nullopt;
    std::string name(bytes.substr(0, end));
    if (bytes[end] == '=') {
      const std::size_t lineEnd = bytes.find('\n', end);
      if (lineEnd == std::string_view::npos) return std::nullopt;
      fields.emplace_back(std::move(name), std::string(bytes.substr(end + 1, lineEnd - end - 1)));
      bytes.remove_prefix(lineEnd + 1);
      continue;
    }
    // For "A\n" with a 3-byte value, end is 1, start is 10 and the whole field takes 14 bytes.
    const std::size_t start = end + 1 + 8;
    if (bytes.size() < start) return std::nullopt;
    std::uint64_t size = 0;
    for (int i = 0; i < 8; ++i) {
      // Little-endian: bytes 44 and 1, then zeros, give 44 + 256 = 300. Without the unsigned char
      // cast, a byte above 127 could be sign-extended and spoil the higher bits.
      size |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[end + 1 + i])) << (8 * i);
    }
    if (bytes.size() - start < size + 1 || bytes[start + size] != '\n') return std::nullopt;
    fields.emplace_back(std::move(name), std::string(bytes.substr(start, size)));
    bytes.remove_prefix(start + size + 1);
  }
  return fields;
}

std::optional<std::string> fieldValue(const JournalFields& fields, std::string_view name) {
  for (const auto& [field, value] : fields) {
    if (field == name) return value;
  }
  return std::nullopt;
}

TestJournalSocket::TestJournalSocket(std::string path) : path_(std::move(path)) {
  sockaddr_un address{};
  // A path that filled sun_path would leave no room for the terminating NUL, which comes from the
  // zeroed address.
  if (path_.size() >= sizeof address.sun_path) {
    ADD_FAILURE() << "socket path too long: " << path_;
    return;
  }
  // Non-blocking, because receiveAvailable() reads until EAGAIN tells it that the queue is empty.
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) {
    ADD_FAILURE() << "socket: " << std::strerror(errno);
    return;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path_.data(), path_.size());
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "bind " << path_ << ": " << std::strerror(errno);
    close();
  }
}

TestJournalSocket::~TestJournalSocket() { close(); }

void TestJournalSocket::close() {
  // Must come before closing fd_, which the background thread may still be polling.
  take();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TestJournalSocket::receiveInBackground() {
  if (receiver_.joinable() || fd_ < 0) return;
  if (::pipe2(stop_, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return;
  }
  receiver_ = std::thread([this] { receiveWaiting(); });
}

void TestJournalSocket::receiveWaiting() {
  while (true) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      ADD_FAILURE() << "poll: " << std::strerror(errno);
      return;
    }
    // Receiving before looking at the stop pipe collects what is already queued. After EINTR both
    // revents are still 0, so the loop just goes on.
    receiveAvailable();
    if (fds[1].revents != 0) return;
  }
}

std::vector<JournalEntry> TestJournalSocket::take() {
  // Closing the writing end makes poll report a hang-up on the reading end, which must stay open
  // until the thread is joined.
  if (receiver_.joinable()) {
    ::close(stop_[1]);
    receiver_.join();
    ::close(stop_[0]);
    stop_[0] = stop_[1] = -1;
  }
  // Picks up what arrived after the thread's last read, or everything if there was no thread.
  receiveAvailable();
  return std::exchange(received_, {});
}

void TestJournalSocket::receiveAvailable() {
  if (fd_ < 0) return;
  std::vector<JournalEntry>& entries = received_;
  std::vector<char> buffer(1024 * 1024);
  while (true) {
    iovec part{buffer.data(), buffer.size()};
    // Aligned because the CMSG macros read a cmsghdr in place; set up anew each round, as recvmsg
    // overwrites the message's lengths and flags.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_, &message, MSG_CMSG_CLOEXEC);
    // Zero is no end here: a datagram that only passes a descriptor has no bytes.
    if (n < 0) {
      if (errno != EAGAIN) ADD_FAILURE() << "recvmsg: " << std::strerror(errno);
      return;
    }
    EXPECT_EQ(message.msg_flags & (MSG_TRUNC | MSG_CTRUNC), 0) << "a datagram was cut";
    JournalEntry entry;
    entry.bytes.assign(buffer.data(), static_cast<std::size_t>(n));
    if (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr) {
      EXPECT_EQ(header->cmsg_type, SCM_RIGHTS);
      EXPECT_EQ(n, 0) << "a datagram with a descriptor carries nothing else";
      int memfd = -1;
      std::memcpy(&memfd, CMSG_DATA(header), sizeof memfd);
      entry.inMemfd = true;
      // An exact match: a missing seal or an additional one both give false.
      entry.sealed =
          ::fcntl(memfd, F_GET_SEALS) == (F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
      entry.bytes = contentsOf(memfd);
      ::close(memfd);
    }
    entries.push_back(std::move(entry));
  }
}

}  // namespace fernhollow::testing
