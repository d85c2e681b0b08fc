/*
 * Makes image views that register for PNG, TIFF and file-URL drags; only make registers them,
 * while the constructor alone registers nothing.
 */
#include "platform/modules/image_view.h"

#include "platform/appkit/pasteboard.h"

namespace modules {

runtime::Class& UIImageView::runtimeClass() {
  static runtime::Class& cls = runtime::Class::named("RCTUIImageView", &ReactView::runtimeClass());
  return cls;
}

std::shared_ptr<UIImageView> UIImageView::make() {
  auto view = std::make_shared<UIImageView>();
  view->registerForDraggedTypes({appkit::NSPasteboardTypePNG, "public.tiff", appkit::NSPasteboardTypeFileURL});
  return view;
}

UIImageView::UIImageView() : ReactView(runtimeClass()) {}

}  // namespace modules
