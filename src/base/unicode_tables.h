// Unicode 11.0 property tables, generated into unicode_tables.cc; read through unicode.h.
#pragma once

#include <cstdint>
#include <span>

namespace fernhollow::base {

// An inclusive range of code points; tables of them are sorted and disjoint.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Code points first, first + step, ... up to last map to themselves plus delta.
struct LowerCaseRun {
  char32_t first;
  char32_t last;
  std::int32_t delta;
  std::uint32_t step;  // 1 or 2
};

// General categories L, M, N, P and S (the ASCII blank is not among them).
extern const std::span<const CodePointRange> kPrintableRanges;
extern const std::span<const CodePointRange> kWhiteSpaceRanges;
// Sorted by first and disjoint.
extern const std::span<const LowerCaseRun> kLowerCaseRuns;

}  // namespace fernhollow::base
