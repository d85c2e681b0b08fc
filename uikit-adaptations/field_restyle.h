// Restyling the UI's single-line fields without losing undo, and their placeholder's look. After
// each change of its text a field being edited re-applies its default text attributes over its
// editor's text storage, replacing no character, so the editor keeps its text and its undo
// history ("velto_restyleEditorKeepingUndo:"); while an input method composes, or when the
// texts differ, the field sets its text the framework's way. An emptied field takes back its
// default attributes' font. The placeholder is drawn in the default text attributes with the
// placeholder colour (the system's placeholder colour when none).
#pragma once

#include "platform/appkit/attributed_string.h"
#include "platform/runtime/selector.h"

namespace uikit::field_restyle {

namespace sel {
inline constexpr runtime::Selector<bool(const appkit::NSAttributedString&)> restyleEditorKeepingUndo{
    "velto_restyleEditorKeepingUndo:"};
inline constexpr runtime::Selector<void()> updatePlaceholder{"velto_updatePlaceholder"};
}  // namespace sel

void install();

}  // namespace uikit::field_restyle
