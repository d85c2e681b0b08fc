// The framework's single-line text input: the view the UI mounts ("RCTSinglelineTextInputView",
// view manager "SinglelineTextInputViewManager", which every UI runtime brings) and the field
// it is backed by, "RCTUITextField" with its cell "RCTUITextFieldCell" (or "RCTUISecureTextField"
// with "RCTUISecureTextFieldCell"), filling the view (it follows the view's size by autoresizing).
// The UI's "pastedTypes" ("fileUrl", "image", "string") become the field's readable pasteboard
// types, which the field only keeps; "text" sets its text; "selectionColor" and "cursorColor" go
// to the field's cell, "color" and the font props (text_style.h) into its default text
// attributes; "placeholder" and "placeholderTextColor" to the field; border widths become the
// view's border insets; "enableFocusRing" goes to the view. After each change of its text the
// field runs `_textDidChange`, which sets its text again in its default text attributes. Nothing
// is drawn.
// Enter, Escape, Tab and Backspace while the field edits are offered to the field's delegate
// adapter; "validKeysDown" lists the keys the UI takes as "onKeyDown" events. The view manager
// also takes the props its class ("RCTSinglelineTextInputViewManager") declares by class methods
// "propConfig_<prop>" (view_manager_props.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/attributed_string.h"
#include "platform/appkit/color.h"
#include "platform/appkit/event.h"
#include "platform/appkit/font.h"
#include "platform/appkit/image.h"
#include "platform/appkit/text_field.h"
#include "platform/modules/module.h"
#include "platform/modules/react_view.h"
#include "platform/modules/text_style.h"
#include "platform/modules/view.h"

namespace modules {

struct Color;
// A colour of the UI's props as AppKit's; none stays none.
std::optional<appkit::NSColor> nsColorOf(const std::optional<Color>& color);

// The attributes typed text gets: its font and colour. A field always has them (empty at first).
struct TextAttributes {
  std::optional<appkit::NSColor> foregroundColor;
  appkit::FontRef font;
  bool operator==(const TextAttributes& other) const {
    return foregroundColor == other.foregroundColor && appkit::sameFont(font, other.font);
  }
  appkit::NSTextAttributes textAttributes() const { return appkit::NSTextAttributes{font, foregroundColor, {}, {}}; }
};

// Insets from each edge (UIEdgeInsets): the same distances as AppKit's.
using EdgeInsets = appkit::NSEdgeInsets;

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
// The field's placeholder and its colour (none: the system's placeholder colour).
inline constexpr runtime::Selector<void(const std::string&)> setPlaceholder{"setPlaceholder:"};
inline constexpr runtime::Selector<std::string()> placeholder{"placeholder"};
inline constexpr runtime::Selector<void(const std::optional<appkit::NSColor>&)> setPlaceholderColor{
    "setPlaceholderColor:"};
// Run by the field after each change of its text.
inline constexpr runtime::Selector<void()> textDidChangeInternal{"_textDidChange"};
inline constexpr runtime::Selector<void(bool)> setEnableFocusRing{"setEnableFocusRing:"};
// The input view's border insets; the field lies inside them.
inline constexpr runtime::Selector<void(const EdgeInsets&)> setReactBorderInsets{"setReactBorderInsets:"};
// Swaps the input view's field for a secure (or plain) one.
inline constexpr runtime::Selector<void(bool)> setUseSecureTextField{"setUseSecureTextField:"};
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
  // The title rect lies this far inside the bounds.
  EdgeInsets textContainerInset;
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
  // The input view the field's delegate adapter reports to (makes the adapter when needed).
  void setTextInputDelegate(const runtime::Id& input);

  std::optional<appkit::NSColor> selectionColor() const;
  std::optional<appkit::NSColor> cursorColor() const;
  std::optional<appkit::NSColor> placeholderColor;
  // The framework's mark of a pasted change (nothing here sets it); a text change clears it.
  bool textWasPasted = false;
  // While set, text changes are the placeholder's doing, not the user's.
  bool isUpdatingPlaceholderText = false;
  bool enableFocusRing = true;
  EdgeInsets textContainerInset() const;
  void setTextContainerInset(const EdgeInsets& inset);
  // Kept only.
  bool accessibilityElement = true;
  std::string accessibilityHelp;
  std::string accessibilityIdentifier;
  std::string accessibilityLabel;
  std::string accessibilityRole = "AXTextField";
  bool caretHidden = false;
  bool contextMenuHidden = false;
  long textAlignment = 4;  // NSTextAlignmentNatural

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
  // Takes another field as the backed one (the caller places it among the subviews).
  void setBackedTextInputView(std::shared_ptr<UITextField> field) { field_ = std::move(field); }
  // A new field for this view: its bounds, following the view's size, reporting to it.
  std::shared_ptr<UITextField> makeBackedField(bool secure);
  bool useSecureTextField = false;
  EdgeInsets reactBorderInsets;
  bool enableFocusRing = true;
  // What the UI gave for the text attributes and the border widths; applied after each props
  // update.
  struct TextStyle : modules::TextStyle {
    std::optional<appkit::NSColor> color;
    std::optional<double> borderWidth, borderTopWidth, borderLeftWidth, borderBottomWidth, borderRightWidth;
  } style;
  // The text attributes and border insets the style gives.
  TextAttributes styledTextAttributes() const;
  EdgeInsets styledBorderInsets() const;
  // The UI's list as pasteboard types: "fileUrl" the file-names type, "image" PNG and TIFF,
  // "string" the plain string type; other values give none.
  static std::vector<std::string> pasteboardTypes(const std::vector<std::string>& pastedTypes);
  // The UI's "validKeysDown": the keys it takes itself, sent to it as "onKeyDown".
  std::vector<std::string> keysDown;
  EventDispatcher onKeyDown{this, "onKeyDown"};

 private:
  std::shared_ptr<UITextField> field_;
};

class SinglelineTextInputViewManager : public Module {
 public:
  // "RCTSinglelineTextInputViewManager": its class methods name the props added to the manager.
  static runtime::Class& runtimeClass();
  ModuleDefinition definition() override;
};

}  // namespace modules
