// Editable text: the text view that windows lend to their text fields as the field editor. Its
// characters and their attributes live in its text storage; it keeps the selection and marked
// (still composing) text in UTF-8 bytes of its string; typed keys insert their characters, and an
// input method's composition goes through setMarkedText, then insertText. Each edit the user makes
// (typing, composing, deleting, undo and redo) is told to the delegate as textDidChange:. Nothing
// is laid out or drawn.
#pragma once

#include <climits>
#include <memory>
#include <optional>
#include <string>

#include "platform/appkit/attributed_string.h"
#include "platform/appkit/color.h"
#include "platform/appkit/text_range.h"
#include "platform/appkit/undo_manager.h"
#include "platform/appkit/view.h"

namespace appkit {


// How selected text is drawn: on the background colour, in the foreground colour (none: as the
// text is).
struct SelectedTextAttributes {
  std::optional<NSColor> background;
  std::optional<NSColor> foreground;
  bool operator==(const SelectedTextAttributes&) const = default;
};

namespace sel {
inline constexpr runtime::Selector<void(const std::string&)> insertText{"insertText:"};
inline constexpr runtime::Selector<void(const std::string&, NSRange)> setMarkedText{"setMarkedText:selectedRange:"};
inline constexpr runtime::Selector<void()> unmarkText{"unmarkText"};
inline constexpr runtime::Selector<bool()> hasMarkedText{"hasMarkedText"};
// Editing commands a key stands for ("insertNewline:", "deleteBackward:", "insertTab:").
inline constexpr runtime::Selector<void(const std::string&)> doCommandBySelector{"doCommandBySelector:"};
// The undo history the view's edits go to (an NSUndoManager), or null: none by default.
inline constexpr runtime::Selector<runtime::Id()> undoManager{"undoManager"};
inline constexpr runtime::Selector<void(const runtime::Id&)> undo{"undo:"};
inline constexpr runtime::Selector<void(const runtime::Id&)> redo{"redo:"};
// Sent to a field editor's delegate when the editor gives up first responder.
inline constexpr runtime::Selector<void(const runtime::Id&)> textDidEndEditing{"textDidEndEditing:"};
// Sent to the delegate after each edit the user made (not after setString and the like).
inline constexpr runtime::Selector<void(const runtime::Id&)> textDidChange{"textDidChange:"};
}  // namespace sel

class NSTextView : public NSView {
 public:
  static runtime::Class& runtimeClass();
  static std::shared_ptr<NSTextView> make(NSRect frame = {});
  explicit NSTextView(runtime::Class& cls = runtimeClass());

  // The storage's characters as UTF-8, as of its last processed edit.
  const std::string& string() const { return text_; }
  // Replaces the text, puts the caret at its end and drops any marked text.
  void setString(std::string text);
  // The same with attributes: the storage's whole content is replaced (with the same characters,
  // only the attributes change: the selection and marked text stay).
  void setAttributedString(const NSAttributedString& text);
  // Where the characters live: attributes set here change no character; characters replaced
  // here move the selection back into the text.
  const TextStorageRef& textStorage() const { return storage_; }
  NSRange selectedRange() const { return selected_; }
  void setSelectedRange(NSRange range);
  // The composing text's range, {NSNotFound, 0} when there is none.
  NSRange markedRange() const { return marked_; }
  bool hasMarkedText() { return send(sel::hasMarkedText); }

  void insertText(const std::string& text) { send(sel::insertText, text); }
  void setMarkedText(const std::string& text, NSRange selectedRange) { send(sel::setMarkedText, text, selectedRange); }
  void unmarkText() { send(sel::unmarkText); }

  bool isFieldEditor = false;
  bool isEditable = true;
  // With it, each insertion, deletion and replacement can be undone through undoManager.
  bool allowsUndo = false;
  // What the view's undoManager answers unless a subclass or replacement answers another (a
  // window's field editor has one).
  std::shared_ptr<NSUndoManager> ownUndoManager;
  SelectedTextAttributes selectedTextAttributes{NSColor::selectedControlColor(), std::nullopt};
  NSColor insertionPointColor = NSColor::textColor();
  // Spelling and grammar while typing (kept only; nothing is checked here).
  bool automaticSpellingCorrectionEnabled = false;
  bool automaticTextReplacementEnabled = false;
  bool continuousSpellCheckingEnabled = false;
  bool grammarCheckingEnabled = false;
  // Records, when undo is allowed and there is an undo manager, how to go back to the text and
  // selection as they are now; call it just before changing them.
  void registerUndoOfChange();
  // Tells the delegate of an edit the user made (textDidChange:); an editor that changes its text
  // itself calls it after the change.
  void didChangeText();
  // A field editor's delegate is the text field being edited.
  runtime::Id delegate() const { return delegate_.lock(); }
  void setDelegate(const runtime::Id& delegate) { delegate_ = delegate; }
  // The commands run so far ("insertNewline:" ...), for tests.
  const std::vector<std::string>& commands() const { return commands_; }

 private:
  static void defineMethods(runtime::Class& cls);
  // Replaces the marked text, or the selection when nothing is marked.
  void replaceTarget(const std::string& text, bool mark, NSRange selectionInText);
  // Replaces the bytes of the string in the storage (the inserted characters take the attributes
  // before them); answers the inserted text as the string now holds it.
  std::string replaceBytes(NSRange bytes, const std::string& text);
  // A deletion the user made: undoable, the caret where the bytes were, any composition ended,
  // told to observers and the delegate.
  void deleteBytes(NSRange bytes);
  void replaceAll(const NSAttributedString& text, bool keepSelectionOfSameText);
  // The string follows the storage after each of its edits.
  void storageEdited();

  TextStorageRef storage_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool ownEdit_ = false;
  std::string text_;
  NSRange selected_;
  NSRange marked_{NSNotFound, 0};
  runtime::WeakId delegate_;
  std::vector<std::string> commands_;

  // Typing and the multi-line inputs' needs
 public:
  // The attributes text typed next gets.
  NSTextAttributes typingAttributes;

 private:
  // What a text view that is no field editor does with the line-break, tab and forward-delete
  // commands its delegate left to it: the line break and the tab are typed (a field editor leaves
  // them to its field, except the line break that ignores it), forward delete takes the selection
  // or the character after the caret. True when the command was one of them.
  bool performTypingCommand(const std::string& command);
};
using TextViewRef = std::shared_ptr<NSTextView>;

}  // namespace appkit

