// The framework's single-line text input: the view the UI mounts ("RCTSinglelineTextInputView",
// view manager "SinglelineTextInputViewManager", which every UI runtime brings) and the field
// it is backed by, "RCTUITextField" with its cell "RCTUITextFieldCell" (or "RCTUISecureTextField"
// with "RCTUISecureTextFieldCell"), filling the view. The UI's "pastedTypes" ("fileUrl", "image", "string") become the field's
// readable pasteboard types, which the field only keeps; "text" sets its text; "selectionColor"
// and "cursorColor" go to the field's cell, "color" into its default text attributes. Nothing is
// drawn. Enter, Escape, Tab and Backspace while the field edits are offered to the field's
// delegate adapter; "validKeysDown" lists the keys the UI takes as "onKeyDown" events.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/color.h"
#include "platform/appkit/event.h"
#include "platform/appkit/text_field.h"
#include "platform/modules/module.h"
#include "platform/modules/react_view.h"
#include "platform/modules/view.h"

namespace modules {

// The attributes typed text gets (only its colour here).
struct TextAttributes {
  std::optional<appkit::NSColor> foregroundColor;
  bool operator==(const TextAttributes&) const = default;
};

namespace sel {
inline constexpr runtime::Selector<void(const std::vector<std::string>&)> setReadablePasteBoardTypes{
    "setReadablePasteBoardTypes:"};
// The field's selection and cursor colours, kept in its cell; none: the system's.
inline constexpr runtime::Selector<void(const std::optional<appkit::NSColor>&)> setSelectionColor{
    "setSelectionColor:"};
inline constexpr runtime::Selector<void(const std::optional<appkit::NSColor>&)> setCursorColor{"setCursorColor:"};
inline constexpr runtime::Selector<void(const TextAttributes&)> setDefaultTextAttributes{"setDefaultTextAttributes:"};
// An editing command of the field editor, offered to the field, which hands it to its delegate
// adapter; true: handled, not performed.
inline constexpr runtime::Selector<bool(const runtime::Id&, const std::string&)> textViewDoCommandBySelector{
    "textView:doCommandBySelector:"};
inline constexpr runtime::Selector<bool(const runtime::Id&, const runtime::Id&, const std::string&)>
    controlTextViewDoCommandBySelector{"control:textView:doCommandBySelector:"};
// The input's declared keys ("Enter", "Escape", "Tab", "Backspace", or characters).
inline constexpr runtime::Selector<bool(const std::string&)> hasKeyDownEventOrKeyUpEvent{
    "hasKeyDownEventOrKeyUpEvent:"};
// Sends the key event to the UI (once per event) and answers false when the input declared it.
inline constexpr runtime::Selector<bool(const appkit::EventRef&)> textInputShouldHandleKeyEvent{
    "textInputShouldHandleKeyEvent:"};
}  // namespace sel

// The field's delegate adapter ("RCTBackedTextFieldDelegateAdapter"): performs the framework's
// handling of Enter (ends editing, consumed) and Escape (consumed; editing ends unless the input
// declared "Escape"); other commands go on to the editor.
class BackedTextFieldDelegateAdapter : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  BackedTextFieldDelegateAdapter();
  runtime::Id textInputDelegate() const { return textInputDelegate_.lock(); }
  void setTextInputDelegate(const runtime::Id& delegate) { textInputDelegate_ = delegate; }

 private:
  runtime::WeakId textInputDelegate_;
};

class UITextFieldCell : public appkit::NSTextFieldCell {
 public:
  static runtime::Class& runtimeClass();
  static runtime::Class& secureClass();  // "RCTUISecureTextFieldCell"
  explicit UITextFieldCell(runtime::Class& cls = runtimeClass()) : appkit::NSTextFieldCell(cls) {}

  std::optional<appkit::NSColor> selectionColor;
  std::optional<appkit::NSColor> insertionPointColor;
};

class UITextField : public appkit::NSTextField {
 public:
  static runtime::Class& runtimeClass();
  static runtime::Class& secureClass();  // "RCTUISecureTextField"
  // A plain or secure field with its cell.
  static std::shared_ptr<UITextField> make(bool secure = false);
  explicit UITextField(runtime::Class& cls = runtimeClass()) : appkit::NSTextField(cls) {}

  const std::vector<std::string>& readablePasteBoardTypes() const { return readable_; }
  const TextAttributes& defaultTextAttributes() const { return defaultTextAttributes_; }
  std::shared_ptr<BackedTextFieldDelegateAdapter> delegateAdapter;

 private:
  std::vector<std::string> readable_;
  TextAttributes defaultTextAttributes_;
};

class SinglelineTextInputView : public ReactView, public View {
 public:
  static runtime::Class& runtimeClass();
  explicit SinglelineTextInputView(std::shared_ptr<AppContext> context);
  void didMake() override;

  const std::shared_ptr<UITextField>& backedTextInputView() const { return field_; }
  // The UI's list as pasteboard types: "fileUrl" the file-names type, "image" PNG and TIFF,
  // "string" the plain string type; other values give none.
  static std::vector<std::string> pasteboardTypes(const std::vector<std::string>& pastedTypes);
  // The UI's "validKeysDown": the keys it takes itself, sent to it as "onKeyDown".
  std::vector<std::string> keysDown;
  EventDispatcher onKeyDown{this, "onKeyDown"};

 private:
  std::shared_ptr<UITextField> field_;
  std::shared_ptr<runtime::Observation> frameObservation_;
};

class SinglelineTextInputViewManager : public Module {
 public:
  ModuleDefinition definition() override;
};

}  // namespace modules
