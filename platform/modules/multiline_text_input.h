// The framework's multi-line text input: the view the UI mounts ("RCTMultilineTextInputView",
// view manager "MultilineTextInputViewManager", which every UI runtime brings) and the text view
// it is backed by, "RCTUITextView", edited in place (no field editor) and filling the view. Its
// delegate is the input's "RCTBackedTextViewDelegateAdapter". "text" sets its text;
// "selectionColor" and "cursorColor" go to the text view, "color" into its default text
// attributes, "placeholder" and "placeholderTextColor" into its placeholder; "validKeysDown" lists
// the keys the UI takes as "onKeyDown" events; with "blurOnSubmit", Return submits
// ("onSubmitEditing") and ends editing instead of breaking the line. Nothing is drawn.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/color.h"
#include "platform/appkit/text_view.h"
#include "platform/modules/module.h"
#include "platform/modules/react_view.h"
#include "platform/modules/text_input.h"
#include "platform/modules/view.h"

namespace modules {

namespace sel {
// What the multi-line adapter asks of the input (its text-input delegate): whether Return
// submits (the input then tells the UI), whether a deletion may happen, and that Escape cancelled.
inline constexpr runtime::Selector<bool()> textInputShouldReturn{"textInputShouldReturn"};
inline constexpr runtime::Selector<bool(const runtime::Id&)> textInputShouldHandleDeleteBackward{
    "textInputShouldHandleDeleteBackward:"};
inline constexpr runtime::Selector<bool(const runtime::Id&)> textInputShouldHandleDeleteForward{
    "textInputShouldHandleDeleteForward:"};
inline constexpr runtime::Selector<void()> textInputDidCancel{"textInputDidCancel"};
}  // namespace sel

// The text view's delegate adapter ("RCTBackedTextViewDelegateAdapter"): its
// `textView:doCommandBySelector:` performs the framework's handling of Enter (when the input
// submits on return: ends editing, consumed; otherwise the text view breaks the line), Backspace
// and forward delete (consumed when the input refuses the deletion) and Escape (the input is told;
// consumed; editing ends unless the input declared "Escape"); other commands go on to the view.
class BackedTextViewDelegateAdapter : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  BackedTextViewDelegateAdapter();
  runtime::Id textInputDelegate() const { return textInputDelegate_.lock(); }
  void setTextInputDelegate(const runtime::Id& delegate) { textInputDelegate_ = delegate; }

 private:
  runtime::WeakId textInputDelegate_;
};

// "RCTUITextView": its `setSelectionColor:` makes the colour (none: the system's) the only
// selected-text attribute, `setCursorColor:` sets the insertion point colour (none: the text
// colour), `setDefaultTextAttributes:` keeps the attributes and updates the placeholder's.
class UITextView : public appkit::NSTextView {
 public:
  static runtime::Class& runtimeClass();
  static std::shared_ptr<UITextView> make();
  UITextView();

  const TextAttributes& defaultTextAttributes() const { return defaultTextAttributes_; }
  const std::string& placeholder() const { return placeholder_; }
  // The placeholder's look: the default text attributes in the placeholder colour, else the
  // system's placeholder-text colour.
  const TextAttributes& placeholderAttributes() const { return placeholderAttributes_; }
  // The view's delegate, kept by the view (a delegate is held weakly).
  std::shared_ptr<BackedTextViewDelegateAdapter> delegateAdapter;

 private:
  void updatePlaceholder();

  TextAttributes defaultTextAttributes_;
  std::string placeholder_;
  std::optional<appkit::NSColor> placeholderColor_;
  TextAttributes placeholderAttributes_{appkit::NSColor::placeholderTextColor(), nullptr};
};

class MultilineTextInputView : public ReactView, public View {
 public:
  static runtime::Class& runtimeClass();
  explicit MultilineTextInputView(std::shared_ptr<AppContext> context);
  void didMake() override;

  const std::shared_ptr<UITextView>& backedTextInputView() const { return textView_; }
  // The UI's "validKeysDown": the keys it takes itself, sent to it as "onKeyDown".
  std::vector<std::string> keysDown;
  // The UI's "blurOnSubmit": Return sends "onSubmitEditing" and ends editing.
  bool blurOnSubmit = false;
  EventDispatcher onKeyDown{this, "onKeyDown"};
  EventDispatcher onSubmitEditing{this, "onSubmitEditing"};

 private:
  std::shared_ptr<UITextView> textView_;
  std::shared_ptr<runtime::Observation> frameObservation_;
};

class MultilineTextInputViewManager : public Module {
 public:
  ModuleDefinition definition() override;
};

}  // namespace modules
