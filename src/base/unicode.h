// Character properties from the Unicode 11.0 tables in unicode_tables.cc.
#pragma once

namespace fernhollow::base {

// Categories L, M, N, P and S, or the ASCII blank.
bool isPrintable(char32_t r);

// The White_Space property (ASCII blank, tab, LF, VT, FF, CR, U+0085, U+00A0, Zs, U+2028...).
bool isWhiteSpace(char32_t r);

// Unicode's simple lower-case mapping; r itself when it has none.
char32_t toLowerSimple(char32_t r);

}  // namespace fernhollow::base
