/*
 * Registers the scroller class once and gives it a preferredScrollerStyle class method answering
 * legacy, unless the class already has one. The style is read back through that selector, so a
 * replacement method decides every later answer.
 */
#include "platform/appkit/scroller.h"

#include "platform/runtime/object.h"

namespace appkit {

runtime::Class& NSScroller::runtimeClass() {
  static runtime::Class& cls = [] () -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("NSScroller", &runtime::Object::rootClass());
    if (!c.classMethod(sel::preferredScrollerStyle.name))
      c.classMethod(sel::preferredScrollerStyle, [](runtime::Object&) { return static_cast<long>(NSScrollerStyleLegacy); });
    return c;
  }();
  return cls;
}

NSScrollerStyle NSScroller::preferredScrollerStyle() {
  return static_cast<NSScrollerStyle>(runtimeClass().sendClass(sel::preferredScrollerStyle));
}

}  // namespace appkit
