/*
 * Registers this view's runtime class as a subclass of NSView's and builds shared instances with a
 * given frame. The material settings are plain fields that nothing here reads.
 */
#include "platform/appkit/visual_effect_view.h"

namespace appkit {

runtime::Class& NSVisualEffectView::runtimeClass() {
  static runtime::Class& cls = runtime::Class::named("NSVisualEffectView", &NSView::runtimeClass());
  return cls;
}

std::shared_ptr<NSVisualEffectView> NSVisualEffectView::make(NSRect frame) {
  auto view = std::make_shared<NSVisualEffectView>();
  view->setFrame(frame);
  return view;
}

NSVisualEffectView::NSVisualEffectView() : NSView(runtimeClass()) {}

}  // namespace appkit
