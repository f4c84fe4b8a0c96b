// What a log line records and the file it is about, as fields the journal can be searched
// by (journalctl FERNHOLLOW_EVENT=deleting, FERNHOLLOW_FILE=/photos/a.jpg), and its
// priority there. Both fields come from the message's format text, through the one table
// in journal_fields.cc, so that whoever logs a line need not know about the journal.
#pragma once

#include <span>
#include <string_view>

#include "logging/level.h"
#include "logging/log.h"

namespace fernhollow::logging {

// A line's entry in the table: its format text (for value logging, the text logged), the
// name of what it records, and which argument is the file it is about.
struct EventRow {
  std::string_view format;
  std::string_view event;
  int fileArgument;  // kNoFile when the line names no file of its own
};

inline constexpr int kNoFile = -1;

// Every row, in the table's order; each format text appears once.
std::span<const EventRow> eventRows();

// The fields of one line; empty views for a line the table does not know, or one whose
// file argument is missing or not a text.
struct LineSubject {
  std::string_view event;
  std::string_view file;
  bool hasFile = false;
};

LineSubject subjectOf(std::string_view format, std::span<const Arg> args);

// The syslog priority of a level: panic and fatal 2 (critical), error 3, warn 4, info 6,
// debug and trace 7. Nothing maps to 0, which journald would send to every terminal.
int journalPriority(Level level);

}  // namespace fernhollow::logging
