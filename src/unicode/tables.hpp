// Character properties from the Unicode Character Database (version in tables.cpp).
#pragma once

namespace movra::unicode {

// Grapheme_Extend, or general category Cc, Cf, Cs, Co, Cn, Zl, Zp or Zs other than U+0020:
// written as \u{hex} in the debug form.
// Values above U+10FFFF are not code points and are treated as unassigned (true).
bool needs_debug_escape(char32_t c) noexcept;

// XID_Start and XID_Continue properties (false above U+10FFFF, as for White_Space).
bool is_xid_start(char32_t c) noexcept;
bool is_xid_continue(char32_t c) noexcept;

// White_Space property.
bool is_whitespace(char32_t c) noexcept;

// Terminal cell width of one character:
// - 0 for zero-width characters: general categories Mn, Me, Cf (except U+00AD SOFT HYPHEN,
//   which is 1) and Cc (control characters draw nothing; the caller expands tab itself),
//   the Hangul Jamo medial vowels and final consonants U+1160..U+11FF, and U+200B;
// - otherwise 2 for East_Asian_Width W (Wide) and F (Fullwidth);
// - otherwise 1, values above U+10FFFF included.
// Zero width wins over Wide: the few combining marks that are W (U+302A..U+302D, U+3099,
// U+309A, U+16FE4) draw on the cells of the character before them.
int display_width(char32_t c) noexcept;

}  // namespace movra::unicode
