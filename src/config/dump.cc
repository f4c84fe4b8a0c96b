#include "config/dump.h"

#include "base/text.h"
#include "config/http/url.h"

namespace fernhollow::config {
namespace {

bool needsQuotes(std::string_view text) {
  return text.find_first_of("\n#;") != std::string_view::npos ||
         base::trimSpace(text).size() != text.size();
}

}  // namespace

std::string dumpValue(std::string_view text) {
  if (!needsQuotes(text)) return std::string(text);
  // Each character is escaped on its own, so one pass is the same as doubling the
  // backslashes first and escaping line feeds and quotes after.
  std::string out = "\"";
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
  return out;
}

std::string dumpText(const options::OptionSet& set, const Options& own) {
  std::string out;
  set.visitAll([&out, &own](options::Option& option) {
    // Neither could usefully be read back: config is never taken from a file, and
    // dumpflags there would end every later start with a dump.
    if (&option == own.config.option || &option == own.dumpflags.option) return;
    // Standard output is often kept in a job's log: a URL in a value shows no user
    // information there either.
    out.append(option.name())
        .append(" = ")
        .append(dumpValue(http::redactUrlsIn(option.valueText())))
        .append("  # ");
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
