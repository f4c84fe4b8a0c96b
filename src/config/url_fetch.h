// How the configuration reader gets a URL's body: streamed as it arrives (the HTTP
// client), or held whole and handed out the same way (the fakes of tests and fuzzing).
// Either way a URL that cannot be fetched gives no body, after the fetch wrote its own
// message (a streaming fetch through the report it is given). A streaming fetch waits
// for the server only until the read's deadline, which a body held whole never needs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/deadline.h"
#include "config/http/fetch.h"

namespace fernhollow::config {

// Where configuration messages go (http/report.h).
using Report = http::Report;
using http::FetchedBody;
using http::send;

// A body held whole in memory, handed out like one that arrives.
std::unique_ptr<FetchedBody> heldBody(std::string body);

// A function that streams a URL's body: a body, or nullptr after its message. At the
// deadline it gives up waiting: its body's read then fails with ranOutOfTime().
template <typename F>
concept StreamingFetch = std::is_invocable_r_v<std::unique_ptr<FetchedBody>, F&, const std::string&,
                                               const Report&, base::Deadline>;

// A function that gives a URL's body whole: a body, or nullopt after its message.
template <typename F>
concept WholeBodyFetch = std::is_invocable_r_v<std::optional<std::string>, F&, const std::string&>;

class Fetch {
 public:
  Fetch() = default;

  // Not explicit: a plain function or lambda is assigned where a fetch is wanted.
  template <StreamingFetch F>
  Fetch(F streamed) : streamed_(std::move(streamed)) {}

  template <WholeBodyFetch F>
  Fetch(F whole) : streamed_(streamingFrom(std::move(whole))) {}

  explicit operator bool() const { return static_cast<bool>(streamed_); }

  // The body of url, or nullptr after a message.
  std::unique_ptr<FetchedBody> operator()(const std::string& url, const Report& report,
                                          base::Deadline deadline) const {
    return streamed_(url, report, deadline);
  }

 private:
  using Streamed = std::function<std::unique_ptr<FetchedBody>(const std::string& url, const Report&,
                                                              base::Deadline)>;

  template <WholeBodyFetch F>
  static Streamed streamingFrom(F whole) {
    return [whole = std::move(whole)](const std::string& url, const Report&,
                                      base::Deadline) mutable -> std::unique_ptr<FetchedBody> {
      std::optional<std::string> body = whole(url);
      if (!body) return nullptr;
      return heldBody(std::move(*body));
    };
  }

  Streamed streamed_;
};

}  // namespace fernhollow::config
