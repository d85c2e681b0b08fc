/*
 * Implements the text view's runtime methods and the edit paths behind them. Typing, composing and
 * deleting go through replaceTarget or deleteBytes, which turn a UTF-8 byte range of text_ into
 * UTF-16 units and edit the storage under ownEdit_. Edits made straight to the storage reach
 * storageEdited instead, which pulls the selection back inside the text. insertText and deletions
 * first snapshot the storage and selection for undo. The delegate hears textDidChange: after those
 * edits and textDidEndEditing: when a field editor resigns.
 */
#include "platform/appkit/text_view.h"

#include <algorithm>

#include "base/utf8.h"
#include "platform/appkit/event.h"
#include "platform/appkit/undo_manager.h"

namespace appkit {

using runtime::Class;
using runtime::Object;

Class& NSTextView::runtimeClass() {
  static Class& cls = [] () -> Class& {
    Class& c = Class::named("NSTextView", &NSView::runtimeClass());
    // Definitions are added only when the class does not hold them yet.
    if (!c.ownMethod(sel::insertText.name)) defineMethods(c);
    return c;
  }();
  return cls;
}

void NSTextView::defineMethods(Class& c) {
  auto tv = [](Object& o) -> NSTextView& { return static_cast<NSTextView&>(o); };
  c.method(sel::acceptsFirstResponder, [tv](Object& o) { return tv(o).isEditable; });
  c.method(sel::insertText, [tv](Object& o, const std::string& text) {
    auto& t = tv(o);
    if (!t.isEditable) return;
    t.registerUndoOfChange();
    // The caret lands after the whole insertion: {text.size(), 0} is clamped to the inserted
    // length in replaceTarget.
    t.replaceTarget(text, false, NSRange{text.size(), 0});
    t.didChangeText();
  });
  c.method(sel::setMarkedText, [tv](Object& o, const std::string& text, NSRange selection) {
    auto& t = tv(o);
    if (!t.isEditable) return;
    // Empty marked text ends the composition; the marked range is replaced by nothing and nothing
    // stays marked.
    t.replaceTarget(text, !text.empty(), selection);
    t.didChangeText();
  });
  c.method(runtime::Selector<void(const runtime::Id&)>("selectAll:"), [tv](Object& o, const runtime::Id&) {
    auto& t = tv(o);
    t.setSelectedRange(NSRange{0, t.text_.size()});
  });
  // The Edit menu's Delete (and the second half of a cut): the selection goes.
  c.method(runtime::Selector<void(const runtime::Id&)>("delete:"), [tv](Object& o, const runtime::Id&) {
    auto& t = tv(o);
    // Only a non-empty selection is deleted; an empty one is left to deleteBackward:.
    if (!t.isEditable || t.selected_.length == 0) return;
    t.deleteBytes(t.selected_);
  });
  c.method(sel::unmarkText, [tv](Object& o) { tv(o).marked_ = NSRange{NSNotFound, 0}; });
  c.method(sel::hasMarkedText, [tv](Object& o) { return tv(o).marked_.location != NSNotFound; });
  c.method(sel::doCommandBySelector, [tv](Object& o, const std::string& command) {
    auto& t = tv(o);
    // Every command is recorded, even one the delegate then handles.
    t.commands_.push_back(command);
    // The delegate (a field editor's field) may handle the command itself.
    static constexpr runtime::Selector<bool(const runtime::Id&, const std::string&)> delegateCommand{
        "textView:doCommandBySelector:"};
    // A delegate answering true takes the command; the view's own handling is skipped.
    if (auto delegate = t.delegate(); delegate && delegate->responds(delegateCommand) &&
                                      delegate->send(delegateCommand, t.shared_from_this(), command))
      return;
    if (t.performTypingCommand(command)) return;
    if (command == "deleteBackward:" && t.isEditable) {
      NSRange r = t.selected_;
      // A caret after "hé" is at byte 3: start 2 is a continuation byte, so start becomes 1 and
      // {1, 2} removes the whole é.
      if (r.length == 0 && r.location > 0) {
        // Back over one whole character, not into the middle of its UTF-8 bytes.
        unsigned long start = r.location - 1;
        while (start > 0 && (static_cast<unsigned char>(t.text_[start]) & 0xC0) == 0x80) --start;
        r = NSRange{start, r.location - start};
      }
      if (r.length > 0) t.deleteBytes(r);
    }
  });
  c.method(sel::keyDown, [tv](Object& o, const EventRef& e) {
    auto& t = tv(o);
    if (!e) return;
    const std::string& chars = e->characters();
    // Keys held with command or control are not typed here but forwarded.
    if (e->modifierFlags() & (NSEventModifierFlags::command | NSEventModifierFlags::control)) {
      t.forward(sel::keyDown, e);
      return;
    }
    // These characters stand for commands the delegate may take; other non-empty characters are
    // typed, and an event without characters is forwarded.
    if (chars == "\r") t.send(sel::doCommandBySelector, std::string("insertNewline:"));
    else if (chars == "\t") t.send(sel::doCommandBySelector, std::string("insertTab:"));
    else if (chars == "\x7f") t.send(sel::doCommandBySelector, std::string("deleteBackward:"));
    else if (chars == "\x1b") t.send(sel::doCommandBySelector, std::string("cancelOperation:"));
    else if (chars == "\uF728") t.send(sel::doCommandBySelector, std::string("deleteForward:"));
    else if (!chars.empty()) t.insertText(chars);
    else t.forward(sel::keyDown, e);
  });
  // Null unless ownUndoManager is set, which leaves undo: and redo: doing nothing.
  c.method(sel::undoManager, [tv](Object& o) { return runtime::Id(tv(o).ownUndoManager); });
  auto history = [tv](Object& o, bool redo) {
    auto manager = std::dynamic_pointer_cast<NSUndoManager>(tv(o).send(sel::undoManager));
    if (!manager) return;
    if (redo) manager->redo();
    else manager->undo();
  };
  c.method(sel::undo, [history](Object& o, const runtime::Id&) { history(o, false); });
  c.method(sel::redo, [history](Object& o, const runtime::Id&) { history(o, true); });
  // A field editor that loses first responder ends its field's editing.
  c.method(sel::resignFirstResponder, [tv](Object& o) {
    auto& t = tv(o);
    // Only a field editor whose delegate answers textDidEndEditing: tells it; resigning is never
    // refused.
    if (auto delegate = t.delegate(); t.isFieldEditor && delegate && delegate->responds(sel::textDidEndEditing))
      delegate->send(sel::textDidEndEditing, t.shared_from_this());
    return true;
  });
  // A value that is not a string is ignored by the setter.
  c.property("string", [](const Object& o) { return velto::Value(static_cast<const NSTextView&>(o).string()); },
             [tv](Object& o, const velto::Value& v) { if (v.isString()) tv(o).setString(v.asString()); });
}

std::shared_ptr<NSTextView> NSTextView::make(NSRect frame) {
  auto view = std::make_shared<NSTextView>();
  view->setFrame(frame);
  return view;
}

// The observer holds a raw this; alive expires when the view is destroyed, so a storage that
// outlives it calls nothing.
NSTextView::NSTextView(Class& cls) : NSView(cls), storage_(NSTextStorage::make()) {
  std::weak_ptr<bool> alive = alive_;
  storage_->addEditObserver([this, alive](NSRange, long) {
    if (alive.lock()) storageEdited();
  });
}

void NSTextView::setString(std::string text) {
  NSTextAttributes attributes;
  // The new text takes the first character's attributes throughout; an empty storage gives default
  // attributes.
  if (storage_->length() > 0) attributes = storage_->attributesAt(0);
  replaceAll(NSAttributedString::fromUTF8(text, attributes), false);
}

void NSTextView::setAttributedString(const NSAttributedString& text) { replaceAll(text, true); }

void NSTextView::replaceAll(const NSAttributedString& text, bool keepSelectionOfSameText) {
  // Compared before the storage is replaced.
  bool sameCharacters = keepSelectionOfSameText && storage_->utf16() == text.utf16();
  // With ownEdit_ set, storageEdited updates text_ but leaves the selection, marked text and
  // change notice to this method.
  ownEdit_ = true;
  storage_->setAttributedString(text);
  ownEdit_ = false;
  text_ = storage_->string();
  // Only the attributes changed: the selection and a composition in progress stay.
  if (sameCharacters) return;
  selected_ = NSRange{text_.size(), 0};
  marked_ = NSRange{NSNotFound, 0};
  didChangeValue("string");
}

void NSTextView::storageEdited() {
  std::string now = storage_->string();
  // An edit that changed only attributes leaves the string and selection as they are.
  if (now == text_) return;
  text_ = std::move(now);
  if (ownEdit_) return;
  // Characters changed behind the view's back: keep the selection inside the text.
  setSelectedRange(selected_);
  marked_ = NSRange{NSNotFound, 0};
  didChangeValue("string");
}

std::string NSTextView::replaceBytes(NSRange bytes, const std::string& text) {
  // Byte offsets are clamped, then counted in UTF-16 units: bytes {0, 3} of "héllo" ("hé") give
  // start 0, length 2.
  bytes.location = std::min<unsigned long>(bytes.location, text_.size());
  bytes.length = std::min<unsigned long>(bytes.length, text_.size() - bytes.location);
  std::u16string inserted = velto::utf8::toUTF16(text);
  unsigned long start = velto::utf8::toUTF16(std::string_view(text_).substr(0, bytes.location)).size();
  unsigned long length = velto::utf8::toUTF16(std::string_view(text_).substr(bytes.location, bytes.length)).size();
  NSTextAttributes attributes;
  // The attributes of the character before the insertion point, or of the first one when inserting
  // at the start.
  if (storage_->length() > 0) attributes = storage_->attributesAt(start > 0 ? std::min(start, storage_->length()) - 1 : 0);
  ownEdit_ = true;
  storage_->replaceCharacters(NSRange{start, length}, NSAttributedString(inserted, attributes));
  ownEdit_ = false;
  text_ = storage_->string();
  // The inserted text as it reads after its UTF-16 round trip.
  return velto::utf8::fromUTF16(inserted);
}

void NSTextView::didChangeText() {
  if (auto delegate = this->delegate(); delegate && delegate->responds(sel::textDidChange))
    delegate->send(sel::textDidChange, shared_from_this());
}

void NSTextView::registerUndoOfChange() {
  if (!allowsUndo) return;
  auto manager = std::dynamic_pointer_cast<NSUndoManager>(send(sel::undoManager));
  if (!manager) return;
  std::weak_ptr<Object> weak = shared_from_this();
  // A copy of the whole storage, restored in one piece by the undo action.
  NSAttributedString text = *storage_;
  manager->registerUndo([weak, text = std::move(text), selected = selected_] {
    // Nothing happens when the view is gone.
    auto self = std::static_pointer_cast<NSTextView>(weak.lock());
    if (!self) return;
    // The state being left is recorded before the restore, so the restore can itself be reversed.
    self->registerUndoOfChange();
    self->ownEdit_ = true;
    self->storage_->setAttributedString(text);
    self->ownEdit_ = false;
    self->text_ = self->storage_->string();
    // The selection is restored, then clamped to the restored text.
    self->selected_ = selected;
    self->setSelectedRange(selected);
    self->marked_ = NSRange{NSNotFound, 0};
    self->didChangeValue("string");
    self->didChangeText();
  });
}

void NSTextView::setSelectedRange(NSRange range) {
  // {4, 10} in a 6-byte string becomes {4, 2}; a location past the end becomes {6, 0}.
  unsigned long start = std::min<unsigned long>(range.location, text_.size());
  selected_ = NSRange{start, std::min<unsigned long>(range.length, text_.size() - start)};
}

void NSTextView::replaceTarget(const std::string& text, bool mark, NSRange selectionInText) {
  // Marked text, when there is any, is replaced instead of the selection.
  NSRange target = marked_.location != NSNotFound ? marked_ : selected_;
  target.location = std::min<unsigned long>(target.location, text_.size());
  target.length = std::min<unsigned long>(target.length, text_.size() - target.location);
  std::string inserted = replaceBytes(target, text);
  // Inserting "ab" at {2, 0} with mark set marks {2, 2}; selectionInText {1, 0} then puts the
  // caret at 3.
  marked_ = mark ? NSRange{target.location, inserted.size()} : NSRange{NSNotFound, 0};
  unsigned long caret = std::min<unsigned long>(selectionInText.location, inserted.size());
  selected_ = NSRange{target.location + caret, std::min<unsigned long>(selectionInText.length, inserted.size() - caret)};
  didChangeValue("string");
}

// Typing and the multi-line inputs' needs

bool NSTextView::performTypingCommand(const std::string& command) {
  // A field editor leaves insertNewline: and insertTab: to its delegate;
  // insertNewlineIgnoringFieldEditor: always types a line break.
  if (command == "insertNewlineIgnoringFieldEditor:" || (!isFieldEditor && command == "insertNewline:")) {
    insertText("\n");
    return true;
  }
  if (!isFieldEditor && command == "insertTab:") {
    insertText("\t");
    return true;
  }
  if (command != "deleteForward:") return false;
  NSRange r = selected_;
  // A non-editable view swallows forward delete without deleting.
  if (!isEditable) return true;
  if (r.length == 0 && r.location < text_.size()) {
    // Over one whole character, not into the middle of its UTF-8 bytes.
    unsigned long end = r.location + 1;
    while (end < text_.size() && (static_cast<unsigned char>(text_[end]) & 0xC0) == 0x80) ++end;
    r = NSRange{r.location, end - r.location};
  }
  if (r.length > 0) deleteBytes(r);
  return true;
}

void NSTextView::deleteBytes(NSRange bytes) {
  // Recorded before the bytes go; the caret then sits where they began.
  registerUndoOfChange();
  replaceBytes(bytes, "");
  selected_ = NSRange{bytes.location, 0};
  marked_ = NSRange{NSNotFound, 0};
  didChangeValue("string");
  didChangeText();
}

}  // namespace appkit
