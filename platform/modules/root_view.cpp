#include "platform/modules/root_view.h"

namespace modules {

runtime::Class& RootContentView::runtimeClass() {
  static runtime::Class& cls = runtime::Class::named("RCTRootContentView", &ReactView::runtimeClass());
  return cls;
}

RootContentView::RootContentView() : ReactView(runtimeClass()) {}

runtime::Class& RootView::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("RCTRootView", &appkit::NSView::runtimeClass());
    auto self = [](const runtime::Object& o) -> const RootView& { return static_cast<const RootView&>(o); };
    c.property("moduleName", [self](const runtime::Object& o) { return velto::Value(self(o).moduleName()); });
    c.property("appProperties", [self](const runtime::Object& o) { return velto::Value(self(o).appProperties()); });
    c.property("reactTag", [self](const runtime::Object& o) { return velto::Value(self(o).reactTag()); });
    return c;
  }();
  return cls;
}

std::shared_ptr<RootView> RootView::make(std::string moduleName, velto::Value::Object appProperties,
                                         appkit::NSRect frame) {
  auto view = std::make_shared<RootView>(std::move(moduleName), std::move(appProperties));
  view->setFrame(frame);
  view->addSubview(view->contentView_);
  view->touchHandler_ = TouchHandler::make();
  view->touchHandler_->attachToView(view->contentView_);
  view->layoutContent();
  return view;
}

RootView::RootView(std::string moduleName, velto::Value::Object appProperties)
    : appkit::NSView(runtimeClass()),
      moduleName_(std::move(moduleName)),
      appProperties_(std::move(appProperties)),
      contentView_(std::make_shared<RootContentView>()) {}

void RootView::layoutContent() { contentView_->setFrame(appkit::NSRect{{0, 0}, bounds().size}); }

}  // namespace modules
