// The configuration reader on arbitrary bytes as a file: every input is read to an
// outcome, with messages, and without a crash.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "config/entries.h"

namespace {

// One private folder for the whole run, below TMPDIR (which the driver points into its
// own scratch space); the input is written to the same file each time.
const std::string& inputPath() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
                          "/fernhollow-fuzz-config-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern + "/input.ini";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Imports may name any local path; devices and kernel files could block or never end,
  // and say nothing about the reader.
  for (const std::string_view risky : {"/dev", "/proc", "/sys"}) {
    if (input.find(risky) != std::string_view::npos) return 0;
  }
  std::FILE* file = std::fopen(inputPath().c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);

  fernhollow::config::ReadHooks hooks;
  std::size_t messages = 0;
  hooks.report = [&messages](std::string_view message) {
    if (message.empty()) std::abort();
    ++messages;
  };
  hooks.fetch = [&hooks](const std::string& url) -> std::optional<std::string> {
    hooks.report("no network here: " + url);
    return std::nullopt;
  };
  const auto result = fernhollow::config::readEntries(inputPath(), hooks);
  // A failed read always says why.
  if (!result.ok && messages == 0) std::abort();
  return 0;
}
