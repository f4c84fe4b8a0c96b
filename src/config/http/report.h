// Where the messages of the configuration go: the configuration logger, or what a test
// collects. The HTTP client, the lowest part that writes any, defines it, so that the
// configuration reader hands its report on to a fetch as it is.
//
// A message that quotes a long text (a value, a line, a source's name: each up to what a
// read may hold) is written in pieces as it is made, so that it is never held whole, nor
// the text once more with its URLs' user information hidden.
#pragma once

#include <concepts>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/piece_output.h"

namespace fernhollow::config::http {

// Makes a message, piece by piece, into out.
using MessageWriter = std::function<void(base::PieceOutput& out)>;

class Report;

template <typename F>
concept TakesWholeMessages =
    std::is_invocable_v<F&, std::string_view> && !std::same_as<std::decay_t<F>, Report>;

class Report {
 public:
  // Takes each message whole: a message made in pieces is gathered first.
  using WholeReceiver = std::function<void(std::string_view message)>;
  // Takes each message as its writer, to be written as it is made.
  using PieceReceiver = std::function<void(const MessageWriter& write)>;

  // A report that drops every message.
  Report() = default;
  // Not explicit: a plain function or lambda that takes whole messages is a report.
  template <TakesWholeMessages F>
  Report(F receiver) : whole_(std::move(receiver)) {}

  static Report inPieces(PieceReceiver receiver) {
    Report report;
    report.pieces_ = std::move(receiver);
    return report;
  }

  explicit operator bool() const { return whole_ || pieces_; }

  void operator()(std::string_view message) const {
    if (whole_) {
      whole_(message);
    } else if (pieces_) {
      pieces_([message](base::PieceOutput& out) { out.append(message); });
    }
  }
  void operator()(const MessageWriter& write) const {
    if (pieces_) {
      pieces_(write);
    } else if (whole_) {
      std::string message;
      base::appendWhole(message, write);
      whole_(message);
    }
  }

 private:
  WholeReceiver whole_;
  PieceReceiver pieces_;
};

// Hands message to report; a report that was never set drops it.
inline void send(const Report& report, std::string_view message) { report(message); }
inline void send(const Report& report, const MessageWriter& write) { report(write); }

}  // namespace fernhollow::config::http
