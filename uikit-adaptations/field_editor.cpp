/*
 * Lets a plain single-line text field's cell edit with its own plain-paste field editor while the
 * field has readable pasteboard types. The replaced setReadablePasteBoardTypes: forwards the list
 * to the field's cell through the added setPasteTypes:. That method stores the list in the cell's
 * associated CellState and passes it to the cell's editor if one already exists. The replaced
 * fieldEditorForView: answers that editor, making it on first need, or uses the previous
 * implementation while the list is empty. A list set before editing chooses the editor; a list set
 * during editing reaches the editor in use.
 */
#include "uikit-adaptations/field_editor.h"

#include <memory>

#include "platform/modules/text_input.h"
#include "platform/runtime/replace_method.h"
#include "uikit-adaptations/associated_state.h"
#include "uikit-adaptations/plain_paste_editor.h"

namespace uikit::field_editor {
namespace {

using paste::PlainPasteFieldEditor;

// What the cell keeps: its copy of the list and, once made, its one editor.
struct CellState {
  // Empty means the cell uses the previous field-editor lookup.
  std::vector<std::string> pasteTypes;
  // Kept across editing periods, so the same editor comes back each time the list is non-empty
  // again.
  std::shared_ptr<PlainPasteFieldEditor> editor;
};
// Only the address is used, as the association key for CellState.
const char kCellKey = 0;

CellState& state(runtime::Object& cell) { return associatedState<CellState>(cell, &kCellKey); }

}  // namespace

void install() {
  static bool installed = [] {
    runtime::Class& cell = modules::UITextFieldCell::runtimeClass();
    cell.method(sel::setPasteTypes, [](runtime::Object& o, const std::vector<std::string>& types) {
      CellState& s = state(o);
      s.pasteTypes = types;
      // An editor already made takes the new list at once, even in the middle of editing.
      if (s.editor) s.editor->setPasteTypes(types);
    });
    velto_runtime::ReplaceMethod(&cell, appkit::sel::fieldEditorForView, [](auto previous) {
      return runtime::Implementation<runtime::Id(const runtime::Id&)>(
          [previous](runtime::Object& o, const runtime::Id& view) -> runtime::Id {
            CellState& s = state(o);
            // An empty list falls back to the previous implementation, or null when there is none.
            if (s.pasteTypes.empty()) return previous ? previous(o, view) : nullptr;
            if (!s.editor) {
              // Made once per cell with the list current at that moment; later lists reach it
              // through setPasteTypes:.
              s.editor = PlainPasteFieldEditor::make(s.pasteTypes);
              s.editor->setFrame({});
              s.editor->isFieldEditor = true;
              s.editor->allowsUndo = true;
            }
            return s.editor;
          });
    });
    velto_runtime::ReplaceMethod(&modules::UITextField::runtimeClass(), modules::sel::setReadablePasteBoardTypes,
                                 [](auto previous) {
      return runtime::Implementation<void(const std::vector<std::string>&)>(
          [previous](runtime::Object& o, const std::vector<std::string>& types) {
            // The previous setter runs first, so the field's own types are set before the cell is
            // told.
            if (previous) previous(o, types);
            auto& field = static_cast<modules::UITextField&>(o);
            // Only the plain field's cell; the secure one pastes as the platform does.
            if (field.cell() && field.cell()->isKindOf(modules::UITextFieldCell::runtimeClass()))
              field.cell()->send(sel::setPasteTypes, types);
          });
    });
    return true;
  }();
  (void)installed;
}

}  // namespace uikit::field_editor
