/*
 * Builds the framework's multi-line text input from three runtime classes: the input view, the
 * text view it owns, and a delegate adapter that the text view consults for editing commands. Each
 * runtimeClass adds its methods once under its class name and returns that same class afterwards.
 * On Return, delete and Escape, the adapter asks the input view what to do. The input view is the
 * adapter's weak text-input delegate, and the adapter ends editing by clearing the window's first
 * responder. didMake must run once the input is held by a shared pointer: it links the adapter to
 * the input, adds the text view and keeps its frame equal to the input's bounds. The manager's
 * props reach the text view by message sends, or go straight into the input's fields.
 */
#include "platform/modules/multiline_text_input.h"

#include <algorithm>

#include "platform/appkit/window.h"
#include "platform/modules/color.h"
#include "platform/modules/module_definition.h"
#include "platform/modules/text_input_keys.h"

namespace modules {

namespace {

// True only when the input exists, answers hasKeyDownEventOrKeyUpEvent: and lists the key. An
// input that does not answer the selector counts as not declaring the key.
bool declares(const runtime::Id& input, const std::string& key) {
  return input && input->responds(sel::hasKeyDownEventOrKeyUpEvent) && input->send(sel::hasKeyDownEventOrKeyUpEvent, key);
}

}  // namespace

runtime::Class& BackedTextViewDelegateAdapter::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("RCTBackedTextViewDelegateAdapter", &runtime::Object::rootClass());
    // Class::named can return a class already set up under this name; if the method is already
    // there, the class is returned untouched, so the methods are added only once.
    if (c.ownMethod(sel::textViewDoCommandBySelector.name)) return c;
    c.method(sel::textViewDoCommandBySelector, [](runtime::Object& o, const runtime::Id& textView,
                                                  const std::string& command) {
      // The delegate is held weakly, so it is null once the input is gone; each branch below then
      // either lets the text view act or does nothing.
      runtime::Id input = static_cast<BackedTextViewDelegateAdapter&>(o).textInputDelegate();
      auto view = std::dynamic_pointer_cast<appkit::NSView>(textView);
      auto window = view ? view->window() : nullptr;
      // Both newline commands are consumed only when the input says Return submits. Editing ends
      // by making no view the first responder, which needs the text view to be in a window.
      if (command == "insertNewline:" || command == "insertNewlineIgnoringFieldEditor:") {
        if (!input || !input->responds(sel::textInputShouldReturn) || !input->send(sel::textInputShouldReturn))
          return false;
        if (window) window->makeFirstResponder(nullptr);
        return true;
      }
      if (command == "deleteBackward:" || command == "deleteForward:") {
        const auto& ask = command == "deleteBackward:" ? sel::textInputShouldHandleDeleteBackward
                                                       : sel::textInputShouldHandleDeleteForward;
        // Answers true (consumed, so nothing is deleted) only when the input answers the question
        // and says no. The framework's input always says yes, so its deletions go through.
        return input && input->responds(ask) && !input->send(ask, textView);
      }
      if (command == "cancelOperation:") {
        if (input && input->responds(sel::textInputDidCancel)) input->send(sel::textInputDidCancel);
        // The cancel notice goes out first. The first responder is then dropped unless the UI
        // listed Escape among its keys, and the command is consumed either way.
        if (window && !declares(input, "Escape")) window->makeFirstResponder(nullptr);
        return true;
      }
      // Any other command answers false, so the text view performs it itself.
      return false;
    });
    return c;
  }();
  return cls;
}

BackedTextViewDelegateAdapter::BackedTextViewDelegateAdapter() : runtime::Object(runtimeClass()) {}

runtime::Class& UITextView::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("RCTUITextView", &appkit::NSTextView::runtimeClass());
    if (c.ownMethod(sel::setSelectionColor.name)) return c;
    auto tv = [](runtime::Object& o) -> UITextView& { return static_cast<UITextView&>(o); };
    c.method(sel::setSelectionColor, [tv](runtime::Object& o, const std::optional<appkit::NSColor>& color) {
      tv(o).selectedTextAttributes = {color.value_or(appkit::NSColor::selectedControlColor()), std::nullopt};
    });
    c.method(sel::setCursorColor, [tv](runtime::Object& o, const std::optional<appkit::NSColor>& color) {
      tv(o).insertionPointColor = color.value_or(appkit::NSColor::textColor());
    });
    c.method(sel::setDefaultTextAttributes, [tv](runtime::Object& o, const TextAttributes& attributes) {
      tv(o).defaultTextAttributes_ = attributes;
      // Each of these three setters recomputes the placeholder's attributes, which combine the
      // default attributes with the placeholder colour.
      tv(o).updatePlaceholder();
    });
    c.method(sel::setPlaceholder, [tv](runtime::Object& o, const std::string& placeholder) {
      tv(o).placeholder_ = placeholder;
      tv(o).updatePlaceholder();
    });
    c.method(sel::setPlaceholderColor, [tv](runtime::Object& o, const std::optional<appkit::NSColor>& color) {
      tv(o).placeholderColor_ = color;
      tv(o).updatePlaceholder();
    });
    return c;
  }();
  return cls;
}

UITextView::UITextView() : appkit::NSTextView(runtimeClass()) {
  // The view edits its own text in place, with undo on.
  isFieldEditor = false;
  allowsUndo = true;
}

std::shared_ptr<UITextView> UITextView::make() {
  auto view = std::make_shared<UITextView>();
  // make() is the way to get a view with a delegate; the constructor alone sets none. The adapter
  // is stored on the view before it becomes the delegate.
  view->delegateAdapter = std::make_shared<BackedTextViewDelegateAdapter>();
  view->setDelegate(view->delegateAdapter);
  return view;
}

void UITextView::updatePlaceholder() {
  placeholderAttributes_ = defaultTextAttributes_;
  // The whole set of default attributes is copied first, so only the foreground colour differs
  // from them.
  placeholderAttributes_.foregroundColor = placeholderColor_.value_or(appkit::NSColor::placeholderTextColor());
}

runtime::Class& MultilineTextInputView::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("RCTMultilineTextInputView", &ReactView::runtimeClass());
    if (c.ownMethod(sel::hasKeyDownEventOrKeyUpEvent.name)) return c;
    auto input = [](runtime::Object& o) -> MultilineTextInputView& { return static_cast<MultilineTextInputView&>(o); };
    // The input answers hasKeyDownEventOrKeyUpEvent: from the UI's validKeysDown list, which is
    // what the adapter's Escape branch checks.
    c.method(sel::hasKeyDownEventOrKeyUpEvent,
             [input](runtime::Object& o, const std::string& key) { return listsKey(input(o).keysDown, key); });
    c.method(sel::textInputShouldHandleKeyEvent, [input](runtime::Object& o, const appkit::EventRef& event) {
      // Key events go to deliverKeyEvent with the same list and the onKeyDown dispatcher, and its
      // answer is passed back to the caller.
      return deliverKeyEvent(input(o).keysDown, input(o).onKeyDown, event);
    });
    c.method(sel::textInputShouldReturn, [input](runtime::Object& o) {
      auto& view = input(o);
      // Without blurOnSubmit the answer is false, and the text view inserts the newline. With it,
      // the current text goes out as onSubmitEditing before the adapter ends editing.
      if (!view.blurOnSubmit) return false;
      view.onSubmitEditing(velto::Value::object({{"text", velto::Value(view.textView_->string())}}));
      return true;
    });
    // The framework's input refuses no deletion.
    c.method(sel::textInputShouldHandleDeleteBackward, [](runtime::Object&, const runtime::Id&) { return true; });
    c.method(sel::textInputShouldHandleDeleteForward, [](runtime::Object&, const runtime::Id&) { return true; });
    return c;
  }();
  return cls;
}

MultilineTextInputView::MultilineTextInputView(std::shared_ptr<AppContext> context)
    : ReactView(runtimeClass()), View(std::move(context)), textView_(UITextView::make()) {}

void MultilineTextInputView::didMake() {
  // The adapter keeps this view only weakly, so the link does not keep the input alive.
  textView_->delegateAdapter->setTextInputDelegate(ReactView::shared_from_this());
  addSubview(textView_);
  textView_->setFrame(bounds());
  std::weak_ptr<MultilineTextInputView> weak =
      std::static_pointer_cast<MultilineTextInputView>(ReactView::shared_from_this());
  // The closure captures a weak pointer because the view owns the observation. Once the view is
  // gone, the callback does nothing.
  frameObservation_ = observe("frame", [weak] {
    if (auto self = weak.lock()) self->textView_->setFrame(self->bounds());
  });
}

ModuleDefinition MultilineTextInputViewManager::definition() {
  ModuleDefinition d;
  d.name("RCTMultilineTextInputView");
  d.view<MultilineTextInputView>([](ViewBuilder<MultilineTextInputView>& v) {
    // Each colour prop is converted by nsColorOf before it is sent to the text view.
    auto color = nsColorOf;
    v.prop("selectionColor", [color](MultilineTextInputView& view, std::optional<Color> c) {
      view.backedTextInputView()->send(sel::setSelectionColor, color(c));
    });
    v.prop("cursorColor", [color](MultilineTextInputView& view, std::optional<Color> c) {
      view.backedTextInputView()->send(sel::setCursorColor, color(c));
    });
    v.prop("color", [color](MultilineTextInputView& view, std::optional<Color> c) {
      // color replaces the default text attributes whole, giving only the foreground colour.
      view.backedTextInputView()->send(sel::setDefaultTextAttributes, TextAttributes{color(c), nullptr});
    });
    v.prop("placeholder", [](MultilineTextInputView& view, std::optional<std::string> text) {
      view.backedTextInputView()->send(sel::setPlaceholder, text.value_or(""));
    });
    v.prop("placeholderTextColor", [color](MultilineTextInputView& view, std::optional<Color> c) {
      view.backedTextInputView()->send(sel::setPlaceholderColor, color(c));
    });
    v.events({"onKeyDown", "onSubmitEditing"});
    // An absent prop resets to its default: no keys, no blur on submit, and an empty placeholder
    // or text.
    v.prop("validKeysDown", [](MultilineTextInputView& view, std::optional<std::vector<std::string>> keys) {
      view.keysDown = keys.value_or(std::vector<std::string>{});
    });
    v.prop("blurOnSubmit", [](MultilineTextInputView& view, std::optional<bool> blur) {
      view.blurOnSubmit = blur.value_or(false);
    });
    v.prop("text", [](MultilineTextInputView& view, std::optional<std::string> text) {
      // text is set directly on the text view rather than through a selector.
      view.backedTextInputView()->setString(text.value_or(""));
    });
  });
  return d;
}

}  // namespace modules
