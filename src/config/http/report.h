// Where the messages of the configuration go: the configuration logger, or what a test
// collects. The HTTP client, the lowest part that writes any, defines it, so that the
// configuration reader hands its report on to a fetch as it is.
#pragma once

#include <functional>
#include <string_view>

namespace fernhollow::config::http {

using Report = std::function<void(std::string_view message)>;

// Hands message to report; a report that was never set drops it.
inline void send(const Report& report, std::string_view message) {
  if (report) report(message);
}

}  // namespace fernhollow::config::http
