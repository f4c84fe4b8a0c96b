// ASCII letter case, for text whose case rules are ASCII's alone: file extensions,
// URL schemes and host names, HTTP header names, the system's error descriptions.
// Bytes outside 'A'..'Z' are left as they are, those of UTF-8 sequences included; text
// read by people goes through the Unicode mapping in text.h instead.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fernhollow::base {

constexpr char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string asciiLowerCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

constexpr bool startsWithIgnoringAsciiCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalsIgnoringAsciiCase(s.substr(0, prefix.size()), prefix);
}

}  // namespace fernhollow::base
