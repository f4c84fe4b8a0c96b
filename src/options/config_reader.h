// Reading a configuration source into entries: lines and their kinds, values,
// multi-line values and imports. Nothing is applied here.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "options/config_line_reader.h"
#include "options/option_set.h"

namespace fernhollow::options {

struct ConfigEntry {
  std::string name;
  std::string value;
  std::string source;  // the source, as resolved, that holds the line
  int line = 0;        // for a multi-line value: the line of its first part
};

using ConfigReport = std::function<void(std::string_view message)>;

// A fetched body, read while it still arrives.
class FetchedBody : public ByteSource {
 public:
  // After read() returned -1: the message that tells why the transfer failed.
  virtual std::string failureMessage() const = 0;
};

// A body held whole in memory, handed out like one that arrives.
std::unique_ptr<FetchedBody> heldBody(std::string body);

// A function that streams a URL's body: a body, or nullptr after its message.
template <typename F>
concept StreamingFetch = std::is_invocable_r_v<std::unique_ptr<FetchedBody>, F&, const std::string&,
                                               const ConfigReport&>;

// A function that gives a URL's body whole: a body, or nullopt after its message.
template <typename F>
concept WholeBodyFetch = std::is_invocable_r_v<std::optional<std::string>, F&, const std::string&>;

// How URLs are fetched: streamed as the body arrives (the HTTP client), or a body held
// whole (fakes). Either way a URL that cannot be fetched gives no body, after the fetch
// wrote its own message: a streaming fetch through the report it is given, so that the
// reader can hold that message back while an enclosing body still arrives.
class ConfigFetch {
 public:
  ConfigFetch() = default;

  // Not explicit: a plain function or lambda is assigned where a fetch is wanted.
  template <StreamingFetch F>
  ConfigFetch(F streamed) : streamed_(std::move(streamed)) {}

  template <WholeBodyFetch F>
  ConfigFetch(F whole) : streamed_(streamingFrom(std::move(whole))) {}

  explicit operator bool() const { return static_cast<bool>(streamed_); }

  // The body of url, or nullptr after a message.
  std::unique_ptr<FetchedBody> operator()(const std::string& url,
                                          const ConfigReport& report) const {
    return streamed_(url, report);
  }

 private:
  using Streamed =
      std::function<std::unique_ptr<FetchedBody>(const std::string& url, const ConfigReport&)>;

  template <WholeBodyFetch F>
  static Streamed streamingFrom(F whole) {
    return [whole = std::move(whole)](const std::string& url,
                                      const ConfigReport&) mutable -> std::unique_ptr<FetchedBody> {
      std::optional<std::string> body = whole(url);
      if (!body) return nullptr;
      return heldBody(std::move(*body));
    };
  }

  Streamed streamed_;
};

struct ReaderHooks {
  // Read at the moment a source cannot be opened or fetched.
  const Option* allowMissingConfig = nullptr;
  ConfigReport report;  // every message
  ConfigFetch fetch;    // a URL's body, or none after writing its own message
};

struct ReadResult {
  bool ok = false;
  std::vector<ConfigEntry> entries;  // those of the imports in place of their lines
};

// Reads source and, recursively, everything it imports. The first error ends the
// whole read; a source that cannot be opened adds nothing while allowMissingConfig is
// true. A fetched body whose transfer fails part-way counts as a URL that could not be
// fetched: whatever its lines had added is taken back. Messages arising while a fetched
// body still arrives are passed on once it has ended, and only those that still stand.
ReadResult readConfigSource(const std::string& source, const ReaderHooks& hooks);

}  // namespace fernhollow::options
