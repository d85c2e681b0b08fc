/*
 * Thin wrappers that route the menus' focus and input questions to FocusHandoff, FieldCopy,
 * InlineKeep and PasteRefusal. The only logic of its own is the once-per-process responder detail
 * in the paste report.
 */
#include "shell/menus/menus_focus.h"

#include "host/consent_stamp.h"
#include "platform/appkit/responder.h"
#include "shell/focus/focus_handoff.h"
#include "shell/focus/inline_completion.h"
#include "shell/focus/paste_refusal.h"

namespace MenusFocus {

std::optional<int64_t> takeBegun() { return FocusHandoff::takeBegun(); }
void begin(const appkit::WindowRef& window) { FocusHandoff::shared().begin(window); }
bool gatesKeyWindow() { return FocusHandoff::shared().gatesKeyWindow(); }
bool defers(const std::string& action) { return FocusHandoff::shared().defers(action); }
void countEditKeyAck(const std::string& name) { FocusHandoff::shared().countEditKeyAck(name); }
std::optional<std::string> fieldCopyURL(const runtime::Id& responder) {
  return FieldCopy::url(std::dynamic_pointer_cast<appkit::NSResponder>(responder));
}

void settleInline(const appkit::TextViewRef& editor) { InlineKeep::settle(editor, std::nullopt, false); }

// An action counts as a paste only when it is in PasteRefusal's set.
bool isPaste(const std::string& action) { return PasteRefusal::pasteActions().count(action) > 0; }

void reportPasteRefused(const runtime::Id& responder) {
  velto::Value::Object details;
  // The process-wide flag is set on the first report. Every later report goes out with empty
  // details.
  if (!PasteRefusal::reportedResponder()) {
    PasteRefusal::reportedResponder() = true;
    details.set("responder", velto::Value(responder ? responder->className() : std::string("nil")));
  }
  PasteRefusal::report(FocusHandoff::Refusal::refused, details, VeltoConsentStamp::begin());
}

}  // namespace MenusFocus
