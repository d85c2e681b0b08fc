// How the diagnostics tell windows apart: the content blocker's hidden page window (answered by
// the test the content blocker registers; until it does, no window is one) and the browser
// windows of the window chrome.
#pragma once

#include <functional>

#include "platform/appkit/window.h"

namespace velto_host::diagnostics {

void SetHiddenPageWindowTest(std::function<bool(const appkit::WindowRef&)> test);
bool IsHiddenPageWindow(const appkit::WindowRef& window);
// System uptime in seconds, on the process's clock.
double Uptime();

}  // namespace velto_host::diagnostics
