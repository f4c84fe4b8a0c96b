// The configuration reader on arbitrary bytes: every input is read to an outcome, with
// messages, and without a crash; a read never holds more text than its limit allows,
// and never fetches more sources than that text could name.
//
// An input that does not begin with the byte 1E is one local file, read with the
// product's limits. One that does is "\x1E", a byte of settings, the first source, and
// further sources each after another 1E, as "name\nbody": served from memory as
// http://fuzz/name, the one named "*" for every URL that no other names (a server that
// answers every path alike, such as one more import each time). The settings pick small
// limits, so that they are reached, and whether the first source is a local file (bit
// 0) or http://fuzz/main.ini. Imports, their recursion and their depth are explored
// without the network and without more than one file.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "config/entries.h"

namespace {

constexpr char kSeparator = '\x1E';
constexpr std::string_view kBase = "http://fuzz/";

// Depths around the small ones and the product's. The largest text limit is far above
// what an input holds, but small enough that a source importing many others (each
// import costs its name) ends quickly.
constexpr int kDepths[] = {64, 0, 1, 2, 3, 4, 8, 16};
constexpr std::size_t kTexts[] = {1 << 20, 0,   1,   2,   8,    16,   32,   64,
                                  100,     128, 256, 512, 1024, 4096, 8192, 65536};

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

void writeInput(std::string_view text) {
  std::FILE* file = std::fopen(inputPath().c_str(), "wb");
  if (file == nullptr) std::abort();
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
    std::abort();
  }
  std::fclose(file);
}

struct Setup {
  bool fromFile = true;
  std::string first;                          // the text of the first source
  std::map<std::string, std::string> served;  // URL -> body
  std::optional<std::string> everyOther;      // the body of every other URL
  fernhollow::config::ReadLimits limits;
};

Setup setupOf(std::string_view input) {
  Setup setup;
  if (input.size() < 2 || input.front() != kSeparator) {
    setup.first = std::string(input);
    return setup;
  }
  const auto settings = static_cast<unsigned char>(input[1]);
  setup.fromFile = (settings & 1) != 0;
  setup.limits.maxImportDepth = kDepths[(settings >> 1) & 7];
  setup.limits.maxText = kTexts[settings >> 4];
  std::string_view rest = input.substr(2);
  std::size_t end = rest.find(kSeparator);
  setup.first = std::string(rest.substr(0, end));
  while (end != std::string_view::npos) {
    rest.remove_prefix(end + 1);
    end = rest.find(kSeparator);
    const std::string_view part = rest.substr(0, end);
    const std::size_t feed = part.find('\n');
    const std::string_view name = part.substr(0, feed);
    const std::string body(feed == std::string_view::npos ? "" : part.substr(feed + 1));
    if (name == "*") {
      setup.everyOther = body;
    } else {
      setup.served[std::string(kBase) + std::string(name)] = body;
    }
  }
  return setup;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Setup setup = setupOf(input);
  // Imports may name any local path; devices and kernel files could block or never end,
  // and say nothing about the reader.
  for (const std::string_view risky : {"/dev", "/proc", "/sys"}) {
    if (input.find(risky) != std::string_view::npos) return 0;
  }
  std::string first = std::string(kBase) + "main.ini";
  if (setup.fromFile) {
    writeInput(setup.first);
    first = inputPath();
  } else {
    setup.served[first] = setup.first;
  }

  fernhollow::config::ReadHooks hooks;
  std::size_t messages = 0;
  std::size_t fetches = 0;
  hooks.report = [&messages](std::string_view message) {
    if (message.empty()) std::abort();
    ++messages;
  };
  hooks.fetch = [&hooks, &setup, &fetches](const std::string& url) -> std::optional<std::string> {
    ++fetches;
    const auto it = setup.served.find(url);
    if (it != setup.served.end()) return it->second;
    if (setup.everyOther) return setup.everyOther;
    hooks.report("no network here: " + url);
    return std::nullopt;
  };
  const auto result = fernhollow::config::readEntries(first, hooks, setup.limits);
  // A failed read always says why.
  if (!result.ok && messages == 0) std::abort();
  // Names and values come from the lines taken in, and every import costs its name, at
  // least one byte: neither can go past the limit.
  std::size_t held = 0;
  for (const fernhollow::config::Entry& entry : result.entries) {
    held += entry.name.size() + entry.value.size();
  }
  if (held > setup.limits.maxText) std::abort();
  if (fetches > 1 + setup.limits.maxText) std::abort();
  return 0;
}
