// Ends the UI framework's touch that a mouse-down began when that press opens a menu instead
// (found by name at run time, so a touch handler without the release is tolerated), and two
// diagnostics of presses for the focus module: the touches cancelled without a release, and a
// repeated press (two primary presses within 3 s and 12 points in one window), watched from the
// first context menu area on.
#pragma once

#include <cstdint>
#include <optional>

#include "base/value.h"
#include "platform/appkit/event.h"
#include "platform/appkit/view.h"

namespace views::PressRelease {

void releasePressForMenu(const appkit::EventRef& event, const appkit::ViewRef& view);
int64_t pressesWithoutRelease();
// {"landedOn": the first press's views, "ms": the time between the presses}, or none.
std::optional<velto::Value::Object> pressRepeated();
// Forgets the earlier and latest presses behind that report (a new consent epoch began).
void forgetPresses();
// Installs the press watch, once per application.
void watchPresses();
// The views under a press: the class names of the hit view and its superviews, at most four,
// innermost first, joined with "<"; empty outside a window.
std::string pathOfPress(const appkit::NSEvent& event);

}  // namespace views::PressRelease
