// Command keys offered to the UI first: while a single-line or multi-line input edits, the
// editing commands of Enter, Escape, Tab and Backspace go to the UI as key events when the input
// declared the key; a key the UI takes is not performed by the input. The delegate adapters of
// the field ("RCTBackedTextFieldDelegateAdapter") and of the text view
// ("RCTBackedTextViewDelegateAdapter") ask VeltoCommandKeyHandledByJS before their own handling.
#pragma once

#include <string>

#include "platform/appkit/text_view.h"

namespace uikit::command_keys {

// The UI's name of the key a command stands for ("Escape", "Enter", "Tab", "Backspace"), or "".
std::string keyNameOfCommand(const std::string& command);

// True when the UI took the key of this command (the command must not be performed): only for a
// key-down that is the current event, with no marked text, on an input that declared the key;
// held Escape is swallowed; Backspace is offered only while the text is empty.
bool VeltoCommandKeyHandledByJS(const runtime::Id& delegate, appkit::NSTextView& textView, const std::string& command);

void install();

}  // namespace uikit::command_keys
