/*
 * Keeps the editor of a single-line field in step with the field's selection, cursor and text
 * colours. install() adds two methods to the field class: one applies the look to a given editor,
 * and the other refreshes the look on the current editor when there is one. It then wraps the
 * selection-colour, cursor-colour and default-text-attributes setters so that each ends by sending
 * that refresh. replaceSetUp wraps the editor set-up of the plain and the secure cell classes, so
 * an editor handed out when editing begins gets the cell's spelling and grammar flags and then the
 * same look. Colours left unset resolve to the system's through selectedLook.
 */
#include "uikit-adaptations/selection_look.h"

#include <memory>

#include "platform/appkit/color.h"
#include "platform/modules/text_input.h"
#include "platform/runtime/replace_method.h"
#include "uikit-adaptations/field_restyle.h"

namespace uikit::selection_look {
namespace {

using appkit::NSColor;
using modules::UITextField;
using modules::UITextFieldCell;
using OptionalColor = std::optional<NSColor>;

// Yields nullptr when the field's cell is not a UITextFieldCell; callers then treat the selection
// and cursor colours as unset.
UITextFieldCell* cellOf(UITextField& field) { return dynamic_cast<UITextFieldCell*>(field.cell().get()); }

void applyLook(UITextField& field, appkit::NSTextView& editor) {
  UITextFieldCell* cell = cellOf(field);
  // Background comes from the cell's selection colour and foreground from the field's text colour,
  // with the editor's other selected-text attributes kept; e.g. red selection and blue text give
  // {red, blue}, and neither given gives {selectedControlColor, selectedTextColor}.
  editor.selectedTextAttributes = selectedLook(editor.selectedTextAttributes, cell ? cell->selectionColor : std::nullopt,
                                               field.defaultTextAttributes().foregroundColor);
  // Without a cell or a cursor colour the cursor goes back to the system text colour, so a cleared
  // colour, or a field without one, overwrites whatever an earlier field left on a shared editor.
  editor.insertionPointColor = cell && cell->insertionPointColor ? *cell->insertionPointColor : NSColor::textColor();
}

// Both cells: the platform's set-up, the cell's spelling and grammar settings, then the field's
// look (or the cell's colours alone).
void replaceSetUp(runtime::Class& cellClass) {
  // previous is empty when the cell class had no set-up of its own; the editor passed in is then
  // used as it is.
  velto_runtime::ReplaceMethod(&cellClass, appkit::sel::setUpFieldEditorAttributes, [](auto previous) {
    return runtime::Implementation<runtime::Id(const runtime::Id&)>(
        [previous](runtime::Object& o, const runtime::Id& given) -> runtime::Id {
          runtime::Id editor = previous ? previous(o, given) : given;
          auto text = std::dynamic_pointer_cast<appkit::NSTextView>(editor);
          // An editor that is not a text view is returned untouched, without the flags or the
          // look.
          if (!text) return editor;
          auto& cell = static_cast<appkit::NSTextFieldCell&>(o);
          text->automaticSpellingCorrectionEnabled = cell.automaticSpellingCorrectionEnabled;
          text->automaticTextReplacementEnabled = cell.automaticTextReplacementEnabled;
          text->continuousSpellCheckingEnabled = cell.continuousSpellCheckingEnabled;
          text->grammarCheckingEnabled = cell.grammarCheckingEnabled;
          auto* own = dynamic_cast<UITextFieldCell*>(&cell);
          // With a field as control view, the look goes through the field's own
          // applySelectionLookToEditor, the same path that refreshes use. A UITextFieldCell
          // without a field sets only the background and the cursor, leaving the selected-text
          // foreground as the earlier set-up left it.
          if (auto field = std::dynamic_pointer_cast<UITextField>(cell.controlView())) {
            field->send(sel::applySelectionLookToEditor, editor);
          } else if (own) {
            text->selectedTextAttributes.background = own->selectionColor.value_or(NSColor::selectedControlColor());
            text->insertionPointColor = own->insertionPointColor.value_or(NSColor::textColor());
          }
          // The editor is returned whichever branch ran, so the caller keeps using the one it was
          // given or the one previous produced.
          return editor;
        });
  });
}

}  // namespace

// Taking the attributes by value and returning the copy keeps every selected-text attribute other
// than background and foreground.
appkit::SelectedTextAttributes selectedLook(appkit::SelectedTextAttributes attributes, const OptionalColor& selection,
                                            const OptionalColor& text) {
  attributes.background = selection.value_or(NSColor::selectedControlColor());
  attributes.foreground = text.value_or(NSColor::selectedTextColor());
  return attributes;
}

void install() {
  // The function-local static runs this lambda once per process, so repeated install() calls do
  // not wrap the setters twice and refresh twice per change.
  static bool installed = [] {
    runtime::Class& field = UITextField::runtimeClass();
    field.method(sel::applySelectionLookToEditor, [](runtime::Object& o, const runtime::Id& editor) {
      if (auto text = std::dynamic_pointer_cast<appkit::NSTextView>(editor))
        applyLook(static_cast<UITextField&>(o), *text);
    });
    field.method(sel::refreshSelectionLook, [](runtime::Object& o) {
      auto& f = static_cast<UITextField&>(o);
      // Only while the field is editing is there a current editor to refresh; otherwise the
      // colours reach the editor through the cell set-up when editing begins.
      if (auto editor = f.currentEditor()) f.send(sel::applySelectionLookToEditor, runtime::Id(editor));
    });
    // Runs previous first so the new colour is stored before the refresh reads it back from the
    // cell; refreshing first would show the old colour.
    auto refreshAfter = [](auto selector) {
      using Sig = void(const OptionalColor&);
      velto_runtime::ReplaceMethod(&UITextField::runtimeClass(), selector, [](auto previous) {
        return runtime::Implementation<Sig>([previous](runtime::Object& o, const OptionalColor& color) {
          if (previous) previous(o, color);
          o.send(sel::refreshSelectionLook);
        });
      });
    };
    refreshAfter(modules::sel::setSelectionColor);
    refreshAfter(modules::sel::setCursorColor);
    velto_runtime::ReplaceMethod(&field, modules::sel::setDefaultTextAttributes, [](auto previous) {
      return runtime::Implementation<void(const modules::TextAttributes&)>(
          [previous](runtime::Object& o, const modules::TextAttributes& attributes) {
            auto& f = static_cast<UITextField&>(o);
            // Equal attributes return at once, skipping the placeholder update, the rebuild of the
            // field's text and the refresh.
            if (f.defaultTextAttributes() == attributes) return;
            if (previous) previous(o, attributes);
            if (o.responds(field_restyle::sel::updatePlaceholder)) o.send(field_restyle::sel::updatePlaceholder);
            // The text is rebuilt from the plain string with the new attributes, so existing text
            // takes the new colour and font at once.
            f.setAttributedStringValue(appkit::NSAttributedString::fromUTF8(f.stringValue(), attributes.textAttributes()));
            // The font re-applies the field's optical lift; attributes without one keep the field's.
            if (attributes.font) f.setFont(attributes.font);
            o.send(sel::refreshSelectionLook);
          });
    });
    // The plain and the secure cell classes get the same set-up, so both kinds of field behave
    // alike when editing begins.
    replaceSetUp(UITextFieldCell::runtimeClass());
    replaceSetUp(UITextFieldCell::secureClass());
    return true;
  }();
  (void)installed;
}

}  // namespace uikit::selection_look
