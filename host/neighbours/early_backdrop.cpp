/*
 * Registers the class that the early window finds by name, with a "make:" class method that turns
 * the saved backdrop into a plain layer-backed view.
 */
#include "host/neighbours/early_backdrop.h"

#include "platform/appkit/layer.h"
#include "platform/appkit/view.h"

namespace velto_early_backdrop {

void Register() {
  // An existing class returns at once, so repeated calls register it only once.
  if (runtime::Class::named("VeltoEarlyBackdrop")) return;
  auto& cls = runtime::Class::named("VeltoEarlyBackdrop", &runtime::Object::rootClass());
  cls.classMethod(kMake, [](runtime::Object&, const velto::Value& backdrop) -> runtime::Id {
    auto view = appkit::NSView::make();
    view->setWantsLayer(true);
    // Dark only when the backdrop is an object whose "dark" equals true. The view gets an opaque
    // grey of 0.12, or 0.96 otherwise.
    bool dark = backdrop.isObject() && backdrop["dark"] == velto::Value(true);
    double level = dark ? 0.12 : 0.96;
    view->layer()->backgroundColor = {level, level, level, 1};
    return view;
  });
}

}  // namespace velto_early_backdrop
