#include "logging/journal_output.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <charconv>
#include <cstdint>
#include <cstring>

#include "base/eintr.h"
#include "base/process.h"
#include "base/sys_error.h"

namespace fernhollow::logging {
namespace {

// Capped by the kernel at net.core.wmem_max without privileges: the larger the
// buffer, the larger the entries that still go as a datagram.
constexpr int kSendBuffer = 8 * 1024 * 1024;

// text, all of it, as an unsigned decimal number.
bool readNumber(std::string_view text, std::uint64_t& number) {
  if (text.empty()) return false;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  return ec == std::errc() && ptr == text.data() + text.size();
}

void appendLittleEndian64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A field's name and what stands between it and its value: = or, for a value with a line
// feed, a line feed and the value's length. (A plain line escapes every line feed, so
// MESSAGE always takes the = form, and may therefore be written before its value is
// known.)
void appendFieldStart(std::string& out, const JournalField& field) {
  out.append(field.name);
  if (field.value.find('\n') == std::string_view::npos) {
    out.push_back('=');
  } else {
    out.push_back('\n');
    appendLittleEndian64(out, field.value.size());
  }
}

std::size_t messageSize(std::span<const std::string_view> message) {
  std::size_t size = 0;
  for (const std::string_view piece : message) size += piece.size();
  return size;
}

// Time, level and the msg pair's key and quotes around a message that, escaped, takes
// four bytes for each of its own at most (\xff for a stray byte, \U0001f600 for four).
std::size_t plainLineBound(const Record& record) {
  constexpr std::size_t kAroundMessage = 96;
  return kAroundMessage + 4 * messageSize(record.message);
}

void appendDecimal(std::string& out, int value) {
  char digits[12];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

}  // namespace

bool namesStream(const char* journalStream, int fd) {
  if (journalStream == nullptr) return false;
  const std::string_view text(journalStream);
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  if (!readNumber(text.substr(0, colon), device) || !readNumber(text.substr(colon + 1), inode)) {
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return static_cast<std::uint64_t>(st.st_dev) == device &&
         static_cast<std::uint64_t>(st.st_ino) == inode;
}

void appendField(std::string& out, const JournalField& field) {
  appendFieldStart(out, field);
  out.append(field.value);
  out.push_back('\n');
}

std::string JournalRefusal::text() const { return call + ": " + base::errnoText(err); }

JournalSocket::JournalSocket(std::string path, std::chrono::milliseconds wait)
    : path_(std::move(path)), wait_(wait) {}

void JournalSocket::prepareParts(std::span<const JournalField> fields,
                                 std::optional<std::string_view> line) {
  static constexpr std::string_view kLineFeed = "\n";
  // Room for every name and separator, so that head_ never moves under the views of it.
  std::size_t headSize = 32;
  for (const JournalField& field : fields) headSize += field.name.size() + 9;
  head_.clear();
  head_.reserve(headSize);
  parts_.clear();
  for (const JournalField& field : fields) {
    const std::size_t start = head_.size();
    appendFieldStart(head_, field);
    parts_.push_back(std::string_view(head_).substr(start));
    parts_.push_back(field.value);
    parts_.push_back(kLineFeed);
  }
  const std::size_t start = head_.size();
  // The value ends with the line's own line feed.
  const std::string_view value = line ? line->substr(0, line->empty() ? 0 : line->size() - 1) : "";
  appendFieldStart(head_, {"MESSAGE", value});
  parts_.push_back(std::string_view(head_).substr(start));
  if (line) parts_.push_back(*line);
}

std::optional<JournalRefusal> JournalSocket::sendDatagram(std::string_view line) {
  prepareParts(fields_, line);
  std::optional<JournalRefusal> refusal = sendMessage(-1);
  // Too large for a datagram after all (a small send buffer): the same entry in a memfd.
  if (refusal && (refusal->err == EMSGSIZE || refusal->err == ENOBUFS)) {
    if (auto failed = openMemfd()) return failed;
    return sendMemfd();
  }
  return refusal;
}

std::optional<JournalRefusal> JournalSocket::openMemfd() {
  memfd_.reset(::memfd_create("fernhollow-journal", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!memfd_) return JournalRefusal{"memfd_create", errno};
  if (const int err = base::writeAll(memfd_.get(), parts_); err != 0) {
    memfd_.reset();
    return JournalRefusal{"write memfd", err};
  }
  return std::nullopt;
}

JournalRefusal JournalSocket::tooLarge() {
  return {"an entry of more than " + std::to_string(kLargestEntry) + " bytes", EMSGSIZE};
}

std::optional<JournalRefusal> JournalSocket::sendMemfd() {
  base::Descriptor memfd = std::move(memfd_);
  // journald reads a memfd only once it can no longer change.
  constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
  if (::fcntl(memfd.get(), F_ADD_SEALS, kSeals) != 0) return JournalRefusal{"seal memfd", errno};
  return sendMessage(memfd.get());
}

std::optional<JournalRefusal> JournalSocket::sendMessage(int fd) {
  if (!socket_) {
    socket_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket_) return JournalRefusal{"socket", errno};
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(wait_.count() / 1000);
    timeout.tv_usec = static_cast<suseconds_t>(wait_.count() % 1000 * 1000);
    (void)::setsockopt(socket_.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    (void)::setsockopt(socket_.get(), SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path_.size() >= sizeof address.sun_path)
    return JournalRefusal{"sendmsg " + path_, ENAMETOOLONG};
  std::memcpy(address.sun_path, path_.data(), path_.size());

  msghdr message{};
  message.msg_name = &address;
  message.msg_namelen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path_.size() + 1);
  // Every part of a datagram in one iovec each (fewer than IOV_MAX: a handful of fields).
  iovec vectors[32];
  std::size_t count = 0;
  if (fd < 0) {
    for (const std::string_view part : parts_) {
      if (count == std::size(vectors)) return JournalRefusal{"sendmsg " + path_, EMSGSIZE};
      vectors[count++] = {const_cast<char*>(part.data()), part.size()};
    }
  }
  message.msg_iov = vectors;
  message.msg_iovlen = count;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
  }
  // A wait of 0 would be no timeout at all.
  const int flags = MSG_NOSIGNAL | (waitForRoom_ && wait_.count() > 0 ? 0 : MSG_DONTWAIT);
  const ssize_t sent = base::retryOnEintr(
      [this, &message, flags] { return ::sendmsg(socket_.get(), &message, flags); });
  if (sent < 0) {
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) waitForRoom_ = false;
    return JournalRefusal{"sendmsg " + path_, err};
  }
  waitForRoom_ = true;
  return std::nullopt;
}

JournalOutput::JournalOutput(std::string socketPath, std::chrono::milliseconds wait)
    : socket_(std::move(socketPath), wait) {}

void JournalOutput::write(const Record& record, const LineSubject& subject, TimestampCache& cache,
                          std::string& buffer, const Stream& fallback) {
  std::string priority;
  appendDecimal(priority, journalPriority(record.level));
  JournalField fields[4] = {
      {"PRIORITY", priority},
      {"SYSLOG_IDENTIFIER", "fernhollow"},
  };
  std::size_t count = 2;
  if (!subject.event.empty()) fields[count++] = {"FERNHOLLOW_EVENT", subject.event};
  if (subject.hasFile) fields[count++] = {"FERNHOLLOW_FILE", subject.file};
  const auto build = [&record, &cache](base::PieceOutput& out) {
    writePlainLine(out, record, cache);
  };
  const std::optional<JournalRefusal> refusal = socket_.send(
      std::span<const JournalField>(fields, count), plainLineBound(record), buffer, build);
  if (!refusal) return;
  if (!refusalShown_) {
    refusalShown_ = true;
    buffer.assign("Failed to write to the journal, ");
    buffer.append(refusal->text());
    buffer.append("; writing to standard output instead\n");
    (void)base::writeAll(2, buffer);
  }
  writeLineTo(fallback, buffer, build);
}

}  // namespace fernhollow::logging
