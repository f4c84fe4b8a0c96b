#include "config/entries.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/deadline.h"
#include "base/descriptor.h"
#include "base/eintr.h"
#include "base/path.h"
#include "base/piece_output.h"
#include "base/sys_error.h"
#include "base/text.h"
#include "base/url_redaction.h"
#include "config/http/url.h"
#include "config/line_reader.h"
#include "config/source.h"
#include "config/value.h"

namespace fernhollow::config {
namespace {

struct ReadState {
  const ReadHooks& hooks;
  const ReadLimits& limits;
  TextBudget budget;        // what the read may still take in
  base::Deadline deadline;  // by which the read is over
  // The sources being read, outermost first: each one's name stands in the frame that
  // reads it, and a long one is not held again here.
  std::vector<std::string_view> chain;
  EntryList entries;
};

struct OpenedFile {
  base::Descriptor fd;  // closed once the file has been read
  int err = 0;
};

OpenedFile openForReading(const std::string& path) {
  // The system would stop at a NUL byte and open another file than the one named; the
  // import chain, which compares whole names, would then not see a file importing itself.
  if (base::holdsNul(path)) return {base::Descriptor(), EINVAL};
  // Opened without waiting: a FIFO that nobody writes to would otherwise hold the open,
  // and with it the whole start or re-read, for ever; this way it reads as an empty file.
  base::Descriptor fd(base::openRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return {base::Descriptor(), errno};
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return {base::Descriptor(), errno};
  // A FIFO, pipe, socket or terminal whose writer is there but idle is also read without
  // waiting, so that the line reader waits for it only until the read's deadline; the
  // open file description is this read's own, so that changes nothing for anyone else.
  // Any other file is read as usual.
  if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode) || S_ISSOCK(status.st_mode)) {
    return {std::move(fd), 0};
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags == -1 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) == -1) {
    return {base::Descriptor(), errno};
  }
  return {std::move(fd), 0};
}

// Messages are written as they arise, never collected. Each part of a message that may
// hold a URL is shown without user information on its own (a source through
// http::writeShownSource, a line, a value or a name through base::writeRedacted):
// scanned whole, the text after a URL would count as part of it. A message that quotes
// a line, a value, a name or a source is written in pieces as it is made: any of them
// may be as long as the read.
void report(ReadState& state, std::string_view message) { send(state.hooks.report, message); }
void report(ReadState& state, const http::MessageWriter& write) { send(state.hooks.report, write); }

bool allowMissing(const ReadState& state) {
  const options::BoolOption& allow = state.hooks.allowMissingConfig;
  return allow.option != nullptr && allow.get();
}

void writeChain(base::PieceOutput& out, const std::vector<std::string_view>& chain) {
  out.push_back('[');
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (i > 0) out.push_back(' ');
    http::writeShownSource(out, chain[i]);
  }
  out.push_back(']');
}

// "<op> <path>: <description>", as base::FsError has it, without a copy of the path.
void writeFsError(base::PieceOutput& out, std::string_view op, std::string_view path, int err) {
  out.append(op);
  out.append(" ");
  http::writeShownSource(out, path);
  out.append(": ");
  out.append(base::errnoText(err));
}

// The UTF-8 byte-order mark, and its mangled form EF BF BE that some editors write.
bool startsWithByteOrderMark(std::string_view line) {
  return line.size() >= 3 && (line.starts_with("\xEF\xBB\xBF") || line.starts_with("\xEF\xBF\xBE"));
}

// writeRaw writes the value as the message shows it: the trimmed text from its quote on.
void reportUnclosed(ReadState& state, const http::MessageWriter& writeRaw, int line,
                    const std::string& source) {
  report(state, [&](base::PieceOutput& out) {
    out.append("unclosed string found [");
    writeRaw(out);
    out.append("] at line ");
    out.append(std::to_string(line));
    out.append(" in config file [");
    http::writeShownSource(out, source);
    out.append("]");
  });
}

// "64 MiB", "8 KiB" or "100 bytes": the limit as it was given.
std::string sizeText(std::size_t bytes) {
  if (bytes != 0 && bytes % (1024 * 1024) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes != 0 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

void reportTooLarge(ReadState& state, const std::string& source, int line) {
  report(state, [&](base::PieceOutput& out) {
    out.append("config file [");
    http::writeShownSource(out, source);
    out.append("] is too large at line " + std::to_string(line) + ": a read holds at most " +
               sizeText(state.limits.maxText));
  });
}

// line: the one being read when the time ran out; for a URL whose answer had not yet
// begun, the first.
void reportTooSlow(ReadState& state, const std::string& source, int line) {
  report(state, [&](base::PieceOutput& out) {
    out.append("config file [");
    http::writeShownSource(out, source);
    out.append("] is too slow at line " + std::to_string(line) + ": a read takes at most " +
               base::durationText(state.limits.maxTime));
  });
}

bool readSource(const std::string& source, ReadState& state);

bool readImport(std::string_view rest, int line, const std::string& source, ReadState& state) {
  std::string unescaped;
  const std::optional<std::string_view> reference = parseValue(rest, unescaped);
  if (!reference) {
    // In a fetched source the import names a URL even without a scheme: "//host/x"
    // takes the source's.
    const std::string_view raw = base::trimSpace(rest);
    reportUnclosed(
        state,
        [&source, raw](base::PieceOutput& out) {
          if (http::isUrl(source)) {
            out.push_back('"');
            base::writeRedactedReference(out, raw.substr(1));
          } else {
            base::writeRedacted(out, raw);
          }
        },
        line, source);
    return false;
  }
  SourceResult imported = combineReference(source, *reference);
  if (!imported.source) {
    report(state, imported.message);
    return false;
  }
  // The name is held while the import is read, and joined to a long folder or URL it
  // can be far longer than the line: it counts like the text.
  if (imported.source->size() > state.budget.left) {
    reportTooLarge(state, source, line);
    return false;
  }
  state.budget.left -= imported.source->size();
  return readSource(*imported.source, state);
}

// One multi-line value is collected at a time, for the source being read; it becomes
// an entry when a plain assignment, a part for another name, or the end of its source
// ends it.
class PendingValue {
 public:
  PendingValue(EntryList& entries, std::size_t source) : entries_(entries), source_(source) {}

  bool isFor(std::string_view name) const { return pending_ && pending_->name == name; }
  void append(std::string_view separator, std::string_view value) {
    pending_->value.append(separator).append(value);
  }
  void start(std::string_view name, std::string_view value, int line) {
    pending_ = Pending{std::string(name), std::string(value), line};
  }
  void finish() {
    if (!pending_) return;
    entries_.add(source_, pending_->name, pending_->value, pending_->line);
    pending_.reset();
  }

 private:
  struct Pending {
    std::string name;
    std::string value;
    int line;
  };

  EntryList& entries_;
  const std::size_t source_;
  std::optional<Pending> pending_;
};

bool readAssignment(std::string_view text, int line, const std::string& source,
                    std::size_t sourceNumber, PendingValue& pending, ReadState& state) {
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    report(state, [&](base::PieceOutput& out) {
      out.append("cannot split [");
      base::writeRedacted(out, text);
      out.append("] at line " + std::to_string(line) + " into key and value in config file [");
      http::writeShownSource(out, source);
      out.append("]");
    });
    return false;
  }
  const std::string_view name = base::trimSpace(text.substr(0, equals));
  const std::string_view rawValue = text.substr(equals + 1);
  std::string unescaped;
  const std::optional<std::string_view> value = parseValue(rawValue, unescaped);
  if (!value) {
    const std::string_view raw = base::trimSpace(rawValue);
    reportUnclosed(
        state, [raw](base::PieceOutput& out) { base::writeRedacted(out, raw); }, line, source);
    return false;
  }
  if (!name.ends_with('}')) {
    pending.finish();
    state.entries.add(sourceNumber, name, *value, line);
    return true;
  }
  const std::size_t brace = name.rfind('{');
  if (brace == std::string_view::npos) {
    report(state, [&](base::PieceOutput& out) {
      out.append("cannot find '{' in the multiline key [");
      base::writeRedacted(out, name);
      out.append("] at line " + std::to_string(line) + ", file [");
      http::writeShownSource(out, source);
      out.append("]");
    });
    return false;
  }
  const std::string_view target = name.substr(0, brace);
  const std::string_view separator = name.substr(brace + 1, name.size() - brace - 2);
  if (pending.isFor(target)) {
    pending.append(separator, *value);
    return true;
  }
  pending.finish();
  // A part without a target name has nothing to fill; it only ends the pending value.
  if (!target.empty()) pending.start(target, *value, line);
  return true;
}

// onReadFailure(line, err) decides what a source that cannot be read further means.
template <typename OnReadFailure>
bool readLines(LineReader& reader, const std::string& source, ReadState& state,
               const OnReadFailure& onReadFailure) {
  const std::size_t sourceNumber = state.entries.addSource(source);
  PendingValue pending(state.entries, sourceNumber);
  int line = 0;
  while (true) {
    NextLine next = reader.next();
    if (next.kind == NextLine::Kind::End) break;
    ++line;
    if (next.kind == NextLine::Kind::Error) return onReadFailure(line, next.err);
    if (next.kind == NextLine::Kind::TooLarge) {
      reportTooLarge(state, source, line);
      return false;
    }
    if (next.kind == NextLine::Kind::OutOfTime) {
      reportTooSlow(state, source, line);
      return false;
    }
    std::string_view text = next.text;
    if (line == 1 && startsWithByteOrderMark(text)) text.remove_prefix(3);
    text = base::trimSpace(text);
    if (text.starts_with("#import ")) {
      // An import met while a multi-line value is pending leaves it pending, so the
      // imported entries come before that value's entry.
      if (!readImport(text.substr(7), line, source, state)) return false;
      continue;
    }
    if (text.empty() || text.front() == '[' || text.front() == '#' || text.front() == ';') {
      continue;
    }
    if (!readAssignment(text, line, source, sourceNumber, pending, state)) return false;
  }
  pending.finish();
  return true;
}

bool readFetchedSource(const std::string& source, ReadState& state) {
  if (!state.hooks.fetch) return allowMissing(state);
  // The fetch writes its own message on failure, whatever allowMissingConfig says. At the
  // deadline it hands out a body whose first read tells that the time ran out.
  const std::unique_ptr<FetchedBody> body =
      state.hooks.fetch(source, state.hooks.report, state.deadline);
  if (!body) return allowMissing(state);

  const EntryList::Mark entriesBefore = state.entries.mark();
  LineReader reader(*body, state.budget);
  bool transferFailed = false;
  bool ok = readLines(reader, source, state, [&transferFailed](int, int) {
    transferFailed = true;
    return false;
  });
  if (transferFailed) {
    // A transfer that breaks off makes the URL one that could not be fetched: what its
    // lines added, its imports' entries included, is taken back.
    state.entries.takeBack(entriesBefore);
    report(state, body->failureMessage());
    ok = allowMissing(state);
  }
  // A line that ends the read leaves the rest of the body unread: the transfer stops
  // when the body is destroyed on return, and the line's error is the one told.
  return ok;
}

bool readOpenedSource(const std::string& source, ReadState& state) {
  if (http::isUrl(source)) return readFetchedSource(source, state);
  const OpenedFile file = openForReading(source);
  if (!file.fd) {
    const bool allowed = allowMissing(state);
    if (!allowed) {
      report(state, [&source, &file](base::PieceOutput& out) {
        out.append("cannot open config file at [");
        http::writeShownSource(out, source);
        out.append("]: [");
        writeFsError(out, "open", source, file.err);
        out.append("]");
      });
    }
    return allowed;
  }
  LineReader reader(file.fd.get(), state.budget, state.deadline);
  return readLines(reader, source, state, [&source, &state](int line, int err) {
    report(state, [&source, line, err](base::PieceOutput& out) {
      out.append("error when reading file [");
      http::writeShownSource(out, source);
      out.append("] at line " + std::to_string(line) + ": [");
      writeFsError(out, "read", source, err);
      out.append("]");
    });
    return false;
  });
}

bool readSource(const std::string& source, ReadState& state) {
  if (std::find(state.chain.begin(), state.chain.end(), std::string_view(source)) !=
      state.chain.end()) {
    report(state, [&source, &state](base::PieceOutput& out) {
      out.append("import recursion found for [");
      http::writeShownSource(out, source);
      out.append("]: ");
      writeChain(out, state.chain);
    });
    return false;
  }
  // The chain holds the sources that import this one: its level below the first.
  if (state.chain.size() > static_cast<std::size_t>(std::max(state.limits.maxImportDepth, 0))) {
    report(state, [&source, &state](base::PieceOutput& out) {
      out.append("import chain too deep at [");
      http::writeShownSource(out, source);
      out.append("]: more than " + std::to_string(state.limits.maxImportDepth) +
                 (state.limits.maxImportDepth == 1 ? " level" : " levels") + " of #import");
    });
    return false;
  }
  state.chain.push_back(source);
  const bool ok = readOpenedSource(source, state);
  state.chain.pop_back();
  return ok;
}

}  // namespace

ReadResult readEntries(const std::string& source, const ReadHooks& hooks,
                       const ReadLimits& limits) {
  ReadState state{hooks, limits, {limits.maxText}, base::Deadline::after(limits.maxTime), {}, {}};
  if (!readSource(source, state)) return {};
  return {true, std::move(state.entries)};
}

}  // namespace fernhollow::config
