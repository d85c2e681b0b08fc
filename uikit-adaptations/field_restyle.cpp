/*
 * Replaces UITextField's text-change handler. When the editor already holds the same characters,
 * only the attributes are reset in its storage, which keeps undo; otherwise the text is set anew.
 * Every placeholder setter ends in velto_updatePlaceholder, which rebuilds the attributed
 * placeholder.
 */
#include "uikit-adaptations/field_restyle.h"

#include <optional>
#include <string>

#include "platform/appkit/color.h"
#include "platform/modules/text_input.h"
#include "platform/runtime/replace_method.h"

namespace uikit::field_restyle {
namespace {

using appkit::NSAttributedString;
using modules::UITextField;

UITextField& field(runtime::Object& o) { return static_cast<UITextField&>(o); }

bool restyleKeepingUndo(UITextField& f, const NSAttributedString& text) {
  appkit::TextViewRef editor = f.currentEditor();
  // With no editor, or while an input method composes marked text, false makes the caller set the
  // text the ordinary way.
  if (!editor || editor->hasMarkedText()) return false;
  appkit::NSTextStorage& storage = *editor->textStorage();
  // Compared as UTF-16, so this path is taken only when the attributes alone differ.
  if (storage.utf16() != text.utf16()) return false;
  // Empty storage, or storage that already matches, needs no edit; true is still returned so the
  // caller does nothing more.
  if (storage.length() > 0 && !(static_cast<const NSAttributedString&>(storage) == text)) {
    storage.beginEditing();
    storage.setAttributes(f.defaultTextAttributes().textAttributes(), appkit::NSRange{0, storage.length()});
    storage.endEditing();
  }
  return true;
}

void updatePlaceholder(UITextField& f) {
  appkit::NSTextAttributes attributes = f.defaultTextAttributes().textAttributes();
  attributes.foregroundColor = f.placeholderColor.value_or(appkit::NSColor::placeholderTextColor());
  const std::string& text = f.placeholderString();
  // An empty placeholder clears the attributed one.
  if (text.empty()) f.setPlaceholderAttributedString(std::nullopt);
  else f.setPlaceholderAttributedString(NSAttributedString::fromUTF8(text, attributes));
}

}  // namespace

void install() {
  static bool installed = [] {
    runtime::Class& c = UITextField::runtimeClass();
    c.method(sel::restyleEditorKeepingUndo,
             [](runtime::Object& o, const NSAttributedString& text) { return restyleKeepingUndo(field(o), text); });
    velto_runtime::ReplaceMethodWith(&c, modules::sel::textDidChangeInternal, [](runtime::Object& o) {
      auto& f = field(o);
      f.textWasPasted = false;
      const modules::TextAttributes& defaults = f.defaultTextAttributes();
      NSAttributedString text = NSAttributedString::fromUTF8(f.stringValue(), defaults.textAttributes());
      // When restyling is refused, the whole attributed text is replaced.
      if (!f.send(sel::restyleEditorKeepingUndo, text)) f.setAttributedStringValue(text);
      // Only when the field is empty and its font differs from the default one is the default font
      // set back.
      if (text.length() == 0 && defaults.font && !appkit::sameFont(f.font(), defaults.font)) f.setFont(defaults.font);
    });
    c.method(sel::updatePlaceholder, [](runtime::Object& o) { updatePlaceholder(field(o)); });
    velto_runtime::ReplaceMethod(&c, modules::sel::setPlaceholder, [](auto previous) {
      return runtime::Implementation<void(const std::string&)>([previous](runtime::Object& o, const std::string& text) {
        auto& f = field(o);
        // The flag is raised only around the previous implementation; the attributed placeholder
        // is rebuilt after it.
        f.isUpdatingPlaceholderText = true;
        if (previous) previous(o, text);
        f.isUpdatingPlaceholderText = false;
        o.send(sel::updatePlaceholder);
      });
    });
    velto_runtime::ReplaceMethodWith(&c, modules::sel::placeholder, [](runtime::Object& o) {
      auto& f = field(o);
      // The attributed placeholder's text wins when one is set.
      if (const auto& attributed = f.placeholderAttributedString()) return attributed->string();
      return f.placeholderString();
    });
    velto_runtime::ReplaceMethod(&c, modules::sel::setPlaceholderColor, [](auto previous) {
      return runtime::Implementation<void(const std::optional<appkit::NSColor>&)>(
          [previous](runtime::Object& o, const std::optional<appkit::NSColor>& color) {
            if (previous) previous(o, color);
            o.send(sel::updatePlaceholder);
          });
    });
    return true;
  }();
  (void)installed;
}

}  // namespace uikit::field_restyle
