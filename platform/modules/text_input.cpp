#include "platform/modules/text_input.h"

#include <algorithm>

#include "platform/appkit/pasteboard.h"
#include "platform/appkit/window.h"
#include "platform/modules/color.h"
#include "platform/modules/module_definition.h"
#include "platform/modules/text_input_keys.h"

namespace modules {

namespace {

bool lists(const std::vector<std::string>& keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

runtime::Class& BackedTextFieldDelegateAdapter::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("RCTBackedTextFieldDelegateAdapter", &runtime::Object::rootClass());
    if (c.ownMethod(sel::controlTextViewDoCommandBySelector.name)) return c;
    c.method(sel::controlTextViewDoCommandBySelector,
             [](runtime::Object& o, const runtime::Id& control, const runtime::Id&, const std::string& command) {
               auto input = std::dynamic_pointer_cast<SinglelineTextInputView>(
                   static_cast<BackedTextFieldDelegateAdapter&>(o).textInputDelegate());
               auto field = std::dynamic_pointer_cast<appkit::NSView>(control);
               auto window = field ? field->window() : nullptr;
               if (command == "insertNewline:" || command == "insertNewlineIgnoringFieldEditor:") {
                 if (window) window->makeFirstResponder(nullptr);
                 return true;
               }
               if (command == "cancelOperation:") {
                 if (window && !(input && lists(input->keysDown, "Escape"))) window->makeFirstResponder(nullptr);
                 return true;
               }
               return false;
             });
    return c;
  }();
  return cls;
}

BackedTextFieldDelegateAdapter::BackedTextFieldDelegateAdapter() : runtime::Object(runtimeClass()) {}

runtime::Class& UITextFieldCell::runtimeClass() {
  static runtime::Class& cls = runtime::Class::named("RCTUITextFieldCell", &appkit::NSTextFieldCell::runtimeClass());
  return cls;
}

runtime::Class& UITextFieldCell::secureClass() {
  static runtime::Class& cls =
      runtime::Class::named("RCTUISecureTextFieldCell", &appkit::NSTextFieldCell::runtimeClass());
  return cls;
}

runtime::Class& UITextField::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("RCTUITextField", &appkit::NSTextField::runtimeClass());
    if (c.ownMethod(sel::setReadablePasteBoardTypes.name)) return c;
    c.method(sel::setReadablePasteBoardTypes, [](runtime::Object& o, const std::vector<std::string>& types) {
      static_cast<UITextField&>(o).readable_ = types;
    });
    auto cell = [](runtime::Object& o) { return dynamic_cast<UITextFieldCell*>(static_cast<UITextField&>(o).cell().get()); };
    c.method(sel::setSelectionColor, [cell](runtime::Object& o, const std::optional<appkit::NSColor>& color) {
      if (auto* k = cell(o)) k->selectionColor = color;
    });
    c.method(sel::setCursorColor, [cell](runtime::Object& o, const std::optional<appkit::NSColor>& color) {
      if (auto* k = cell(o)) k->insertionPointColor = color;
    });
    c.method(sel::textViewDoCommandBySelector, [](runtime::Object& o, const runtime::Id& textView, const std::string& command) {
      auto& field = static_cast<UITextField&>(o);
      if (!field.delegateAdapter) return false;
      return field.delegateAdapter->send(sel::controlTextViewDoCommandBySelector, field.shared_from_this(), textView,
                                         command);
    });
    c.method(sel::setDefaultTextAttributes, [](runtime::Object& o, const TextAttributes& attributes) {
      static_cast<UITextField&>(o).defaultTextAttributes_ = attributes;
    });
    return c;
  }();
  return cls;
}

// The secure field is a kind of the plain one, as the framework's is.
runtime::Class& UITextField::secureClass() {
  static runtime::Class& cls = runtime::Class::named("RCTUISecureTextField", &runtimeClass());
  return cls;
}

std::shared_ptr<UITextField> UITextField::make(bool secure) {
  auto field = std::make_shared<UITextField>(secure ? secureClass() : runtimeClass());
  field->setCell(std::make_shared<UITextFieldCell>(secure ? UITextFieldCell::secureClass()
                                                          : UITextFieldCell::runtimeClass()));
  return field;
}

runtime::Class& SinglelineTextInputView::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("RCTSinglelineTextInputView", &ReactView::runtimeClass());
    if (c.ownMethod(sel::hasKeyDownEventOrKeyUpEvent.name)) return c;
    c.method(sel::hasKeyDownEventOrKeyUpEvent, [](runtime::Object& o, const std::string& key) {
      return lists(static_cast<SinglelineTextInputView&>(o).keysDown, key);
    });
    c.method(sel::textInputShouldHandleKeyEvent, [](runtime::Object& o, const appkit::EventRef& event) {
      auto& input = static_cast<SinglelineTextInputView&>(o);
      return deliverKeyEvent(input.keysDown, input.onKeyDown, event);
    });
    return c;
  }();
  return cls;
}

SinglelineTextInputView::SinglelineTextInputView(std::shared_ptr<AppContext> context)
    : ReactView(runtimeClass()), View(std::move(context)), field_(UITextField::make()) {
  field_->delegateAdapter = std::make_shared<BackedTextFieldDelegateAdapter>();
}

void SinglelineTextInputView::didMake() {
  field_->delegateAdapter->setTextInputDelegate(ReactView::shared_from_this());
  addSubview(field_);
  field_->setFrame(bounds());
  std::weak_ptr<SinglelineTextInputView> weak =
      std::static_pointer_cast<SinglelineTextInputView>(ReactView::shared_from_this());
  frameObservation_ = observe("frame", [weak] {
    if (auto self = weak.lock()) self->field_->setFrame(self->bounds());
  });
}

std::vector<std::string> SinglelineTextInputView::pasteboardTypes(const std::vector<std::string>& pastedTypes) {
  std::vector<std::string> types;
  for (const auto& kind : pastedTypes) {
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

ModuleDefinition SinglelineTextInputViewManager::definition() {
  ModuleDefinition d;
  d.name("RCTSinglelineTextInputView");
  d.view<SinglelineTextInputView>([](ViewBuilder<SinglelineTextInputView>& v) {
    v.prop("pastedTypes", [](SinglelineTextInputView& view, std::optional<std::vector<std::string>> kinds) {
      view.backedTextInputView()->send(sel::setReadablePasteBoardTypes,
                                       SinglelineTextInputView::pasteboardTypes(kinds.value_or(std::vector<std::string>{})));
    });
    auto color = [](const std::optional<Color>& c) -> std::optional<appkit::NSColor> {
      if (!c) return std::nullopt;
      return appkit::NSColor{c->red, c->green, c->blue, c->alpha};
    };
    v.prop("selectionColor", [color](SinglelineTextInputView& view, std::optional<Color> c) {
      view.backedTextInputView()->send(sel::setSelectionColor, color(c));
    });
    v.prop("cursorColor", [color](SinglelineTextInputView& view, std::optional<Color> c) {
      view.backedTextInputView()->send(sel::setCursorColor, color(c));
    });
    v.prop("color", [color](SinglelineTextInputView& view, std::optional<Color> c) {
      view.backedTextInputView()->send(sel::setDefaultTextAttributes, TextAttributes{color(c)});
    });
    v.events({"onKeyDown"});
    v.prop("validKeysDown", [](SinglelineTextInputView& view, std::optional<std::vector<std::string>> keys) {
      view.keysDown = keys.value_or(std::vector<std::string>{});
    });
    v.prop("text", [](SinglelineTextInputView& view, std::optional<std::string> text) {
      view.backedTextInputView()->setStringValue(text.value_or(""));
    });
  });
  return d;
}

}  // namespace modules
