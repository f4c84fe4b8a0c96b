#include "config/dump.h"

#include <cstddef>
#include <string>

#include "base/piece_output.h"
#include "base/process.h"
#include "base/text.h"

namespace fernhollow::config {
namespace {

// The dump goes out in pieces of this size: a long value is never held a second time,
// escaped, in a text of its own size.
constexpr std::size_t kDumpPieceSize = 64 * 1024;

bool needsQuotes(std::string_view text) {
  return text.find_first_of("\n#;") != std::string_view::npos ||
         base::trimSpace(text).size() != text.size();
}

// Written straight into the dump: a long value is not copied once more on its way.
void writeDumpValue(base::PieceOutput& out, std::string_view text) {
  if (!needsQuotes(text)) {
    out.append(text);
    return;
  }
  // Each character is escaped on its own, so one pass is the same as doubling the
  // backslashes first and escaping line feeds and quotes after.
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '"':
        out.append("\\\"");
        break;
      default:
        out.push_back(c);
    }
    if (out.refused()) return;
  }
  out.push_back('"');
}

void writeDump(base::PieceOutput& out, const options::OptionSet& set, const Options& own) {
  set.visitAll([&out, &own](options::Option& option) {
    // Neither could usefully be read back: config is never taken from a file, and
    // dumpflags there would end every later start with a dump.
    if (&option == own.config.option || &option == own.dumpflags.option) return;
    if (out.refused()) return;
    // Every value exactly as it is, user information of a URL included: the dump is
    // read back as a configuration, and a value changed here would change the option.
    out.append(option.name());
    out.append(" = ");
    writeDumpValue(out, *option.sharedValueText());
    out.append("  # ");
    for (const char c : option.help()) {
      if (c == '\n') {
        out.append("\n    # ");
      } else {
        out.push_back(c);
      }
    }
    out.push_back('\n');
  });
}

}  // namespace

std::string dumpValue(std::string_view text) {
  std::string out;
  base::appendWhole(out, [text](base::PieceOutput& whole) { writeDumpValue(whole, text); });
  return out;
}

std::string dumpText(const options::OptionSet& set, const Options& own) {
  std::string out;
  base::appendWhole(out, [&](base::PieceOutput& whole) { writeDump(whole, set, own); });
  return out;
}

int writeDump(int fd, const options::OptionSet& set, const Options& own) {
  std::string buffer;
  int err = 0;
  base::PieceOutput out(buffer, kDumpPieceSize, [fd, &err](std::string_view piece) {
    err = base::writeAll(fd, piece);
    return err == 0;
  });
  writeDump(out, set, own);
  out.finish();
  return err;
}

}  // namespace fernhollow::config
