// Additions to the UI framework's classes for pages inside the UI's view tree: the touch handler
// lets a left press that lands in a page view go to the page (the page's first-paint hold ends
// and the UI hears "pagePress") instead of starting a UI touch, and the UI's image views never
// become drop targets. Installed once at launch, before any root or image view is made. Main
// thread only.
#pragma once

#include "platform/appkit/gesture_recognizer.h"

namespace velto_web_view {

// Answered by the WebKit engine's web view: a left press landed in its page.
inline constexpr runtime::Selector<void()> kNotePagePress{"notePagePress"};

// The touch handler's answer to gestureRecognizer:shouldAttemptToRecognizeWithEvent:.
bool TouchHandlerMayAttempt(const appkit::GestureRecognizerRef& handler, const appkit::EventRef& event);

// Installs both additions; later calls do nothing.
void InstallPagePresses();

}  // namespace velto_web_view
