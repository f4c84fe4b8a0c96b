// Log lines for the journal, when standard output is the journal's stream (a systemd
// service): each line goes to journald as one entry of its native protocol, with its
// priority and search fields, instead of through the stream, where every line would be
// priority 6 and subject to the stream's line splitting.
//
// An entry is a datagram of fields on journald's socket: NAME=value\n, or for a value
// with a line feed NAME\n, its length as a 64-bit little-endian number, the value and \n.
// An entry too large for a datagram goes in a sealed memfd whose descriptor is the
// datagram's only content.
//
// MESSAGE is the plain line (time=... level=... msg=...) without its line feed: whoever
// reads the journal reads the same text as a file would hold.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/descriptor.h"
#include "logging/journal_fields.h"
#include "logging/line.h"
#include "logging/stream_output.h"

namespace fernhollow::logging {

inline constexpr std::string_view kJournalSocketPath = "/run/systemd/journal/socket";
// How long a send waits for room while journald's queue is full. After a wait that ran
// out, sends do not wait until journald takes an entry again, so a stuck journald costs
// one wait, not one per line.
inline constexpr std::chrono::milliseconds kJournalWait{5000};

// Whether journalStream, the value of JOURNAL_STREAM ("DEVICE:INODE" in decimal, as
// systemd sets it; null when unset), names the file open on fd.
bool namesStream(const char* journalStream, int fd);

struct JournalField {
  std::string_view name;
  std::string_view value;
};

// Appends one field in the native protocol's form, the binary-safe one for a value with
// a line feed.
void appendField(std::string& out, const JournalField& field);

// Why journald did not take an entry: "sendmsg /run/systemd/journal/socket: no such file
// or directory".
struct JournalRefusal {
  std::string call;  // the call that failed and what it was made on
  int err = 0;
  std::string text() const;
};

// A datagram holds an entry of this much or less; larger ones go in a memfd.
inline constexpr std::size_t kDatagramEntry = 64 * 1024;
// The largest entry sent. journald takes a larger one and then drops it, unseen by the
// sender, when it does not fit a journal file (whose size limit is an eighth of what the
// journal may use, so a few MiB on a small /run); such a line, made only by an option
// value of that size, goes to standard output, where journald splits it into pieces it
// keeps.
inline constexpr std::size_t kLargestEntry = 1024 * 1024;

// The socket an entry is sent through; opened at the first send.
class JournalSocket {
 public:
  JournalSocket(std::string path, std::chrono::milliseconds wait);

  // Sends fields and a MESSAGE whose value is the line `build` writes, a plain line: its
  // only line feed is its last byte, which ends the field. lineBound is at least the
  // line's size. A small entry is built whole and sent as a datagram; a larger one is
  // written into a memfd as the line is built, so that the line is never held whole.
  // The fields' values are never copied. Nothing, when journald took the entry.
  template <typename Build>
  std::optional<JournalRefusal> send(std::span<const JournalField> fields, std::size_t lineBound,
                                     std::string& buffer, const Build& build);

 private:
  // parts_ takes each field's name and separator (held in head_), its value and its
  // line feed, then MESSAGE's name and separator for `line`, or for a line not yet built
  // when there is none.
  void prepareParts(std::span<const JournalField> fields, std::optional<std::string_view> line);
  std::optional<JournalRefusal> sendDatagram(std::string_view line);
  // A new memfd in memfd_ that holds parts_.
  std::optional<JournalRefusal> openMemfd();
  // Seals memfd_ and sends it; memfd_ is closed after.
  std::optional<JournalRefusal> sendMemfd();
  static JournalRefusal tooLarge();
  // parts_ as one datagram, or with fd >= 0 that descriptor alone.
  std::optional<JournalRefusal> sendMessage(int fd);

  std::string path_;
  std::chrono::milliseconds wait_;
  base::Descriptor socket_;
  bool waitForRoom_ = true;
  std::span<const JournalField> fields_;  // the entry's, while it is sent
  std::string head_;                      // names and separators, reused
  std::vector<std::string_view> parts_;   // the entry in order, reused
  base::Descriptor memfd_;                // the entry being written, while it is
};

// The journal with standard output behind it.
class JournalOutput {
 public:
  JournalOutput(std::string socketPath, std::chrono::milliseconds wait);

  // The record's plain line to the journal, with PRIORITY, SYSLOG_IDENTIFIER=fernhollow
  // and the subject's FERNHOLLOW_EVENT and FERNHOLLOW_FILE. A line the journal refuses
  // is written to `fallback` instead (writeLineTo), and the first refusal is said on
  // standard error: "Failed to write to the journal, REASON; writing to standard output
  // instead".
  void write(const Record& record, const LineSubject& subject, TimestampCache& cache,
             std::string& buffer, const Stream& fallback);

 private:
  JournalSocket socket_;
  bool refusalShown_ = false;
};

template <typename Build>
std::optional<JournalRefusal> JournalSocket::send(std::span<const JournalField> fields,
                                                  std::size_t lineBound, std::string& buffer,
                                                  const Build& build) {
  fields_ = fields;
  std::size_t entryBound = lineBound + 32;
  for (const JournalField& field : fields)
    entryBound += field.name.size() + field.value.size() + 10;
  if (entryBound <= kDatagramEntry) {
    std::optional<JournalRefusal> refusal;
    // One piece: the whole line, which is small.
    base::PieceOutput whole(buffer, lineBound + 1, [this, &refusal](std::string_view line) {
      refusal = sendDatagram(line);
      return true;
    });
    build(whole);
    whole.finish();
    return refusal;
  }
  prepareParts(fields, std::nullopt);
  std::size_t written = 0;
  for (const std::string_view part : parts_) written += part.size();
  if (written > kLargestEntry) return tooLarge();
  if (auto refusal = openMemfd()) return refusal;
  std::optional<JournalRefusal> refusal;
  base::PieceOutput pieces(buffer, kLinePieceSize, [&](std::string_view piece) {
    written += piece.size();
    if (written > kLargestEntry) {
      refusal = tooLarge();
      return false;
    }
    const int err = base::writeAll(memfd_.get(), piece);
    if (err != 0) refusal = JournalRefusal{"write memfd", err};
    return err == 0;
  });
  build(pieces);
  pieces.finish();
  if (refusal) {
    memfd_.reset();
    return refusal;
  }
  return sendMemfd();
}

}  // namespace fernhollow::logging
