// Paths as text with "/" as separator: joined and cleaned without touching the file system.
#pragma once

#include <string>
#include <string_view>

namespace fernhollow::base {

// Textual cleaning: repeated "/" become one, "." elements are dropped, ".." removes the
// element before it (dropped at the root of a rooted path, kept in a relative one), no
// trailing "/" but for "/" itself, and "." for an empty result.
std::string cleanPath(std::string_view path);

// a and b joined with "/" and cleaned; empty when both are empty, clean(b) when a is empty.
std::string joinPath(std::string_view a, std::string_view b);

// Child path of a folder path formed by the walk: joinPath(folder, name) for a plain
// name (non-empty, no "/", not "." or ".."), without general cleaning when folder is
// already clean.
std::string joinChild(std::string_view folder, std::string_view name);

// The folder part: path without its last element, cleaned; "." when there is no "/".
std::string dirName(std::string_view path);

// Whether the system would take the path for another: it stops at a NUL byte, so such a
// path must be refused (EINVAL, as the system refuses what it can see is malformed)
// rather than handed over cut short.
inline bool holdsNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace fernhollow::base
