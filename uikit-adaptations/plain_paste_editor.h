// The private field editor of a single-line input that declares the pasteboard kinds it takes:
// it only ever inserts plain, single-line text. It takes the first allowed kind the pasteboard
// gives as text (the URL type after the plain string type), else, when plain text is allowed, a
// file URL or the text of HTML; folds line breaks away and inserts the result over the
// selection. With nothing usable it posts "VeltoPasteboardTextMissing" (user info "types": every
// type the pasteboard offers) and beeps. Plain, plain-text and rich pastes all do the same. It
// keeps its own undo history while it is in a window (one period of editing), emptied when it
// leaves; outside a window it has no undo manager.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/pasteboard.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/undo_manager.h"

namespace uikit::paste {

inline constexpr const char* kTextMissingNotification = "VeltoPasteboardTextMissing";

namespace sel {
inline constexpr runtime::Selector<void(const runtime::Id&)> paste{"paste:"};
inline constexpr runtime::Selector<void(const runtime::Id&)> pasteAsPlainText{"pasteAsPlainText:"};
inline constexpr runtime::Selector<void(const runtime::Id&)> pasteAsRichText{"pasteAsRichText:"};
// Asked before the paste replaces the selection (byte range of the text); the default allows
// it while the editor is editable.
inline constexpr runtime::Selector<bool(appkit::NSRange, const std::string&)> shouldChangeText{
    "shouldChangeTextInRange:replacementString:"};
inline constexpr runtime::Selector<void()> didChangeText{"didChangeText"};
}  // namespace sel

// What a paste of this pasteboard inserts for these allowed types; none when nothing usable.
std::optional<std::string> pastedText(const appkit::NSPasteboard& pasteboard, const std::vector<std::string>& types);

class PlainPasteFieldEditor : public appkit::NSTextView {
 public:
  // "RCTUIPlainPasteFieldEditor", a field editor.
  static runtime::Class& runtimeClass();
  static std::shared_ptr<PlainPasteFieldEditor> make(std::vector<std::string> pasteTypes);
  PlainPasteFieldEditor();

  const std::vector<std::string>& pasteTypes() const { return pasteTypes_; }
  void setPasteTypes(std::vector<std::string> types) { pasteTypes_ = std::move(types); }
  void pasteFrom(const appkit::NSPasteboard& pasteboard);

 private:
  std::vector<std::string> pasteTypes_;
  appkit::UndoManagerRef editingUndoManager_;
};

}  // namespace uikit::paste
