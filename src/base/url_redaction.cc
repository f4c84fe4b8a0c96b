#include "base/url_redaction.h"

#include <cstddef>

namespace fernhollow::base {
namespace {

constexpr std::string_view kHidden = "xxxxx";

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isSchemeChar(char c) {
  return isLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool isSign(std::string_view text, std::size_t at) { return text[at] == '@'; }

// Where the generic syntax ends an authority.
bool endsAuthority(std::string_view text, std::size_t at) {
  const char c = text[at];
  return c == '/' || c == '?' || c == '#';
}

// Where a word of a message ends: white space or a control character, a quote around a
// value, the "]" after what a message puts in brackets. And where another URL begins:
// hiding that one's user information takes such characters out, so without this a
// second hiding could reach further than the first.
bool endsWord(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  return byte <= 0x20 || byte == 0x7f || byte == '"' || byte == ']' || text.substr(at, 3) == "://";
}

// The first position at or after a given one where the text matches, or the text's
// size. Asked with positions that never go back, it searches the text once in
// all, however many URLs the text holds: a long value stays one pass.
class NextOf {
 public:
  NextOf(std::string_view text, bool (*matches)(std::string_view, std::size_t))
      : text_(text), matches_(matches) {}

  std::size_t from(std::size_t position) {
    if (position < from_ || position > found_) {
      found_ = position;
      while (found_ < text_.size() && !matches_(text_, found_)) ++found_;
    }
    from_ = position;
    return found_;
  }

 private:
  std::string_view text_;
  bool (*matches_)(std::string_view, std::size_t);
  std::size_t from_ = 1;  // with found_ 0: nothing searched yet
  std::size_t found_ = 0;
};

class Redactor {
 public:
  explicit Redactor(std::string_view text)
      : text_(text),
        signs_(text, isSign),
        authorityEnds_(text, endsAuthority),
        wordEnds_(text, endsWord) {}

  // Hides the user information of the authority that begins at start, if it has any,
  // and returns where the search for further URLs goes on.
  std::size_t hideAuthority(std::size_t start) {
    const std::size_t sign = userInformationEnd(start);
    if (sign == std::string_view::npos || sign == start) return start;
    const std::string_view userInformation = text_.substr(start, sign - start);
    const std::size_t colon = userInformation.find(':');
    out_.append(text_.substr(copied_, start - copied_));
    // A user name is kept only if it is one: text before ":" that holds an "@" was part
    // of the user information that a parser sees.
    if (colon != std::string_view::npos &&
        userInformation.substr(0, colon).find('@') == std::string_view::npos) {
      out_.append(userInformation.substr(0, colon + 1));
    }
    out_.append(kHidden);
    copied_ = sign;
    return sign + 1;
  }

  void hideUrlsFrom(std::size_t at) {
    while (true) {
      const std::size_t colon = text_.find("://", at);
      if (colon == std::string_view::npos) return;
      at = hasScheme(colon) ? hideAuthority(colon + 3) : colon + 1;
    }
  }

  std::string finish() && {
    if (copied_ == 0) return std::string(text_);
    out_.append(text_.substr(copied_));
    return std::move(out_);
  }

 private:
  // Whether the ":" at colon ends a scheme. The letters, digits and signs before it may
  // begin with others than a letter ("-https://" in a bad option): the scheme then
  // begins at the first letter.
  bool hasScheme(std::size_t colon) const {
    std::size_t run = colon;
    while (run > 0 && isSchemeChar(text_[run - 1])) --run;
    if (run > 0 && text_[run - 1] == '/') return false;
    for (std::size_t i = run; i < colon; ++i) {
      if (isLetter(text_[i])) return true;
    }
    return false;
  }

  // The last "@" that can be reached from start, or npos.
  std::size_t userInformationEnd(std::size_t start) {
    std::size_t sign = std::string_view::npos;
    std::size_t from = start;
    while (true) {
      const std::size_t next = signs_.from(from);
      if (next == text_.size()) return sign;
      if (authorityEnds_.from(from) < next && wordEnds_.from(from) < next) return sign;
      sign = next;
      from = next + 1;
    }
  }

  std::string_view text_;
  NextOf signs_;
  NextOf authorityEnds_;
  NextOf wordEnds_;
  std::string out_;
  std::size_t copied_ = 0;  // text before this is in out_
};

}  // namespace

std::string redactUrlsIn(std::string_view text) {
  Redactor redactor(text);
  redactor.hideUrlsFrom(0);
  return std::move(redactor).finish();
}

std::string redactUrlReference(std::string_view reference) {
  Redactor redactor(reference);
  redactor.hideUrlsFrom(reference.starts_with("//") ? redactor.hideAuthority(2) : 0);
  return std::move(redactor).finish();
}

}  // namespace fernhollow::base
