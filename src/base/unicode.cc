/*
 * Classifies and lower-cases single code points. ASCII is settled by direct comparison; the rest
 * goes through one binary search over sorted, disjoint tables. That search looks only at where
 * entries start, so its callers must still check where the entry ends.
 */
#include "base/unicode.h"

#include <algorithm>
#include <span>

#include "base/ascii.h"
#include "base/unicode_tables.h"

namespace fernhollow::base {
namespace {

// The entry whose range could hold r: the last one starting at or before r.
template <typename Entry>
const Entry* candidate(std::span<const Entry> table, char32_t r) {
  const auto after = std::upper_bound(table.begin(), table.end(), r,
                                      [](char32_t v, const Entry& e) { return v < e.first; });
  if (after == table.begin()) return nullptr;
  return &*(after - 1);
}

bool inRanges(std::span<const CodePointRange> table, char32_t r) {
  const CodePointRange* range = candidate(table, r);
  return range != nullptr && r <= range->last;
}

}  // namespace

bool isPrintable(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  return inRanges(kPrintableRanges, r);
}

bool isWhiteSpace(char32_t r) {
  if (r < 0x80) return r == ' ' || (r >= '\t' && r <= '\r');
  return inRanges(kWhiteSpaceRanges, r);
}

char32_t toLowerSimple(char32_t r) {
  if (r < 0x80) return static_cast<char32_t>(asciiLower(static_cast<char>(r)));
  const LowerCaseRun* run = candidate(kLowerCaseRuns, r);
  // In a step 2 run from 0x0100, 0x0101 has offset 1 and stays itself.
  if (run == nullptr || r > run->last || (r - run->first) % run->step != 0) return r;
  // Signed, because delta can be negative: 0x0130 to 'i' is -199.
  return static_cast<char32_t>(static_cast<std::int32_t>(r) + run->delta);
}

}  // namespace fernhollow::base
