#include "config/dump.h"

#include <cstddef>
#include <string>

#include "base/text.h"

namespace fernhollow::config {
namespace {

bool needsQuotes(std::string_view text) {
  return text.find_first_of("\n#;") != std::string_view::npos ||
         base::trimSpace(text).size() != text.size();
}

// Written straight into the dump: a long value is not copied once more on its way.
void appendDumpValue(std::string& out, std::string_view text) {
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
  }
  out.push_back('"');
}

}  // namespace

std::string dumpValue(std::string_view text) {
  std::string out;
  appendDumpValue(out, text);
  return out;
}

std::string dumpText(const options::OptionSet& set, const Options& own) {
  // Room for every line at once, escaping and help continuations counted at their
  // largest: a dump that grew by doubling would hold a long value twice over while it
  // copies. Room that is never written costs nothing resident.
  std::size_t room = 0;
  set.visitAll([&room](options::Option& option) {
    room += option.name().size() + 2 * option.valueText().size() + 8 * option.help().size() + 16;
  });
  std::string out;
  out.reserve(room);
  set.visitAll([&out, &own](options::Option& option) {
    // Neither could usefully be read back: config is never taken from a file, and
    // dumpflags there would end every later start with a dump.
    if (&option == own.config.option || &option == own.dumpflags.option) return;
    // Every value exactly as it is, user information of a URL included: the dump is
    // read back as a configuration, and a value changed here would change the option.
    out.append(option.name()).append(" = ");
    appendDumpValue(out, option.valueText());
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
  return out;
}

}  // namespace fernhollow::config
