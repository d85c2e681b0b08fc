/*
 * Implements the text field, which edits through a field editor borrowed from its window or cell.
 * While the editor's delegate is this field, the text is read from and written to the editor;
 * otherwise value_ holds it. beginEditing lends the editor, taking it from any other field and
 * saving that field's text, and places it in a clip view at the cell's title rectangle. Becoming
 * first responder then passes first responder to the editor on a later queue turn.
 * textDidEndEditing copies the text back and detaches the views, but the editor stays delegated to
 * this field until another field takes it.
 */
#include "platform/appkit/text_field.h"

#include "platform/appkit/window.h"
#include "platform/foundation/dispatch.h"

namespace appkit {

using runtime::Class;
using runtime::Object;

Class& NSTextField::runtimeClass() {
  static Class& cls = [] () -> Class& {
    Class& c = Class::named("NSTextField", &NSView::runtimeClass());
    // Methods are defined only when the named class lacks its own currentEditor, so an existing
    // definition is not overwritten.
    if (!c.ownMethod(sel::currentEditor.name)) defineMethods(c);
    return c;
  }();
  return cls;
}

std::shared_ptr<NSTextField> NSTextField::make(NSRect frame) {
  auto field = std::make_shared<NSTextField>();
  field->setFrame(frame);
  return field;
}

NSTextField::NSTextField(Class& cls) : NSView(cls), cell_(std::make_shared<NSTextFieldCell>()) {}

void NSTextField::setCell(TextFieldCellRef cell) {
  // A null cell is ignored, so cell_ is never null after this; the new cell learns this field is
  // its control view.
  if (!cell) return;
  cell_ = std::move(cell);
  cell_->setControlView(std::static_pointer_cast<Object>(shared_from_this()));
}

void NSTextField::defineMethods(Class& c) {
  auto tf = [](Object& o) -> NSTextField& { return static_cast<NSTextField&>(o); };
  c.method(sel::acceptsFirstResponder, [tf](Object& o) { return tf(o).isEditable; });
  c.method(sel::becomeFirstResponder, [tf](Object& o) {
    auto& field = tf(o);
    // The field answers true even when it cannot edit (no window or not editable).
    if (!field.beginEditing()) return true;
    // The field hands first responder to its editor once it holds it.
    std::weak_ptr<NSView> weak = std::static_pointer_cast<NSView>(field.shared_from_this());
    dispatch::Queue::main().async([weak] {
      auto self = std::static_pointer_cast<NSTextField>(weak.lock());
      if (!self) return;
      auto window = self->window();
      auto editor = self->windowEditor();
      // The hand-off happens only if the field is still first responder when the queue turns, so a
      // later change of responder wins.
      if (window && editor && window->firstResponder().get() == self.get()) window->makeFirstResponder(editor);
    });
    return true;
  });
  // The editor is reported only while the field or its editor holds first responder.
  c.method(sel::currentEditor, [tf](Object& o) -> runtime::Id { return tf(o).windowEditor(); });
  c.method(sel::selectText, [tf](Object& o, const runtime::Id&) {
    auto& field = tf(o);
    auto window = field.window();
    TextViewRef editor = field.beginEditing();
    if (window && editor) window->makeFirstResponder(editor);
  });
  c.method(sel::textDidEndEditing, [tf](Object& o, const runtime::Id& editor) {
    tf(o).endEditing(std::dynamic_pointer_cast<NSTextView>(editor));
  });
  c.method(sel::setFont, [tf](Object& o, const FontRef& font) {
    if (auto& cell = tf(o).cell_) cell->font = font;
  });
  c.method(sel::focusRingMaskBounds, [tf](Object& o) { return tf(o).bounds(); });
  c.method(sel::drawFocusRingMask, [tf](Object& o) {
    auto& field = tf(o);
    if (field.cell_) field.cell_->send(sel::drawFocusRingMaskWithFrame, field.bounds(), field.shared_from_this());
  });
  c.property("stringValue", [](const Object& o) { return velto::Value(static_cast<const NSTextField&>(o).stringValue()); },
             [tf](Object& o, const velto::Value& v) { if (v.isString()) tf(o).setStringValue(v.asString()); });
}

TextViewRef NSTextField::beginEditing() {
  auto window = this->window();
  if (!window || !isEditable) return nullptr;
  auto self = shared_from_this();
  cell_->setControlView(self);
  // The cell may supply an editor; otherwise the window's field editor is used. The cell's setup
  // may then replace the editor or answer null, which aborts.
  TextViewRef editor = std::dynamic_pointer_cast<NSTextView>(cell_->send(sel::fieldEditorForView, self));
  if (!editor) editor = window->fieldEditor(true, self);
  editor = std::dynamic_pointer_cast<NSTextView>(cell_->send(sel::setUpFieldEditorAttributes, editor));
  if (!editor) return nullptr;
  // If this field still holds a different editor, its text is taken back and that editor is
  // released.
  if (auto lent = editor_.lock(); lent && lent != editor && lent->delegate().get() == this) {
    value_ = *lent->textStorage();
    lent->setDelegate(nullptr);
    lent->removeFromSuperview();
  }
  editor_ = editor;
  if (editor->delegate() != self) {
    // When the editor belonged to another field, that field keeps the editor's text as its value
    // and loses its clip view.
    if (auto previous = std::dynamic_pointer_cast<NSTextField>(editor->delegate())) {
      previous->value_ = *editor->textStorage();
      if (previous->editorClip_ && editor->superview() == previous->editorClip_) previous->editorClip_->removeFromSuperview();
    }
    editor->setDelegate(self);
    editor->setAttributedString(value_);
  }
  // The editor lies inside the field while it edits, as the field's text does: in a clip view at
  // the cell's line of text.
  if (!editorClip_) editorClip_ = std::make_shared<NSClipView>();
  NSRect title = cell_->titleRectForBounds(bounds());
  // The clip's frame is set only when it is added, so a field that is already editing keeps the
  // clip where it is.
  if (editorClip_->superview().get() != this) {
    editorClip_->setFrame(title);
    addSubview(editorClip_);
  }
  if (editor->superview() != editorClip_) {
    editor->removeFromSuperview();
    // Inside the clip the editor sits at the origin with the title rectangle's size.
    editor->setFrame(NSRect{{0, 0}, title.size});
    editorClip_->addSubview(editor);
  }
  // All of the text is selected, from 0 to the length of the editor's string.
  editor->setSelectedRange(NSRange{0, editor->string().size()});
  return editor;
}

TextViewRef NSTextField::windowEditor() const {
  auto window = this->window();
  if (!window) return nullptr;
  TextViewRef editor = editor_.lock();
  if (!editor || editor->delegate().get() != this) return nullptr;
  auto first = window->firstResponder();
  // When neither the field nor its editor is first responder, there is no current editor even
  // though it may still be lent.
  if (first.get() != editor.get() && first.get() != this) return nullptr;
  return editor;
}

// The window's field editor while it still belongs to this field (edited now or last).
TextViewRef NSTextField::lentEditor() const {
  TextViewRef editor = editor_.lock();
  return editor && editor->delegate().get() == this ? editor : nullptr;
}

void NSTextField::endEditing(const TextViewRef& editor) {
  // Editors not lent to this field are ignored.
  if (!editor || editor != lentEditor()) return;
  value_ = *editor->textStorage();
  // The editor stays lent (its delegate this field) until another field takes it, so the text
  // typed last still reads back; it only leaves the field's view tree.
  if (editorClip_ && editor->superview() == editorClip_) editor->removeFromSuperview();
  // The clip leaves too, so the field shows its own text again.
  if (editorClip_ && editorClip_->superview().get() == this) editorClip_->removeFromSuperview();
}

std::string NSTextField::stringValue() const {
  // While lent, the editor's text is the field's value, including text typed after editing ended.
  if (TextViewRef editor = lentEditor()) return editor->string();
  return value_.string();
}

NSAttributedString NSTextField::attributedStringValue() const {
  if (TextViewRef editor = lentEditor()) return *editor->textStorage();
  return value_;
}

void NSTextField::setStringValue(std::string value) {
  setAttributedStringValue(NSAttributedString::fromUTF8(value, NSTextAttributes{font(), {}, {}, {}}));
}

void NSTextField::setAttributedStringValue(const NSAttributedString& value) {
  value_ = value;
  // The cell's font follows the font of the first character when it has one.
  if (cell_ && value_.length() > 0 && value_.attributesAt(0).font) cell_->font = value_.attributesAt(0).font;
  if (TextViewRef editor = lentEditor()) {
    editor->setAttributedString(value_);
    // The editor's history was of the text just replaced.
    if (auto history = std::dynamic_pointer_cast<NSUndoManager>(editor->send(sel::undoManager))) history->removeAllActions();
  }
  didChangeValue("stringValue");
}

void NSTextField::setPlaceholderString(std::string placeholder) {
  placeholder_ = std::move(placeholder);
  editorSetUpAgain();
}

void NSTextField::setPlaceholderAttributedString(std::optional<NSAttributedString> placeholder) {
  attributedPlaceholder_ = std::move(placeholder);
  editorSetUpAgain();
}

void NSTextField::editorSetUpAgain() {
  // Placeholder changes are applied to the live editor by running the cell's setup again; without
  // a current editor nothing happens.
  if (TextViewRef editor = currentEditor(); editor && cell_) cell_->send(sel::setUpFieldEditorAttributes, runtime::Id(editor));
}

}  // namespace appkit
