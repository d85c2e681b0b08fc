// The framework's Text: the view the UI mounts for a Text ("RCTTextView", view manager
// "RCTTextViewManager", the UI's name "RCTText", which every UI runtime brings) and for a Text
// nested in it ("RCTVirtualText"). The UI gives each its string ("text") and font (text_style.h),
// and the Text its line limit ("numberOfLines", truncating the last line's tail). Other views inside a Text are its inline views, each standing in the text as an
// attachment. After every mounting pass, a Text whose text, fonts, size or inline views changed
// lays its text out (a text storage with a layout manager and a container of its size) and hands
// it over through setTextStorage:contentFrame:descendantViews:, which gives it to the inner text
// view. Nothing is drawn; a redisplay is counted.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/appkit/attributed_string.h"
#include "platform/appkit/layout_manager.h"
#include "platform/modules/module.h"
#include "platform/modules/react_view.h"
#include "platform/modules/text_content_view.h"
#include "platform/modules/text_style.h"
#include "platform/modules/view.h"

namespace modules {

class UIManagerObserver;

namespace sel {
// The framework's entry from its text layout: the laid-out text, the frame of the text inside the
// view, and the inline views.
inline constexpr runtime::Selector<void(const appkit::TextStorageRef&, appkit::NSRect,
                                        const std::vector<appkit::ViewRef>&)>
    setTextStorageContentFrameDescendantViews{"setTextStorage:contentFrame:descendantViews:"};
// The tag of the (nested) Text under a point of the view; the view's own when none.
inline constexpr runtime::Selector<int64_t(appkit::NSPoint)> reactTagAtPoint{"reactTagAtPoint:"};
// The framework's view-did-move-to-window step of its views.
inline constexpr runtime::Selector<void()> didMoveToWindow{"didMoveToWindow"};
}  // namespace sel

// A Text inside a Text: a string with its style, and its own nested Texts; never shown itself.
class RCTVirtualText : public ReactView, public View {
 public:
  static runtime::Class& runtimeClass();  // "RCTVirtualText"
  explicit RCTVirtualText(std::shared_ptr<AppContext> context);
  void didMake() override;
  std::string text;
  TextStyle style;
};

class RCTTextView : public ReactView, public View {
 public:
  static runtime::Class& runtimeClass();  // "RCTTextView", a kind of "RCTView"
  explicit RCTTextView(std::shared_ptr<AppContext> context);
  ~RCTTextView() override;
  void didMake() override;

  // The inner text view the text is shown in.
  const std::shared_ptr<TextContentView>& textView() const { return textView_; }
  // The frame layout gives the inner text view, in this view.
  appkit::NSRect contentFrame() const { return contentFrame_; }
  void setContentFrame(appkit::NSRect frame) { contentFrame_ = frame; }
  // The text last handed over, and the inline views shown with it.
  const appkit::TextStorageRef& textStorage() const { return textStorage_; }
  const std::vector<appkit::ViewRef>& descendantViews() const { return descendantViews_; }
  // The framework's steps of a text handed over once the content frame is stored: the inner text
  // view takes the container, the content size as its minimum and maximum size, the frame given,
  // a copy of the text; the inline views are replaced and the view is redisplayed.
  void takeTextStorage(const appkit::TextStorageRef& storage, appkit::NSRect textViewFrame,
                       const std::vector<appkit::ViewRef>& descendantViews);

  void setNeedsDisplay() { ++displays_; }
  unsigned long displays() const { return displays_; }
  // What the view last drew, dropped when it leaves its window; the layer that marks a pressed
  // nested Text.
  std::shared_ptr<appkit::CALayer> highlightLayer;

  std::string text;
  TextStyle style;
  unsigned long numberOfLines = 0;
  // Lays the text out anew and hands it over when its text, fonts, size or inline views changed.
  void updateTextIfNeeded();
  // The tag of the Text at a character (the view's own when none).
  int64_t reactTagAtCharacter(unsigned long index) const;

 private:
  std::shared_ptr<TextContentView> textView_;
  appkit::NSRect contentFrame_;
  appkit::TextStorageRef textStorage_;
  std::vector<appkit::ViewRef> descendantViews_;
  unsigned long displays_ = 0;
  std::vector<std::pair<appkit::NSRange, int64_t>> tagRanges_;
  // What the last layout was made of.
  std::optional<appkit::NSAttributedString> laidText_;
  appkit::NSSize laidSize_;
  unsigned long laidLines_ = 0;
  std::vector<appkit::ViewRef> laidViews_;
  std::shared_ptr<UIManagerObserver> mountingObserver_;
  std::shared_ptr<runtime::Observation> frameObservation_;
};

class RCTTextViewManager : public Module {
 public:
  // "RCTTextViewManager": its class methods "propConfig_<prop>" add props (view_manager_props.h).
  static runtime::Class& runtimeClass();
  ModuleDefinition definition() override;
};

class RCTVirtualTextViewManager : public Module {
 public:
  ModuleDefinition definition() override;
};

}  // namespace modules
