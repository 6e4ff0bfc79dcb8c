// Classes of Unicode code points that the text helpers ask about: white
// space, invisible blanks and format characters, wide characters, East Asian
// line breaking, and what quoting shows as it is.
#pragma once

namespace velmar::platform {

// Unicode white space: ASCII blanks (tab, LF, VT, FF, CR, space), U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool IsSpace(char32_t c);

// Blanks and invisible format characters beyond ASCII (U+00A0, U+00AD,
// U+1680, U+2000..U+200F, U+2028..U+202F, U+205F..U+206F, U+3000, U+FEFF):
// never part of a name.
bool IsBlankOrFormat(char32_t c);

// Characters that take two terminal columns: East Asian wide and full-width
// forms (Hangul Jamo, CJK, Hiragana, Katakana, Hangul syllables, ...).
bool IsWide(char32_t c);

// East Asian ideographs and their punctuation: text with no blanks between
// words, which may break after any of them.
bool BreaksAnywhere(char32_t c);

// Punctuation that must not begin a line: 、。，．：；！？）」』】》〉
bool ClosesText(char32_t c);

// Letters, marks, numbers, punctuation, symbols and the ASCII blank.
bool IsPrintable(char32_t c);

}  // namespace velmar::platform
