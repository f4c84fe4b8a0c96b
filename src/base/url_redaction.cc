#include "base/url_redaction.h"

#include <cstddef>
#include <string>

#include "base/piece_output.h"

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
// value, the "]" after what a message puts in brackets.
bool endsWord(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  return byte <= 0x20 || byte == 0x7f || byte == '"' || byte == ']';
}

// Where another URL begins: hiding that one's user information takes blanks, quotes and
// brackets out, so without this a second hiding could reach further than the first.
bool beginsUrl(std::string_view text, std::size_t at) { return text.substr(at, 3) == "://"; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A character of a registered name: unreserved, a sub-delimiter or "%" of an encoding.
bool isHostChar(char c) {
  return isLetter(c) || isDigit(c) ||
         std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// Whether text is what a URL parser takes as a host, with a port after it if
// portAllowed: a name or an address in brackets, not empty, then ":" and digits.
bool isHostAndPort(std::string_view text, bool portAllowed) {
  std::size_t at = 0;
  if (text.starts_with('[')) {
    at = text.find(']');
    if (at == std::string_view::npos || at == 1) return false;
    for (const char c : text.substr(1, at - 1)) {
      if (!isHostChar(c) && c != ':') return false;
    }
    ++at;
  } else {
    while (at < text.size() && isHostChar(text[at])) ++at;
    if (at == 0) return false;
  }
  if (at == text.size()) return true;
  if (!portAllowed || text[at] != ':') return false;
  for (const char c : text.substr(at + 1)) {
    if (!isDigit(c)) return false;
  }
  return true;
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

// Writes text with its user information hidden to out, which has append(string_view):
// a string, or a piece output that hands a long text on as it is made.
template <typename Out>
class Redactor {
 public:
  Redactor(std::string_view text, Out& out)
      : text_(text),
        out_(out),
        signs_(text, isSign),
        authorityEnds_(text, endsAuthority),
        wordEnds_(text, endsWord),
        urlStarts_(text, beginsUrl) {}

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

  // Writes the rest of the text.
  void finish() { out_.append(text_.substr(copied_)); }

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

  // The last "@" that can be reached from start, or npos. From the start, or from the
  // "@" reached last, the next "@" is reached unless another URL begins before it, or
  // the text up to it reads as a host (and a port, once a user information was found)
  // ended by a "/", "?" or "#", with a blank, a quote or "]" after that: then the URL
  // ended before the "@", a path in a message followed by other words. Anything else
  // before a "/" is no host, and a parser would fail on it: it is a password with an
  // unencoded "/", "?" or "#", hidden whole. Without user information found so far, a
  // port too is taken as the start of a password ("user:123/4 5@host"): shown, it
  // could be one.
  std::size_t userInformationEnd(std::size_t start) {
    std::size_t sign = std::string_view::npos;
    std::size_t from = start;
    while (true) {
      const std::size_t next = signs_.from(from);
      if (next == text_.size()) return sign;
      const std::size_t authorityEnd = authorityEnds_.from(from);
      if (authorityEnd < next) {
        if (urlStarts_.from(from) < next) return sign;
        if (wordEnds_.from(authorityEnd) < next &&
            isHostAndPort(text_.substr(from, authorityEnd - from),
                          sign != std::string_view::npos)) {
          return sign;
        }
      }
      sign = next;
      from = next + 1;
    }
  }

  std::string_view text_;
  Out& out_;
  NextOf signs_;
  NextOf authorityEnds_;
  NextOf wordEnds_;
  NextOf urlStarts_;
  std::size_t copied_ = 0;  // text before this is written
};

template <typename Out>
void redactInto(Out& out, std::string_view text, bool reference) {
  Redactor<Out> redactor(text, out);
  redactor.hideUrlsFrom(reference && text.starts_with("//") ? redactor.hideAuthority(2) : 0);
  redactor.finish();
}

}  // namespace

std::string redactUrlsIn(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  redactInto(out, text, false);
  return out;
}

std::string redactUrlReference(std::string_view reference) {
  std::string out;
  out.reserve(reference.size());
  redactInto(out, reference, true);
  return out;
}

void appendRedacted(std::string& out, std::string_view text) { redactInto(out, text, false); }

void writeRedacted(PieceOutput& out, std::string_view text) { redactInto(out, text, false); }

void writeRedactedReference(PieceOutput& out, std::string_view reference) {
  redactInto(out, reference, true);
}

}  // namespace fernhollow::base
