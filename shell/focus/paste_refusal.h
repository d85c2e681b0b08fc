// The one way refused pastes reach the UI: a "pasteRefused" app event with the reason, whether the
// key window has a focus handoff gate, and the consent epoch of the caller's stamp; at most 50 per
// process. It also turns the field editor's note that the pasteboard held no text it may paste
// into such a report.
#pragma once

#include <set>
#include <string>

#include "base/value.h"
#include "shell/focus/focus_handoff.h"

class VeltoConsentStamp;

namespace PasteRefusal {

inline constexpr const char* pasteboardTextMissing = "VeltoPasteboardTextMissing";
inline constexpr int kMostReports = 50;
inline constexpr size_t kMostTypes = 24;

// Inputs and actions in this set count as pastes.
const std::set<std::string>& pasteActions();
// From any thread; reports from other threads hop to the main queue.
void report(FocusHandoff::Refusal reason, const velto::Value::Object& details, const VeltoConsentStamp& stamp);
// Observes the missing-text notification (once; main thread).
void install();
// Set by the first report that named the responder, so its class name goes out once per process.
bool& reportedResponder();
int reported();
void resetForTesting();

}  // namespace PasteRefusal
