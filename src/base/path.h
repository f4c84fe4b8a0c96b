// Paths as text with "/" as separator: joined and cleaned without touching the file system.
#pragma once

#include <cstddef>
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

// The name of an entry examined by this path: its last element once trailing "/" are
// gone; "/" for "/" itself.
std::string_view entryName(std::string_view path);

// What follows the last "/" (the whole path without one): where an extension is read.
std::string_view lastElement(std::string_view path);

// The prefix that forms the paths of a clean folder's entries with one append of a name:
// "" for ".", "/" for "/", otherwise the folder and "/". For a clean root, prefix + name
// is exactly joinPath(root as given, name).
std::string childPrefix(std::string_view cleanFolder);

// How many ".." elements the path holds: cleaning that takes one away can make a path
// lead elsewhere than the path as written (behind a symbolic link).
std::size_t countDotDots(std::string_view path);

// Whether the system would take the path for another: it stops at a NUL byte, so such a
// path must be refused (EINVAL, as the system refuses what it can see is malformed)
// rather than handed over cut short.
inline bool holdsNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace fernhollow::base
