// A stand-in for journald's socket: a datagram socket of the test's own that receives the
// entries a program sends in the journal's native protocol, and the reading of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace fernhollow::testing {

// An entry's fields in the order sent, each in either of the protocol's forms.
using JournalFields = std::vector<std::pair<std::string, std::string>>;

// Nothing when the bytes are not a whole entry.
std::optional<JournalFields> parseJournalEntry(std::string_view bytes);

// The value of the first field of that name; nothing without one.
std::optional<std::string> fieldValue(const JournalFields& fields, std::string_view name);

// What one datagram carried: its bytes, or those of the memfd it passed.
struct JournalEntry {
  std::string bytes;
  bool inMemfd = false;
  bool sealed = false;  // the memfd sealed against every change, as journald requires
};

class TestJournalSocket {
 public:
  // Bound at `path` (whose folder exists), non-blocking; a failure fails the test.
  explicit TestJournalSocket(std::string path);
  ~TestJournalSocket();
  TestJournalSocket(const TestJournalSocket&) = delete;
  TestJournalSocket& operator=(const TestJournalSocket&) = delete;

  const std::string& path() const { return path_; }
  // Stops receiving; the socket's name stays behind, as a crashed journald's does.
  void close();
  // Receives from now on as journald does, on a thread of its own, so that a sender is
  // never held up by a full queue (which holds only net.unix.max_dgram_qlen datagrams,
  // 10 by the kernel's default).
  void receiveInBackground();
  // Every entry received so far, in order; the background receiving ends first.
  std::vector<JournalEntry> take();

 private:
  void receiveWaiting();
  void receiveAvailable();

  std::string path_;
  int fd_ = -1;
  int stop_[2] = {-1, -1};  // a pipe: closing its writing end ends the receiving
  std::thread receiver_;
  std::vector<JournalEntry> received_;
};

}  // namespace fernhollow::testing
