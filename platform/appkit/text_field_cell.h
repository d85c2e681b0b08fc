// The cell of a text field: asked for the field editor when editing begins (none: the window's
// shared one) and given that editor to set up before it edits. Subclasses change both.
#pragma once

#include <memory>

#include "platform/runtime/object.h"

namespace appkit {

namespace sel {
// The editor for editing the view, or null for the window's shared field editor.
inline constexpr runtime::Selector<runtime::Id(const runtime::Id&)> fieldEditorForView{"fieldEditorForView:"};
// Prepares the editor for this cell's field and answers the editor to use.
inline constexpr runtime::Selector<runtime::Id(const runtime::Id&)> setUpFieldEditorAttributes{
    "setUpFieldEditorAttributes:"};
}  // namespace sel

class NSTextFieldCell : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  explicit NSTextFieldCell(runtime::Class& cls = runtimeClass());

  // The field this cell belongs to.
  runtime::Id controlView() const { return controlView_.lock(); }
  void setControlView(const runtime::Id& view) { controlView_ = view; }

 private:
  runtime::WeakId controlView_;
};
using TextFieldCellRef = std::shared_ptr<NSTextFieldCell>;

}  // namespace appkit
