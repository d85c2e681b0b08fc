/*
 * Picks a paste's text and inserts it as one line. pastedText tries the allowed types, then the
 * URL type, and, when plain strings are allowed, a file URL and finally HTML. The runtime class
 * routes all three paste commands to pasteFrom. pasteFrom either notifies and beeps, or folds the
 * text, asks shouldChangeText, replaces the clamped selection, registers undo and sends
 * didChangeText. The undo manager exists only while the editor is in a window and is emptied when
 * the editor leaves it.
 */
#include "uikit-adaptations/plain_paste_editor.h"

#include "base/strings.h"
#include "base/url.h"
#include "platform/appkit/application.h"
#include "platform/foundation/notification_center.h"
#include "platform/runtime/replace_method.h"
#include "uikit-adaptations/html_text.h"
#include "uikit-adaptations/one_line.h"

namespace uikit::paste {
namespace {

bool has(const std::vector<std::string>& list, const std::string& type) {
  return std::find(list.begin(), list.end(), type) != list.end();
}

// The text with every U+FFFC (object replacement, EF BF BC) taken out.
std::string withoutObjectReplacements(std::string text) {
  // Each search restarts from the front; erasing the three bytes leaves the earlier text
  // unchanged.
  for (size_t at; (at = text.find("\xEF\xBF\xBC")) != std::string::npos;) text.erase(at, 3);
  return text;
}

// Empty text is blank too, so HTML that cleans down to nothing falls through to no result.
bool blank(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    velto::utf8::CodePoint c = velto::utf8::codePointAt(text, i);
    if (!isSeparator(c.value)) return false;
    i += c.length;
  }
  return true;
}

}  // namespace

std::optional<std::string> pastedText(const appkit::NSPasteboard& board, const std::vector<std::string>& allowed) {
  // This is a copy, so appending the URL type leaves the editor's own list unchanged.
  std::vector<std::string> types = allowed;
  bool plain = has(types, appkit::NSPasteboardTypeString);
  if (plain) types.push_back(appkit::NSPasteboardTypeURL);
  for (const auto& type : types)
    if (auto text = board.stringForType(type)) return text;
  // Without the plain string type, neither the file URL nor the HTML fallback is tried.
  if (!plain) return std::nullopt;
  if (auto file = board.stringForType(appkit::NSPasteboardTypeFileURL); file && !file->empty()) {
    // The file URL is used only if it parses and its scheme is "file"; anything else falls on to
    // HTML.
    if (auto url = velto::url::parse(*file); url && url->scheme == "file") return *file;
  }
  if (auto html = board.dataForType(appkit::NSPasteboardTypeHTML)) {
    if (auto text = textOfHTML(*html)) {
      std::string cleaned = withoutObjectReplacements(std::move(*text));
      if (!blank(cleaned)) return cleaned;
    }
  }
  return std::nullopt;
}

runtime::Class& PlainPasteFieldEditor::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("RCTUIPlainPasteFieldEditor", &appkit::NSTextView::runtimeClass());
    // If the named class already has its own paste method, it was set up before, and the methods
    // are not added again.
    if (c.ownMethod(sel::paste.name)) return c;
    auto pasteGeneral = [](runtime::Object& o, const runtime::Id&) {
      static_cast<PlainPasteFieldEditor&>(o).pasteFrom(appkit::NSPasteboard::generalPasteboard());
    };
    c.method(sel::paste, pasteGeneral);
    c.method(sel::pasteAsPlainText, pasteGeneral);
    c.method(sel::pasteAsRichText, pasteGeneral);
    c.method(sel::shouldChangeText, [](runtime::Object& o, appkit::NSRange, const std::string&) {
      return static_cast<PlainPasteFieldEditor&>(o).isEditable;
    });
    // As every edit of a text view, a paste is told to the delegate (the field, which restyles).
    c.method(sel::didChangeText, [](runtime::Object& o) { static_cast<PlainPasteFieldEditor&>(o).didChangeText(); });
    // Outside a window there is no undo manager. The first request inside a window creates one,
    // and later requests reuse it, including after the editor moves to another window.
    velto_runtime::ReplaceMethodWith(&c, appkit::sel::undoManager, [](runtime::Object& o) -> runtime::Id {
      auto& editor = static_cast<PlainPasteFieldEditor&>(o);
      if (!editor.window()) return nullptr;
      if (!editor.editingUndoManager_) editor.editingUndoManager_ = appkit::NSUndoManager::make();
      return editor.editingUndoManager_;
    });
    // Editing ends when the editor leaves the window: undo never reaches back past it.
    velto_runtime::ReplaceMethod(&c, appkit::sel::viewDidMoveToWindow, [](auto previous) {
      return runtime::Implementation<void()>([previous](runtime::Object& o) {
        // The inherited behaviour runs first; only then is the history cleared. The manager itself
        // is kept for the next period of editing.
        if (previous) previous(o);
        auto& editor = static_cast<PlainPasteFieldEditor&>(o);
        if (!editor.window() && editor.editingUndoManager_) editor.editingUndoManager_->removeAllActions();
      });
    });
    return c;
  }();
  return cls;
}

std::shared_ptr<PlainPasteFieldEditor> PlainPasteFieldEditor::make(std::vector<std::string> pasteTypes) {
  auto editor = std::make_shared<PlainPasteFieldEditor>();
  editor->setPasteTypes(std::move(pasteTypes));
  return editor;
}

PlainPasteFieldEditor::PlainPasteFieldEditor() : appkit::NSTextView(runtimeClass()) { isFieldEditor = true; }

void PlainPasteFieldEditor::pasteFrom(const appkit::NSPasteboard& board) {
  std::optional<std::string> found = pastedText(board, pasteTypes_);
  if (!found) {
    velto::Value::Array types;
    for (const auto& t : board.types()) types.push_back(velto::Value(t));
    foundation::NotificationCenter::defaultCenter().post(kTextMissingNotification, nullptr,
                                                         velto::Value::object({{"types", velto::Value(types)}}));
    appkit::NSBeep();
    return;
  }
  std::string result = foldToOneLine(*found);
  appkit::NSRange range = selectedRange();
  const std::string& text = string();
  // The selection is clamped to the text; with "abc" and range {5,2}, at becomes 3 and length
  // becomes 0, so the paste appends.
  size_t at = std::min<size_t>(range.location, text.size());
  size_t length = std::min<size_t>(range.length, text.size() - at);
  // A refusal leaves the text and selection untouched, and posts no notification or beep.
  if (!send(sel::shouldChangeText, appkit::NSRange{at, length}, result)) return;
  std::string next = text.substr(0, at) + result + text.substr(at + length);
  // Called while the old text is still in place, before setString replaces it.
  registerUndoOfChange();
  setString(std::move(next));
  // The caret lands just after the inserted bytes, since offsets here are byte offsets.
  setSelectedRange({at + result.size(), 0});
  send(sel::didChangeText);
}

}  // namespace uikit::paste
