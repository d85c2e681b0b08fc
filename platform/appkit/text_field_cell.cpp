#include "platform/appkit/text_field_cell.h"

#include "platform/runtime/class.h"

namespace appkit {

runtime::Class& NSTextFieldCell::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("NSTextFieldCell", &runtime::Object::rootClass());
    if (c.ownMethod(sel::fieldEditorForView.name)) return c;
    c.method(sel::fieldEditorForView, [](runtime::Object&, const runtime::Id&) { return runtime::Id(); });
    c.method(sel::setUpFieldEditorAttributes, [](runtime::Object&, const runtime::Id& editor) { return editor; });
    return c;
  }();
  return cls;
}

NSTextFieldCell::NSTextFieldCell(runtime::Class& cls) : runtime::Object(cls) {}

}  // namespace appkit
