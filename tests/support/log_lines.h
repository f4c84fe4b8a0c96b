// Reading the plain log lines that the binary writes, and building the expected ones.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fernhollow::testing {

// Splits the log into lines and drops each line's UTC time pair (time="...Z" and the
// blank after it), since the clock cannot be predicted. A line without a well-formed
// UTC time pair, or a last line without its line feed, is kept whole and marked
// "unparsed: ", so that comparing against the expected lines fails and shows it.
std::vector<std::string> logLines(std::string_view out);

// The rest of a plain line after the time pair; `message` as it stands between the
// quotes, that is with any escapes already written out.
std::string logLine(std::string_view level, std::string_view message);
std::string debugLine(std::string_view message);
std::string infoLine(std::string_view message);
std::string warningLine(std::string_view message);
std::string errorLine(std::string_view message);

std::string startLine();
std::string countsLine(int missing, int total, std::string_view root);
std::string dryRunLine();
// The warnings about JPEGs scheduled that may be photos that were kept: right after a
// JPEG's "schedule for delete" line, the one naming the RAW file beside it (in another
// letter case, of another format, or one the JPEG looks like an export of); after the
// matching's lines a folder without any RAW file; after the counts line the sum of them.
std::string rawInOtherCaseLine(std::string_view raw, std::string_view jpeg);
std::string rawOfOtherFormatLine(std::string_view raw, std::string_view jpeg);
std::string exportOfRawLine(std::string_view raw, std::string_view jpeg);
std::string noRawFolderLine(std::string_view folder, int scheduled);
std::string hintsLine(int hinted, int scheduled);
// The two last lines of a run that found no JPEG with a sidecar.
std::vector<std::string> guardLines(std::string_view root);
std::string cleanUpFailedLine(std::string_view root);

// The heads of the messages the run writes about single files, for picking their lines
// out (linesStartingWith) and for building them.
inline constexpr std::string_view kFoundHead = "Found file ";
inline constexpr std::string_view kHiddenHead = "Skipping hidden file or directory ";
inline constexpr std::string_view kKeptHead = "Found exising sidecar, keeping jpeg ";
inline constexpr std::string_view kScheduleHead =
    "Found jpeg with missing raw file, schedule for delete ";
inline constexpr std::string_view kCheckFailedHead = "There was an error on checking ";
inline constexpr std::string_view kDeletionStartHead = "Starting to delete ";
inline constexpr std::string_view kDeletingHead = "Deleting ";
inline constexpr std::string_view kFailedDeletionHead = "Could not delete ";
inline constexpr std::string_view kAppearedHead = "Keeping ";

// Those messages as they stand between the quotes, and their lines at the level the run
// writes them. The walk: a JPEG met (debug) and a hidden entry passed over (debug).
std::string foundMessage(std::string_view path);
std::string foundLine(std::string_view path);
std::string hiddenMessage(std::string_view path);
std::string hiddenLine(std::string_view path);
// The matching: the sidecar examined (debug, as "file <raw> exists", "does not exist"
// or "stat error: <error>"), and what it decided for the JPEG: kept (debug), scheduled
// for deletion (info), or neither, since the sidecar could not be examined (error).
std::string existsMessage(std::string_view raw);
std::string existsLine(std::string_view raw);
std::string doesNotExistMessage(std::string_view raw);
std::string doesNotExistLine(std::string_view raw);
std::string statErrorMessage(std::string_view raw, std::string_view error);
std::string statErrorLine(std::string_view raw, std::string_view error);
std::string keptMessage(std::string_view jpeg);
std::string keptLine(std::string_view jpeg);
std::string scheduleMessage(std::string_view jpeg);
std::string scheduleLine(std::string_view jpeg);
std::string checkFailedMessage(std::string_view jpeg, std::string_view error);
std::string checkFailedLine(std::string_view jpeg, std::string_view error);
// The deletion: its start (info), each JPEG's announcement (info), and what may follow
// one: the deletion refused, "remove <jpeg>: <reason>" (error), or the JPEG kept as its
// sidecar came since the scan (warning).
std::string deletionStartMessage(std::size_t count);
std::string deletionStartLine(std::size_t count);
std::string deletingMessage(std::string_view jpeg);
std::string deletingLine(std::string_view jpeg);
std::string failedDeletionMessage(std::string_view jpeg, std::string_view reason);
std::string failedDeletionLine(std::string_view jpeg, std::string_view reason);
std::string appearedMessage(std::string_view jpeg, std::string_view raw);
std::string appearedLine(std::string_view jpeg, std::string_view raw);

// The bytes the lines take as the program writes them: each behind its time pair and
// followed by a line feed.
std::size_t writtenSize(const std::vector<std::string>& lines);

// The first of the lines that a run stalled on a pipe of `pipeSize` bytes (see Stall in
// runner.h) cannot write: lines.size() when all of them fit.
std::size_t stallingLine(const std::vector<std::string>& lines, std::size_t pipeSize);

// Only the lines whose message begins with one of the given texts, in their order.
std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines,
                                           const std::vector<std::string_view>& messageStarts);

// The most lines of JPEGs that the deletion loop writes ahead of what came of them: an
// outcome line ("Could not delete", "Keeping", "There was an error on checking" after
// "Starting to delete") comes before the "Deleting" line of the JPEG this many places
// after its own.
inline constexpr std::size_t kOutcomeBound = 1024;

// The lines with each outcome line of the deletion loop moved back to right after its
// JPEG's "Deleting" line, where a loop without anything in flight writes it; `why` says
// what is wrong when an outcome line comes before its JPEG's line, has none, or comes
// later than kOutcomeBound JPEGs after it (the lines are then returned as they are).
std::vector<std::string> outcomesInPlace(const std::vector<std::string>& lines, std::string& why);

// The configuration messages on standard error without their local date and time. A
// line without a well-formed date, time and "config: " prefix is kept whole and marked
// "unparsed: ", a last line without its line feed "unterminated: ".
std::vector<std::string> configMessages(const std::string& err);

// Coloured log lines as a terminal gets them, each as its four-letter level text, a blank
// and the message ("INFO Starting Fernhollow..."), after checking the whole line's form:
// the level's colour, the elapsed seconds of four digits or more, the message filled with
// blanks to 44 code points (when shorter) and one blank and a line feed behind it. A line
// of any other form, or a last one without its line feed, is kept whole and marked
// "unparsed: ". The fill cannot be told from blanks that end a message of fewer than 44
// code points; such blanks are dropped with it.
std::vector<std::string> colouredMessages(std::string_view out);

// What the scan's progress display (its drawings and erasures) and other writes left on
// a terminal: the pieces between the erasures "\r\x1b[K", in order; the first piece is
// what came before the first erasure, the last what came after the last one.
std::vector<std::string> piecesBetweenErasures(std::string_view out);

// The counts a drawing of the progress display shows, when the piece is one:
// "Scanning: 1,234 folders, 56,789 entries, 12,345 JPEGs, 12 s" (or "1 folder",
// "1 entry", "1 JPEG"; the time as "3 min 05 s" or "2 h 03 min").
struct ProgressDrawing {
  unsigned long long folders = 0;
  unsigned long long entries = 0;
  unsigned long long jpegs = 0;
  unsigned long long seconds = 0;  // the time shown, in seconds
};
std::optional<ProgressDrawing> progressDrawing(std::string_view piece);

}  // namespace fernhollow::testing
