/*
 * Builds the UI's single-line text input: an RCTView subclass holding one backed AppKit text field
 * (RCTUITextField or its secure kind, with an RCTUITextFieldCell) that fills its bounds. The
 * field's run-time methods store colours, pasteboard types, default text attributes and
 * placeholder state, and hand editor commands to a delegate adapter. The adapter ends editing on
 * Return, and on Escape unless the input lists "Escape" among its keys down. The view manager's
 * definition maps the UI's props onto the field and the view's style; after each props pass it
 * pushes the styled attributes to the field and updates the border insets when they differ.
 * Switching to the secure kind swaps in a new field and carries the text over.
 */
#include "platform/modules/text_input.h"

#include <algorithm>

#include "platform/appkit/pasteboard.h"
#include "platform/appkit/window.h"
#include "platform/modules/color.h"
#include "platform/modules/module_definition.h"
#include "platform/modules/text_input_keys.h"
#include "platform/modules/view_manager_props.h"
#include "platform/runtime/replace_method.h"

namespace modules {

// Each component is copied as it stands; an unset colour stays unset.
std::optional<appkit::NSColor> nsColorOf(const std::optional<Color>& c) {
  if (!c) return std::nullopt;
  return appkit::NSColor{c->red, c->green, c->blue, c->alpha};
}

runtime::Class& BackedTextFieldDelegateAdapter::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("RCTBackedTextFieldDelegateAdapter", &runtime::Object::rootClass());
    // An own command method means the class is already set up.
    if (c.ownMethod(sel::controlTextViewDoCommandBySelector.name)) return c;
    c.method(sel::controlTextViewDoCommandBySelector,
             [](runtime::Object& o, const runtime::Id& control, const runtime::Id&, const std::string& command) {
               // The cast gives null when the delegate is not a single-line input; Escape then
               // always ends editing.
               auto input = std::dynamic_pointer_cast<SinglelineTextInputView>(
                   static_cast<BackedTextFieldDelegateAdapter&>(o).textInputDelegate());
               auto field = std::dynamic_pointer_cast<appkit::NSView>(control);
               auto window = field ? field->window() : nullptr;
               // Both Return commands end editing by clearing the window's first responder.
               // Answering true keeps the editor from inserting a newline.
               if (command == "insertNewline:" || command == "insertNewlineIgnoringFieldEditor:") {
                 if (window) window->makeFirstResponder(nullptr);
                 return true;
               }
               if (command == "cancelOperation:") {
                 // Escape ends editing unless listsKey finds "Escape" in the input's keysDown.
                 // Either way it counts as handled.
                 if (window && !(input && listsKey(input->keysDown, "Escape"))) window->makeFirstResponder(nullptr);
                 return true;
               }
               // Any other command is left to the editor.
               return false;
             });
    return c;
  }();
  return cls;
}

BackedTextFieldDelegateAdapter::BackedTextFieldDelegateAdapter() : runtime::Object(runtimeClass()) {}

// Both cells: the title rect lies inside the text container inset.
void defineCellMethods(runtime::Class& c) {
  // Both cell classes call this, and the guard keeps it to once per class.
  if (c.ownMethod(appkit::sel::titleRectForBounds.name)) return;
  c.method(appkit::sel::titleRectForBounds, [](runtime::Object& o, appkit::NSRect bounds) {
    const EdgeInsets inset = static_cast<UITextFieldCell&>(o).textContainerInset;
    auto view = std::dynamic_pointer_cast<appkit::NSView>(static_cast<UITextFieldCell&>(o).controlView());
    bool flipped = view && view->isFlipped();
    // Example: bounds (0, 0, 100, 30) with insets left 4, right 4, top 2, bottom 6 give (4, 2, 92,
    // 22) when flipped and y = 6 when not. Width and height stop at 0 instead of going negative.
    appkit::NSRect inner = appkit::NSRect::make(bounds.minX() + inset.left, bounds.minY() + (flipped ? inset.top : inset.bottom),
                                                std::max(0.0, bounds.width() - inset.left - inset.right),
                                                std::max(0.0, bounds.height() - inset.top - inset.bottom));
    // The NSTextFieldCell implementation, if there is one, refines the inset rect; otherwise the
    // inset rect is the answer.
    auto base = velto_runtime::CurrentImplementation(appkit::NSTextFieldCell::runtimeClass(), appkit::sel::titleRectForBounds);
    return base ? base(o, inner) : inner;
  });
}

runtime::Class& UITextFieldCell::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("RCTUITextFieldCell", &appkit::NSTextFieldCell::runtimeClass());
    defineCellMethods(c);
    return c;
  }();
  return cls;
}

runtime::Class& UITextFieldCell::secureClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    // This class derives from NSTextFieldCell, not from RCTUITextFieldCell, so it gets the title
    // rect from defineCellMethods.
    runtime::Class& c = runtime::Class::named("RCTUISecureTextFieldCell", &appkit::NSTextFieldCell::runtimeClass());
    defineCellMethods(c);
    return c;
  }();
  return cls;
}

runtime::Class& UITextField::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("RCTUITextField", &appkit::NSTextField::runtimeClass());
    // Same set-up guard as the other classes.
    if (c.ownMethod(sel::setReadablePasteBoardTypes.name)) return c;
    c.method(sel::setReadablePasteBoardTypes, [](runtime::Object& o, const std::vector<std::string>& types) {
      static_cast<UITextField&>(o).readable_ = types;
    });
    // The cell may not be an RCTUITextFieldCell; then the colour setters below do nothing.
    auto cell = [](runtime::Object& o) { return dynamic_cast<UITextFieldCell*>(static_cast<UITextField&>(o).cell().get()); };
    c.method(sel::setSelectionColor, [cell](runtime::Object& o, const std::optional<appkit::NSColor>& color) {
      if (auto* k = cell(o)) k->selectionColor = color;
    });
    c.method(sel::setCursorColor, [cell](runtime::Object& o, const std::optional<appkit::NSColor>& color) {
      if (auto* k = cell(o)) k->insertionPointColor = color;
    });
    c.method(sel::textViewDoCommandBySelector, [](runtime::Object& o, const runtime::Id& textView, const std::string& command) {
      auto& field = static_cast<UITextField&>(o);
      // Without an adapter, which setTextInputDelegate creates, the editor keeps the command.
      if (!field.delegateAdapter) return false;
      return field.delegateAdapter->send(sel::controlTextViewDoCommandBySelector, field.shared_from_this(), textView,
                                         command);
    });
    c.method(sel::setDefaultTextAttributes, [](runtime::Object& o, const TextAttributes& attributes) {
      // The attributes are stored only; they are applied at the next textDidChangeInternal.
      static_cast<UITextField&>(o).defaultTextAttributes_ = attributes;
    });
    c.method(sel::setPlaceholder, [](runtime::Object& o, const std::string& placeholder) {
      static_cast<UITextField&>(o).setPlaceholderString(placeholder);
    });
    c.method(sel::placeholder, [](runtime::Object& o) { return static_cast<UITextField&>(o).placeholderString(); });
    c.method(sel::setPlaceholderColor, [](runtime::Object& o, const std::optional<appkit::NSColor>& color) {
      static_cast<UITextField&>(o).placeholderColor = color;
    });
    // The editor's edits: the field's text changed.
    c.method(appkit::sel::textDidChange, [](runtime::Object& o, const runtime::Id&) {
      auto& field = static_cast<UITextField&>(o);
      // Edits made while isUpdatingPlaceholderText is set do not restyle the text.
      if (!field.isUpdatingPlaceholderText) field.send(sel::textDidChangeInternal);
    });
    // The text again in the default text attributes.
    c.method(sel::textDidChangeInternal, [](runtime::Object& o) {
      auto& field = static_cast<UITextField&>(o);
      // The attributed value is rebuilt from the plain string, so any styling other than the
      // default attributes is dropped.
      field.textWasPasted = false;
      field.setAttributedStringValue(
          appkit::NSAttributedString::fromUTF8(field.stringValue(), field.defaultTextAttributes_.textAttributes()));
    });
    c.method(sel::setEnableFocusRing, [](runtime::Object& o, bool on) { static_cast<UITextField&>(o).enableFocusRing = on; });
    c.method(appkit::sel::isAccessibilityElement, [](runtime::Object& o) {
      return static_cast<UITextField&>(o).accessibilityElement;
    });
    c.method(appkit::sel::accessibilityRole, [](runtime::Object& o) { return static_cast<UITextField&>(o).accessibilityRole; });
    return c;
  }();
  return cls;
}

// The secure field is a kind of the plain one, as the framework's is.
runtime::Class& UITextField::secureClass() {
  // Calling runtimeClass() first makes the plain field's methods exist, and the secure class
  // inherits all of them.
  static runtime::Class& cls = runtime::Class::named("RCTUISecureTextField", &runtimeClass());
  return cls;
}

void UITextField::setTextInputDelegate(const runtime::Id& input) {
  // The adapter is made on the first call and reused; later calls only change its delegate.
  if (!delegateAdapter) delegateAdapter = std::make_shared<BackedTextFieldDelegateAdapter>();
  delegateAdapter->setTextInputDelegate(input);
}

std::optional<appkit::NSColor> UITextField::selectionColor() const {
  // A cell of another class gives unset colours here, zero insets below, and makes the inset
  // setter a no-op.
  auto* cell = dynamic_cast<UITextFieldCell*>(this->cell().get());
  return cell ? cell->selectionColor : std::nullopt;
}

std::optional<appkit::NSColor> UITextField::cursorColor() const {
  auto* cell = dynamic_cast<UITextFieldCell*>(this->cell().get());
  return cell ? cell->insertionPointColor : std::nullopt;
}

EdgeInsets UITextField::textContainerInset() const {
  auto* cell = dynamic_cast<UITextFieldCell*>(this->cell().get());
  return cell ? cell->textContainerInset : EdgeInsets{};
}

void UITextField::setTextContainerInset(const EdgeInsets& inset) {
  if (auto* cell = dynamic_cast<UITextFieldCell*>(this->cell().get())) cell->textContainerInset = inset;
}

std::shared_ptr<UITextField> UITextField::make(bool secure) {
  // The field's class and its cell's class are both chosen by secure.
  auto field = std::make_shared<UITextField>(secure ? secureClass() : runtimeClass());
  field->setCell(std::make_shared<UITextFieldCell>(secure ? UITextFieldCell::secureClass()
                                                          : UITextFieldCell::runtimeClass()));
  return field;
}

runtime::Class& SinglelineTextInputView::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("RCTSinglelineTextInputView", &ReactView::runtimeClass());
    // Same set-up guard as the other classes.
    if (c.ownMethod(sel::hasKeyDownEventOrKeyUpEvent.name)) return c;
    c.method(sel::hasKeyDownEventOrKeyUpEvent, [](runtime::Object& o, const std::string& key) {
      return listsKey(static_cast<SinglelineTextInputView&>(o).keysDown, key);
    });
    c.method(sel::textInputShouldHandleKeyEvent, [](runtime::Object& o, const appkit::EventRef& event) {
      auto& input = static_cast<SinglelineTextInputView&>(o);
      // deliverKeyEvent gets the listed keys and the onKeyDown handler, and its answer is
      // returned.
      return deliverKeyEvent(input.keysDown, input.onKeyDown, event);
    });
    auto input = [](runtime::Object& o) -> SinglelineTextInputView& { return static_cast<SinglelineTextInputView&>(o); };
    c.method(sel::setReactBorderInsets, [input](runtime::Object& o, const EdgeInsets& insets) {
      input(o).reactBorderInsets = insets;
      // This only marks the view for layout; layout happens later.
      input(o).setNeedsLayout(true);
    });
    c.method(sel::setEnableFocusRing, [input](runtime::Object& o, bool on) { input(o).enableFocusRing = on; });
    // The other kind of field takes the old one's place and text.
    c.method(sel::setUseSecureTextField, [input](runtime::Object& o, bool secure) {
      auto& view = input(o);
      // An unchanged value keeps the current field.
      if (view.useSecureTextField == secure) return;
      view.useSecureTextField = secure;
      auto old = view.field_;
      auto field = view.makeBackedField(secure);
      field->setStringValue(old->stringValue());
      // The new field goes in at the old field's place among the subviews before the old one is
      // removed.
      view.addSubview(field, true, old);
      old->removeFromSuperview();
      // field_ changes last, so backedTextInputView answers the old field until the swap is
      // complete.
      view.field_ = field;
    });
    c.objectProperty("backedTextInputView", [input](const runtime::Object& o) -> runtime::Id {
      return input(const_cast<runtime::Object&>(o)).field_;
    });
    c.property(
        "useSecureTextField", [input](const runtime::Object& o) { return velto::Value(input(const_cast<runtime::Object&>(o)).useSecureTextField); },
        [](runtime::Object& o, const velto::Value& v) { o.send(sel::setUseSecureTextField, v.isBool() && v.asBool()); });
    return c;
  }();
  return cls;
}

SinglelineTextInputView::SinglelineTextInputView(std::shared_ptr<AppContext> context)
    : ReactView(runtimeClass()), View(std::move(context)), field_(UITextField::make()) {
  field_->autoresizingMask = appkit::NSAutoresizingMaskOptions::widthSizable | appkit::NSAutoresizingMaskOptions::heightSizable;
}

void SinglelineTextInputView::didMake() {
  field_->setTextInputDelegate(ReactView::shared_from_this());
  addSubview(field_);
  field_->setFrame(bounds());
  field_->send(sel::setDefaultTextAttributes, styledTextAttributes());
}

std::shared_ptr<UITextField> SinglelineTextInputView::makeBackedField(bool secure) {
  auto field = UITextField::make(secure);
  field->setFrame(bounds());
  field->autoresizingMask = appkit::NSAutoresizingMaskOptions::widthSizable | appkit::NSAutoresizingMaskOptions::heightSizable;
  field->setTextInputDelegate(ReactView::shared_from_this());
  return field;
}

TextAttributes SinglelineTextInputView::styledTextAttributes() const {
  TextAttributes attributes;
  attributes.foregroundColor = style.color;
  attributes.font = style.font();
  return attributes;
}

EdgeInsets SinglelineTextInputView::styledBorderInsets() const {
  auto edge = [this](const std::optional<double>& own) {
    // A side's own width wins over borderWidth; unset or negative gives 0. Example: borderWidth 2
    // with borderTopWidth 5 gives top 5 and the other sides 2.
    double w = own.value_or(style.borderWidth.value_or(0));
    return w > 0 ? w : 0;
  };
  // The order of the values is top, left, bottom, right.
  return EdgeInsets{edge(style.borderTopWidth), edge(style.borderLeftWidth), edge(style.borderBottomWidth),
                    edge(style.borderRightWidth)};
}

std::vector<std::string> SinglelineTextInputView::pasteboardTypes(const std::vector<std::string>& pastedTypes) {
  std::vector<std::string> types;
  for (const auto& kind : pastedTypes) {
    // Unknown kinds add nothing; "image" adds PNG then TIFF, and an empty list gives no types.
    if (kind == "fileUrl") {
      types.push_back(appkit::NSFilenamesPboardType);
    } else if (kind == "image") {
      types.push_back(appkit::NSPasteboardTypePNG);
      types.push_back(appkit::NSPasteboardTypeTIFF);
    } else if (kind == "string") {
      types.push_back(appkit::NSPasteboardTypeString);
    }
  }
  return types;
}

runtime::Class& SinglelineTextInputViewManager::runtimeClass() {
  static runtime::Class& cls = runtime::Class::named("RCTSinglelineTextInputViewManager", &runtime::Object::rootClass());
  return cls;
}

ModuleDefinition SinglelineTextInputViewManager::definition() {
  ModuleDefinition d;
  d.name("RCTSinglelineTextInputView");
  d.view<SinglelineTextInputView>([](ViewBuilder<SinglelineTextInputView>& v) {
    v.prop("pastedTypes", [](SinglelineTextInputView& view, std::optional<std::vector<std::string>> kinds) {
      view.backedTextInputView()->send(sel::setReadablePasteBoardTypes,
                                       SinglelineTextInputView::pasteboardTypes(kinds.value_or(std::vector<std::string>{})));
    });
    auto color = nsColorOf;
    v.prop("selectionColor", [color](SinglelineTextInputView& view, std::optional<Color> c) {
      view.backedTextInputView()->send(sel::setSelectionColor, color(c));
    });
    v.prop("cursorColor", [color](SinglelineTextInputView& view, std::optional<Color> c) {
      view.backedTextInputView()->send(sel::setCursorColor, color(c));
    });
    v.prop("color", [color](SinglelineTextInputView& view, std::optional<Color> c) { view.style.color = color(c); });
    addFontProps(v);
    using Width = std::optional<double> SinglelineTextInputView::TextStyle::*;
    for (auto [name, member] : std::vector<std::pair<const char*, Width>>{
             {"borderWidth", &SinglelineTextInputView::TextStyle::borderWidth},
             {"borderTopWidth", &SinglelineTextInputView::TextStyle::borderTopWidth},
             {"borderLeftWidth", &SinglelineTextInputView::TextStyle::borderLeftWidth},
             {"borderBottomWidth", &SinglelineTextInputView::TextStyle::borderBottomWidth},
             {"borderRightWidth", &SinglelineTextInputView::TextStyle::borderRightWidth}}) {
      // The member is copied so each prop's lambda holds its own pointer.
      Width m = member;
      v.prop(name, [m](SinglelineTextInputView& view, std::optional<double> width) { view.style.*m = width; });
    }
    // Attributes are resent after every props pass, while insets are sent only when they change,
    // so layout is not flagged needlessly.
    v.onViewDidUpdateProps([](SinglelineTextInputView& view) {
      view.backedTextInputView()->send(sel::setDefaultTextAttributes, view.styledTextAttributes());
      EdgeInsets insets = view.styledBorderInsets();
      if (!(insets == view.reactBorderInsets)) view.send(sel::setReactBorderInsets, insets);
    });
    v.prop("placeholder", [](SinglelineTextInputView& view, std::optional<std::string> text) {
      // A null placeholder becomes the empty string.
      view.backedTextInputView()->send(sel::setPlaceholder, text.value_or(""));
    });
    v.prop("placeholderTextColor", [color](SinglelineTextInputView& view, std::optional<Color> c) {
      view.backedTextInputView()->send(sel::setPlaceholderColor, color(c));
    });
    v.prop("enableFocusRing", [](SinglelineTextInputView& view, std::optional<bool> on) {
      // The focus ring is on when the prop is null.
      view.send(sel::setEnableFocusRing, on.value_or(true));
    });
    v.events({"onKeyDown"});
    v.prop("validKeysDown", [](SinglelineTextInputView& view, std::optional<std::vector<std::string>> keys) {
      view.keysDown = keys.value_or(std::vector<std::string>{});
    });
    v.prop("text", [](SinglelineTextInputView& view, std::optional<std::string> text) {
      const auto& field = view.backedTextInputView();
      // Text equal to the field's own is ignored, so an echo of the user's typing does not reset
      // or restyle it.
      if (field->stringValue() == text.value_or("")) return;
      field->setStringValue(text.value_or(""));
      // setStringValue alone would leave the new text out of the default attributes.
      field->send(sel::textDidChangeInternal);
    });
    // The manager's own run-time class is given for the exported props.
    addExportedProps(v, SinglelineTextInputViewManager::runtimeClass());
  });
  return d;
}

}  // namespace modules
