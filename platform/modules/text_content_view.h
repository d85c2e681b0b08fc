// The text view inside the framework's Text (RCTTextView): an AppKit text view that owns the
// text system objects its text is laid out with (a text storage, its layout manager and one text
// container), flipped as text views are, with the minimum and maximum size the Text gives it.
// It takes no hits (presses go to the Text). Nothing is drawn.
#pragma once

#include <memory>

#include "platform/appkit/attributed_string.h"
#include "platform/appkit/layout_manager.h"
#include "platform/appkit/text_view.h"

namespace modules {

class TextContentView : public appkit::NSTextView {
 public:
  static runtime::Class& runtimeClass();  // "RCTTextContentView"
  static std::shared_ptr<TextContentView> make();
  TextContentView();

  // Its text storage is the text view's own (textStorage()).
  const appkit::LayoutManagerRef& layoutManager() const { return layoutManager_; }
  const appkit::TextContainerRef& textContainer() const { return textContainer_; }
  // Takes the geometry of another layout's container (its size, line limit and line breaking)
  // for its own.
  void replaceTextContainer(const appkit::NSTextContainer& container);

  appkit::NSSize minSize;
  appkit::NSSize maxSize;

 private:
  appkit::LayoutManagerRef layoutManager_;
  appkit::TextContainerRef textContainer_;
};

}  // namespace modules
