/*
 * Defines the base cell's runtime methods. It lends no field editor of its own and hands back the
 * editor it is asked to set up unchanged. Its title rect is one font line high, and it only
 * records the focus ring mask frame.
 */
#include "platform/appkit/text_field_cell.h"

#include <algorithm>

#include "platform/appkit/view.h"
#include "platform/runtime/class.h"

namespace appkit {

runtime::Class& NSTextFieldCell::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("NSTextFieldCell", &runtime::Object::rootClass());
    // When the named class already holds these methods, they are not defined again.
    if (c.ownMethod(sel::fieldEditorForView.name)) return c;
    c.method(sel::fieldEditorForView, [](runtime::Object&, const runtime::Id&) { return runtime::Id(); });
    c.method(sel::setUpFieldEditorAttributes, [](runtime::Object&, const runtime::Id& editor) { return editor; });
    c.method(sel::titleRectForBounds, [](runtime::Object& o, NSRect bounds) {
      auto& cell = static_cast<NSTextFieldCell&>(o);
      if (!cell.font) return bounds;
      double line = cell.font->ascender() - cell.font->descender();
      // With ascender 12 and descender -3 the line is 15; unflipped 30-high bounds give y = 30 -
      // 15 = 15, so {0, 15, 200, 15}. A line that is not positive or not lower than the bounds
      // keeps the whole bounds.
      if (!(line > 0) || line >= bounds.height()) return bounds;
      auto view = std::dynamic_pointer_cast<NSView>(cell.controlView());
      bool flipped = view && view->isFlipped();
      double y = flipped ? bounds.minY() : bounds.maxY() - line;
      return NSRect::make(bounds.minX(), y, bounds.width(), line);
    });
    c.method(sel::drawFocusRingMaskWithFrame, [](runtime::Object& o, NSRect frame, const runtime::Id&) {
      static_cast<NSTextFieldCell&>(o).focusRingMaskFrame = frame;
    });
    return c;
  }();
  return cls;
}

NSTextFieldCell::NSTextFieldCell(runtime::Class& cls) : runtime::Object(cls) {}

}  // namespace appkit
