/*
 * Registers the run-time classes for the UI surface's root view and its content view, and
 * assembles a root view. make sets the root's frame, mounts the content view in it, attaches a
 * touch handler to the content view and then sizes the content to the root's bounds. The root
 * class answers key-value access for its module name, app properties, root tag and background
 * colour. setBackgroundColorValue keeps the stored colour and the layer's background in step, then
 * notifies observers.
 */
#include "platform/modules/root_view.h"

namespace modules {

runtime::Class& RootContentView::runtimeClass() {
  // Deriving from RCTView's class gives the content view the run-time behaviour registered for
  // ReactView.
  static runtime::Class& cls = runtime::Class::named("RCTRootContentView", &ReactView::runtimeClass());
  return cls;
}

RootContentView::RootContentView() : ReactView(runtimeClass()) {}

runtime::Class& RootView::runtimeClass() {
  // The lambda runs once, on the first call, so the methods and properties are added to the class
  // a single time.
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("RCTRootView", &appkit::NSView::runtimeClass());
    // Answering true makes subview frames count y downward from the top edge.
    c.method(appkit::sel::isFlipped, [](runtime::Object&) { return true; });
    // The run-time object is the RootView itself, so it is cast back to reach its members.
    auto self = [](const runtime::Object& o) -> const RootView& { return static_cast<const RootView&>(o); };
    c.property("moduleName", [self](const runtime::Object& o) { return velto::Value(self(o).moduleName()); });
    c.property("appProperties", [self](const runtime::Object& o) { return velto::Value(self(o).appProperties()); });
    c.property("reactTag", [self](const runtime::Object& o) { return velto::Value(self(o).reactTag()); });
    auto mutableSelf = [](runtime::Object& o) -> RootView& { return static_cast<RootView&>(o); };
    c.property(
        "backgroundColor",
        [self](const runtime::Object& o) {
          const auto& colour = self(o).backgroundColor();
          // An unset colour answers null; a set one answers the colour converted to the UI's value
          // form.
          return colour ? Convert<Color>::to(*colour) : velto::Value();
        },
        [mutableSelf](runtime::Object& o, const velto::Value& v) { mutableSelf(o).setBackgroundColorValue(v); });
    // The selector goes to the same setter as the key, so both update the layer and notify
    // observers.
    c.method(runtime::Selector<void(const velto::Value&)>{"setBackgroundColor:"},
             [mutableSelf](runtime::Object& o, const velto::Value& v) { mutableSelf(o).setBackgroundColorValue(v); });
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
  // This comes after setFrame, so the content view takes the size just given; for the default zero
  // frame it is 0 x 0.
  view->layoutContent();
  return view;
}

RootView::RootView(std::string moduleName, velto::Value::Object appProperties)
    : appkit::NSView(runtimeClass()),
      moduleName_(std::move(moduleName)),
      appProperties_(std::move(appProperties)),
      contentView_(std::make_shared<RootContentView>()) {}

void RootView::setBackgroundColorValue(const velto::Value& value) {
  Color colour;
  std::string why;
  // A null value and a value Convert refuses both leave the colour unset.
  if (value.isNull() || !Convert<Color>::from(value, colour, why))
    backgroundColor_.reset();
  else
    backgroundColor_ = colour;
  // Without a layer, only the stored colour changes.
  if (auto l = layer()) {
    // An unset colour shows as fully transparent.
    Color c = backgroundColor_.value_or(Color{0, 0, 0, 0});
    l->backgroundColor = {c.red, c.green, c.blue, c.alpha};
  }
  didChangeValue("backgroundColor");
}

// The content frame sits at the origin with the root's bounds size, so it must be called again
// after every resize to keep filling the root.
void RootView::layoutContent() { contentView_->setFrame(appkit::NSRect{{0, 0}, bounds().size}); }

}  // namespace modules
