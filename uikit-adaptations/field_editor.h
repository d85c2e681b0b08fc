// The plain-text paste editor as the field editor of the UI's single-line fields: a field's
// readable pasteboard types reach its cell ("RCTUITextFieldCell" gains `setPasteTypes:`), and
// while that list is not empty the cell's `fieldEditorForView:` answers the cell's one
// PlainPasteFieldEditor (made on first need, undo allowed, the cell's types), else the window's
// shared editor. The secure field's cell is left as it is.
#pragma once

#include <string>
#include <vector>

#include "platform/runtime/selector.h"

namespace uikit::field_editor {

namespace sel {
inline constexpr runtime::Selector<void(const std::vector<std::string>&)> setPasteTypes{"setPasteTypes:"};
}  // namespace sel

void install();

}  // namespace uikit::field_editor
