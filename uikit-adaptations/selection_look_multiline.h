// The selection look of the UI's multi-line text views ("RCTUITextView"): the colour given to
// `setSelectionColor:` is kept as `veltoSelectionColor` and, like a new text colour, reaches the
// view's selected-text attributes at once (`velto_refreshSelectionLook`), selected text keeping
// the view's own text colour on the selection colour; new default text attributes also become the
// typing attributes. Colours not given fall back to the system's.
#pragma once

#include <optional>

#include "platform/appkit/color.h"
#include "platform/runtime/selector.h"

namespace uikit::selection_look {

namespace sel {
inline constexpr runtime::Selector<std::optional<appkit::NSColor>()> veltoSelectionColor{"veltoSelectionColor"};
}  // namespace sel

void installMultiline();

}  // namespace uikit::selection_look
