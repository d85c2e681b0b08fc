// Folding pasted text to one line: separators (Unicode white space and the line breaks CR, LF,
// VT, FF, NEL, LS and PS) at the start and end go; a gap between words with no line break stays
// as it was (tabs and runs of spaces too); a gap with a line break becomes one space when the
// text has any plain gap, and nothing otherwise, so a number broken over two lines joins up.
#pragma once

#include <string>
#include <string_view>

namespace uikit::paste {

bool isLineBreak(char32_t c);
bool isSeparator(char32_t c);

// UTF-8 in, UTF-8 out; an empty text stays empty and one of separators only becomes " ".
std::string foldToOneLine(std::string_view text);

}  // namespace uikit::paste
