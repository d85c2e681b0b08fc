// Which font decides the optical lift of a Text, from the part of its text the reader sees: the
// characters of at most 512 shown glyphs (and 2048 glyph steps) of the laid-out text, or of its
// first 512 characters without a layout. A Text with inline views or attachments, or whose seen
// part has no lowercase letter, has none (capitals stay centred as laid out); otherwise the font
// that sets the most non-space characters of the seen part, the first to reach a total keeping
// it on a tie.
#pragma once

#include <vector>

#include "platform/appkit/attributed_string.h"
#include "platform/appkit/font.h"
#include "platform/appkit/layout_manager.h"

namespace uikit {

// How much of a text the analysis looks at.
inline constexpr unsigned long kOpticalShownGlyphLimit = 511;  // stop once more than this are shown
inline constexpr unsigned long kOpticalStepLimit = 2048;
inline constexpr unsigned long kOpticalUnlaidCharacters = 512;

// The optical font, or none (no lift).
appkit::FontRef RCTTextOpticalFont(const appkit::NSAttributedString& text, appkit::NSLayoutManager* layoutManager,
                                   appkit::NSTextContainer* textContainer, unsigned long inlineViewCount);

// The characters of the container's shown glyphs, as ascending ranges: truncated glyphs, glyphs
// marked not shown and characters drawn partly by not-shown glyphs are left out.
std::vector<appkit::NSRange> RCTTextShownCharacters(appkit::NSLayoutManager& layoutManager,
                                                    appkit::NSTextContainer& textContainer);

// The font that sets the most composed character sequences (not beginning with white space or a
// control character) of the ranges; the first to reach a total keeps it against later equals.
appkit::FontRef RCTTextDominantFont(const appkit::NSAttributedString& text, const std::vector<appkit::NSRange>& ranges);

// Whether any character carries an attachment.
bool RCTTextHasAttachments(const appkit::NSAttributedString& text);

}  // namespace uikit
