/*
 * Registers "RCTTextContentView" as a flipped text view that takes no hits. make builds each one
 * with its own layout manager and text container and wires them to the text view's storage; the
 * bare constructor leaves them unconnected.
 */
#include "platform/modules/text_content_view.h"

namespace modules {

runtime::Class& TextContentView::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("RCTTextContentView", &appkit::NSTextView::runtimeClass());
    // An own isFlipped means the methods were already added, so they are not added again.
    if (c.ownMethod(appkit::sel::isFlipped.name)) return c;
    c.method(appkit::sel::isFlipped, [](runtime::Object&) { return true; });
    // Presses go to the Text around it, which finds the nested Text under them.
    c.method(appkit::sel::hitTest, [](runtime::Object&, appkit::NSPoint) { return appkit::ViewRef(); });
    return c;
  }();
  return cls;
}

std::shared_ptr<TextContentView> TextContentView::make() {
  auto view = std::make_shared<TextContentView>();
  // Chain: the container joins the manager, then the manager joins the storage.
  view->layoutManager_->addTextContainer(view->textContainer_);
  appkit::NSLayoutManager::addLayoutManager(*view->textStorage(), view->layoutManager_);
  return view;
}

TextContentView::TextContentView()
    : appkit::NSTextView(runtimeClass()),
      layoutManager_(appkit::NSLayoutManager::make()),
      textContainer_(appkit::NSTextContainer::make()) {
  // The text is read-only to the user.
  isEditable = false;
}

void TextContentView::replaceTextContainer(const appkit::NSTextContainer& container) {
  // Only these three settings are copied; the container object stays this view's own.
  textContainer_->setSize(container.size());
  textContainer_->setMaximumNumberOfLines(container.maximumNumberOfLines());
  textContainer_->setLineBreakMode(container.lineBreakMode());
}

}  // namespace modules
