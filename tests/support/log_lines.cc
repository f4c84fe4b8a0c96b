/*
 * Builds the log lines a test expects and turns captured output into a form that can be compared
 * with them. The splitters cut raw text at line feeds or erasures, check the form of each line and
 * drop the parts that vary between runs; what does not fit is marked in the result instead of
 * being dropped, so a comparison fails visibly. Builders come mostly in pairs, one giving the bare
 * message and one wrapping it through logLine at a fixed level. Size helpers add the time pair and
 * line feed back on, and outcomesInPlace reorders lines already stripped by logLines. No state is
 * shared beyond constant tables and patterns.
 */
#include "support/log_lines.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <sstream>

namespace fernhollow::testing {
namespace {

// time="YYYY-MM-DDTHH:MM:SSZ" followed by a blank.
bool startsWithUtcTime(std::string_view line) {
  // Each 'd' stands for one digit and every other character must match as it is. Only the form is
  // checked, so a month of 99 passes.
  constexpr std::string_view shape = "time=\"dddd-dd-ddTdd:dd:ddZ\" ";
  if (line.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    const bool ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                                    : line[i] == shape[i];
    if (!ok) return false;
  }
  return true;
}

// Must equal the length of the shape above: 6 for time=", 20 for the timestamp, 2 for the closing
// quote and the blank.
constexpr size_t kTimePairLength = 28;

// UTF-8 continuation bytes do not start a code point; a stray byte counts as one.
size_t codePoints(std::string_view text) {
  size_t count = 0;
  // Continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80 for them alone.
  // The two bytes C3 A9 count as one.
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// The level text of a coloured line and its colour.
bool colourFits(std::string_view level, std::string_view colour) {
  static const std::pair<std::string_view, std::string_view> kColours[] = {
      {"PANI", "31"}, {"FATA", "31"}, {"ERRO", "31"}, {"WARN", "33"},
      {"INFO", "36"}, {"DEBU", "37"}, {"TRAC", "37"}};
  for (const auto& [text, number] : kColours) {
    // The first entry with this level decides. A level missing from the table fits no colour,
    // which rejects four-letter texts that the line pattern alone lets through.
    if (text == level) return number == colour;
  }
  return false;
}

// Reads a number with thousands separators: "1,234" becomes 1234. The text needs at least one
// digit, which the drawing pattern ensures, since std::stoull throws on empty input and on a value
// too large for its type.
unsigned long long grouped(const std::string& digits) {
  std::string plain;
  for (const char c : digits) {
    if (c != ',') plain.push_back(c);
  }
  return std::stoull(plain);
}

}  // namespace

std::vector<std::string> logLines(std::string_view out) {
  std::vector<std::string> lines;
  while (!out.empty()) {
    const size_t end = out.find('\n');
    const std::string_view line = out.substr(0, end);
    // This has to be settled before the prefix is removed: npos + 1 wraps to 0, so nothing would
    // be removed and the loop would never end.
    if (end == std::string_view::npos) {
      lines.push_back("unparsed: " + std::string(line) + " (no line feed)");
      break;
    }
    if (startsWithUtcTime(line)) {
      lines.emplace_back(line.substr(kTimePairLength));
    } else {
      lines.push_back("unparsed: " + std::string(line));
    }
    out.remove_prefix(end + 1);
  }
  return lines;
}

// Nothing is escaped here, so a quote or backslash in the message must already be in its written
// form.
std::string logLine(std::string_view level, std::string_view message) {
  return "level=" + std::string(level) + " msg=\"" + std::string(message) + "\"";
}

std::string debugLine(std::string_view message) { return logLine("debug", message); }
std::string infoLine(std::string_view message) { return logLine("info", message); }
std::string warningLine(std::string_view message) { return logLine("warning", message); }
std::string errorLine(std::string_view message) { return logLine("error", message); }

std::string startLine() { return infoLine("Starting Fernhollow..."); }

// The counts are written as plain digits, 1234 and not 1,234, unlike those in the progress
// display.
std::string countsLine(int missing, int total, std::string_view root) {
  return infoLine("Found " + std::to_string(missing) + " of " + std::to_string(total) +
                  " images to delete in " + std::string(root));
}

std::string rawInOtherCaseLine(std::string_view raw, std::string_view jpeg) {
  return warningLine("Found " + std::string(raw) + " beside " + std::string(jpeg) +
                     ", but only a lower-case .cr2 counts as its raw file");
}

std::string rawOfOtherFormatLine(std::string_view raw, std::string_view jpeg) {
  return warningLine(
      "Found " + std::string(raw) + " beside " + std::string(jpeg) +
      ", a raw file of another format; only a lower-case .cr2 counts as its raw file");
}

std::string exportOfRawLine(std::string_view raw, std::string_view jpeg) {
  return warningLine("Found " + std::string(raw) + " beside " + std::string(jpeg) +
                     ", which looks like an export or copy of that raw file");
}

std::string noRawFolderLine(std::string_view folder, int scheduled) {
  return warningLine("Found no raw file in " + std::string(folder) + " or below it, where " +
                     std::to_string(scheduled) + " JPEGs are scheduled for delete");
}

std::string hintsLine(int hinted, int scheduled) {
  return warningLine(std::to_string(hinted) + " of the " + std::to_string(scheduled) +
                     " JPEGs scheduled for delete may be photos you kept: see the warnings above");
}

std::string dryRunLine() {
  return warningLine("Skipping delete of images as flag dryRun is set to true!");
}

// The order matters to a comparison of whole logs: the warning comes first, then the error.
std::vector<std::string> guardLines(std::string_view root) {
  return {warningLine("Did not find any sidecar files in " + std::string(root) +
                      ". Are you sure this is the right path to look for jpgs without raw "
                      "sidecars? Cancelling executing!"),
          errorLine("Total files of jpegs and missing sidecars are the same, cancelling!")};
}

std::string cleanUpFailedLine(std::string_view root) {
  return errorLine("Could not clean up " + std::string(root));
}

std::string foundMessage(std::string_view path) { return std::string(kFoundHead).append(path); }
std::string foundLine(std::string_view path) { return debugLine(foundMessage(path)); }

std::string hiddenMessage(std::string_view path) { return std::string(kHiddenHead).append(path); }
std::string hiddenLine(std::string_view path) { return debugLine(hiddenMessage(path)); }

std::string existsMessage(std::string_view raw) { return "file " + std::string(raw) + " exists"; }
std::string existsLine(std::string_view raw) { return debugLine(existsMessage(raw)); }

std::string doesNotExistMessage(std::string_view raw) {
  return "file " + std::string(raw) + " does not exist";
}
std::string doesNotExistLine(std::string_view raw) { return debugLine(doesNotExistMessage(raw)); }

std::string statErrorMessage(std::string_view raw, std::string_view error) {
  return "file " + std::string(raw) + " stat error: " + std::string(error);
}
std::string statErrorLine(std::string_view raw, std::string_view error) {
  return debugLine(statErrorMessage(raw, error));
}

std::string keptMessage(std::string_view jpeg) { return std::string(kKeptHead).append(jpeg); }
std::string keptLine(std::string_view jpeg) { return debugLine(keptMessage(jpeg)); }

std::string scheduleMessage(std::string_view jpeg) {
  return std::string(kScheduleHead).append(jpeg);
}
std::string scheduleLine(std::string_view jpeg) { return infoLine(scheduleMessage(jpeg)); }

// outcomeOf finds the end of the path by the ": " written here, so the two must change together.
std::string checkFailedMessage(std::string_view jpeg, std::string_view error) {
  return std::string(kCheckFailedHead).append(jpeg).append(": ").append(error);
}
std::string checkFailedLine(std::string_view jpeg, std::string_view error) {
  return errorLine(checkFailedMessage(jpeg, error));
}

std::string deletionStartMessage(std::size_t count) {
  return std::string(kDeletionStartHead) + std::to_string(count) + " files...";
}
std::string deletionStartLine(std::size_t count) { return infoLine(deletionStartMessage(count)); }

std::string deletingMessage(std::string_view jpeg) {
  return std::string(kDeletingHead).append(jpeg);
}
std::string deletingLine(std::string_view jpeg) { return infoLine(deletingMessage(jpeg)); }

// The path appears twice: "Could not delete a.jpg because of remove a.jpg: reason". outcomeOf
// reads the first one, up to " because of ".
std::string failedDeletionMessage(std::string_view jpeg, std::string_view reason) {
  return std::string(kFailedDeletionHead)
      .append(jpeg)
      .append(" because of remove ")
      .append(jpeg)
      .append(": ")
      .append(reason);
}
std::string failedDeletionLine(std::string_view jpeg, std::string_view reason) {
  return errorLine(failedDeletionMessage(jpeg, reason));
}

std::string appearedMessage(std::string_view jpeg, std::string_view raw) {
  return std::string(kAppearedHead)
      .append(jpeg)
      .append(" as its raw file ")
      .append(raw)
      .append(" appeared since the scan");
}
std::string appearedLine(std::string_view jpeg, std::string_view raw) {
  return warningLine(appearedMessage(jpeg, raw));
}

std::size_t writtenSize(const std::vector<std::string>& lines) {
  std::size_t size = 0;
  // The 1 is the line feed. The line level=info msg="a" has 18 bytes and so counts as 28 + 18 + 1
  // = 47.
  for (const auto& line : lines) size += kTimePairLength + line.size() + 1;
  return size;
}

std::size_t stallingLine(const std::vector<std::string>& lines, std::size_t pipeSize) {
  std::size_t size = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    size += kTimePairLength + lines[i].size() + 1;
    // A line that fills the pipe exactly still fits. With lines of 71 bytes, each 100 when
    // written, and a pipe of 250, the sums are 100, 200 and 300, so the result is index 2.
    if (size > pipeSize) return i;
  }
  return lines.size();
}

std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines,
                                           const std::vector<std::string_view>& messageStarts) {
  std::vector<std::string> kept;
  for (const auto& line : lines) {
    const size_t msg = line.find(" msg=\"");
    if (msg == std::string::npos) continue;
    // Skips the six characters of the marker, so the message starts just behind its opening quote;
    // the closing quote stays at its end.
    const std::string_view message = std::string_view(line).substr(msg + 6);
    for (const auto start : messageStarts) {
      if (message.starts_with(start)) {
        kept.push_back(line);
        // Keeps a line once even when several of the given texts match it.
        break;
      }
    }
  }
  return kept;
}

std::vector<std::string> configMessages(const std::string& err) {
  static const std::regex kLine(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} config: (.*)$)");
  std::vector<std::string> messages;
  std::istringstream in(err);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch match;
    messages.push_back(std::regex_match(line, match, kLine) ? match[1].str() : "unparsed: " + line);
  }
  // std::getline also delivers a last line without a line feed, so the missing one shows only in
  // the input itself. Input that is not empty gives at least one message, which makes back()
  // valid. A line can carry both marks, "unterminated: unparsed: ...".
  if (!err.empty() && err.back() != '\n') messages.back() = "unterminated: " + messages.back();
  return messages;
}

std::vector<std::string> colouredMessages(std::string_view out) {
  // The blank before the end is the one behind the message, so the third group holds the message
  // together with its fill.
  static const std::regex kLine("^\x1b\\[(\\d+)m([A-Z]{4})\x1b\\[0m\\[\\d{4,}\\] (.*) $");
  std::vector<std::string> messages;
  while (!out.empty()) {
    const size_t end = out.find('\n');
    // A copy is needed because the match keeps iterators into this string while its groups are
    // read.
    const std::string line(out.substr(0, end));
    if (end == std::string_view::npos) {
      messages.push_back("unparsed: " + line + " (no line feed)");
      break;
    }
    // Done before the checks, so that the continue for a rejected line still moves on to the next
    // one.
    out.remove_prefix(end + 1);
    std::smatch match;
    // The pattern must match first, as the groups are read only after that. A message part below
    // 44 code points was not filled and is rejected.
    if (!std::regex_match(line, match, kLine) || !colourFits(match[2].str(), match[1].str()) ||
        codePoints(match[3].str()) < 44) {
      messages.push_back("unparsed: " + line);
      continue;
    }
    std::string message = match[3].str();
    // Only at exactly 44 can the trailing blanks be fill; a longer message had none, so its blanks
    // are its own. "Starting Fernhollow..." has 22 characters and loses 22 blanks here.
    if (codePoints(message) == 44) {
      while (!message.empty() && message.back() == ' ') message.pop_back();
    }
    messages.push_back(match[2].str() + " " + message);
  }
  return messages;
}

// Gives one piece more than there are erasures: empty input yields one empty piece, and two
// erasures in a row yield an empty piece between them.
std::vector<std::string> piecesBetweenErasures(std::string_view out) {
  constexpr std::string_view kErase = "\r\x1b[K";
  std::vector<std::string> pieces;
  while (true) {
    const size_t at = out.find(kErase);
    pieces.emplace_back(out.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    out.remove_prefix(at + kErase.size());
  }
}

std::optional<ProgressDrawing> progressDrawing(std::string_view piece) {
  // Groups 1 to 3 are the counts. The time fills group 4 (seconds), 5 and 6 (minutes, seconds) or
  // 7 and 8 (hours, minutes), depending on its form.
  static const std::regex kDrawing(
      R"(Scanning: ([0-9]{1,3}(?:,[0-9]{3})*) folders?, ([0-9]{1,3}(?:,[0-9]{3})*) entr(?:y|ies), )"
      R"(([0-9]{1,3}(?:,[0-9]{3})*) JPEGs?, )"
      R"((?:([0-9]+) s|([0-9]+) min ([0-9]{2}) s|([0-9]+) h ([0-9]{2}) min))");
  // Must outlive the match, whose groups point into it.
  const std::string text(piece);
  std::smatch match;
  if (!std::regex_match(text, match, kDrawing)) return std::nullopt;
  ProgressDrawing drawing{grouped(match[1]), grouped(match[2]), grouped(match[3]), 0};
  const auto number = [&match](int group) {
    return match[group].matched ? std::stoull(match[group].str()) : 0ull;
  };
  // Groups of the forms not used give 0, so one sum serves all three: "3 min 05 s" is 60 * 3 + 5 =
  // 185 and "2 h 03 min" is 3600 * 2 + 60 * 3 = 7380.
  drawing.seconds = number(4) + 60 * number(5) + number(6) + 3600 * number(7) + 60 * number(8);
  return drawing;
}

}  // namespace fernhollow::testing

namespace fernhollow::testing {
namespace {

// The JPEG an outcome line of the deletion loop names, as written; empty for other lines.
std::string outcomeOf(const std::string& line) {
  const std::size_t msg = line.find(" msg=\"");
  if (msg == std::string::npos) return "";
  const std::string_view message = std::string_view(line).substr(msg + 6);
  // Each pair is the message's head and the text that follows the path. They repeat the wording of
  // failedDeletionMessage, appearedMessage and checkFailedMessage, so a change there is needed
  // here too.
  static const std::pair<std::string_view, std::string_view> kForms[] = {
      {"Could not delete ", " because of "},
      {"Keeping ", " as its raw file "},
      {"There was an error on checking ", ": "},
  };
  for (const auto& [start, after] : kForms) {
    if (!message.starts_with(start)) continue;
    // The search starts behind the head. In "Keeping a.jpg as its raw file a.cr2 ..." the head has
    // 8 characters and the separator is found at 13, which leaves the 5 of "a.jpg".
    const std::size_t end = message.find(after, start.size());
    if (end != std::string_view::npos)
      return std::string(message.substr(start.size(), end - start.size()));
  }
  return "";
}

// The path in a "Deleting" line, without the closing quote that ends the line; empty for other
// lines, which is how outcomesInPlace tells the two kinds apart.
std::string deletingOf(const std::string& line) {
  constexpr std::string_view kDeleting = " msg=\"Deleting ";
  const std::size_t msg = line.find(kDeleting);
  // At least one character must follow the head, or the unsigned subtraction below would wrap.
  if (msg == std::string::npos || line.size() < msg + kDeleting.size() + 1) return "";
  return line.substr(msg + kDeleting.size(), line.size() - msg - kDeleting.size() - 1);
}

}  // namespace

// Collects the outcomes under their JPEG, then writes each JPEG's line followed by its outcomes.
// Deleting a, Deleting b, Keeping b, Could not delete a becomes Deleting a, Could not delete a,
// Deleting b, Keeping b. An empty `why` on return means that nothing was wrong.
std::vector<std::string> outcomesInPlace(const std::vector<std::string>& lines, std::string& why) {
  why.clear();
  const auto start = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find(" msg=\"Starting to delete ") != std::string::npos;
  });
  // Without a deletion there is nothing to move, and `why` stays empty.
  if (start == lines.end()) return lines;
  std::vector<std::string> placed(lines.begin(), start + 1);
  // Per JPEG, in order of their lines.
  std::vector<std::pair<std::string, std::string>> jpegs;  // the path, the line
  // Runs parallel to jpegs: both grow together, so one index serves both.
  std::vector<std::vector<std::string>> after;             // outcome lines per JPEG
  for (auto it = start + 1; it != lines.end(); ++it) {
    const std::string deleting = deletingOf(*it);
    if (!deleting.empty()) {
      jpegs.emplace_back(deleting, *it);
      after.emplace_back();
      continue;
    }
    const std::string named = outcomeOf(*it);
    // The size serves as "not found". It stays so for a line that is no outcome at all, which is
    // therefore reported as well.
    std::size_t found = jpegs.size();
    // Searches from the newest, so that a path announced twice gets the outcome at its latest
    // line. Counting down to 1 and using j - 1 keeps the unsigned index from wrapping.
    for (std::size_t j = jpegs.size(); j > 0 && !named.empty(); --j) {
      if (jpegs[j - 1].first == named) {
        found = j - 1;
        break;
      }
    }
    if (found == jpegs.size()) {
      why = "a line of the deletion loop without its JPEG's line before it: " + *it;
      return lines;
    }
    // The difference counts the JPEG's own line, so an outcome right behind it gives 1. With a
    // bound of 1024, up to 1023 later JPEGs' lines may stand between; the message subtracts 1 to
    // name that number.
    if (jpegs.size() - found > kOutcomeBound) {
      why = "an outcome line " + std::to_string(jpegs.size() - found - 1) +
            " JPEGs' lines after its own: " + *it;
      return lines;
    }
    after[found].push_back(*it);
  }
  for (std::size_t j = 0; j < jpegs.size(); ++j) {
    placed.push_back(jpegs[j].second);
    for (const std::string& line : after[j]) placed.push_back(line);
  }
  return placed;
}

}  // namespace fernhollow::testing
