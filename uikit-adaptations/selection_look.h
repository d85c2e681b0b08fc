// The selection and cursor look of the UI's single-line fields: a new selection or cursor colour
// reaches the editor at once, also in the middle of editing ("velto_refreshSelectionLook"), and
// selected text keeps the field's own text colour on the selection colour
// ("velto_applySelectionLookToEditor:"); both cells set the editor up the same way when editing
// begins, also giving the editor the cell's spelling and grammar settings. New default text
// attributes also restyle the field's text and placeholder and give it their font. Colours not
// given fall back to the system's.
#pragma once

#include <optional>

#include "platform/appkit/color.h"
#include "platform/appkit/text_view.h"
#include "platform/runtime/object.h"
#include "platform/runtime/selector.h"

namespace uikit::selection_look {

namespace sel {
inline constexpr runtime::Selector<void()> refreshSelectionLook{"velto_refreshSelectionLook"};
inline constexpr runtime::Selector<void(const runtime::Id&)> applySelectionLookToEditor{
    "velto_applySelectionLookToEditor:"};
}  // namespace sel

// Selected text on the selection colour in the text's own colour (the system's colours for those
// not given), the other selected-text attributes kept; both kinds of input select this way.
appkit::SelectedTextAttributes selectedLook(appkit::SelectedTextAttributes attributes,
                                            const std::optional<appkit::NSColor>& selection,
                                            const std::optional<appkit::NSColor>& text);

void install();

}  // namespace uikit::selection_look
