/*
 * Registers the image view's runtime class below NSView's and makes views with a given frame; its
 * state is the header's plain fields.
 */
#include "platform/appkit/image_view.h"

namespace appkit {

runtime::Class& NSImageView::runtimeClass() {
  static runtime::Class& cls = runtime::Class::named("NSImageView", &NSView::runtimeClass());
  return cls;
}

std::shared_ptr<NSImageView> NSImageView::make(NSRect frame) {
  auto view = std::make_shared<NSImageView>();
  view->setFrame(frame);
  return view;
}

NSImageView::NSImageView() : NSView(runtimeClass()) {}

}  // namespace appkit
