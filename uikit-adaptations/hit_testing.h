// Hit testing of the UI's views: the framework's base view refuses hits while practically
// transparent (alpha or layer opacity under 0.01) unless marked to keep them
// ("veltoKeepsHitsWhileClear", by key), a view drawn away from its place by a glide takes no hit,
// and while a window routes a scroll-wheel event a view takes nothing outside its own bounds, so
// a wheel over a child that sticks out of its parent goes to what lies under the pointer.
#pragma once

#include "platform/appkit/event.h"
#include "platform/appkit/responder.h"
#include "platform/appkit/view.h"

namespace uikit::hit_testing {

// The UI framework's hit test in the view's own coordinates (the event may be null).
inline constexpr runtime::Selector<appkit::ViewRef(appkit::NSPoint, const appkit::EventRef&)> kHitTestWithEvent{
    "hitTest:withEvent:"};
inline constexpr runtime::Selector<void(bool)> kSetKeepsHitsWhileClear{"setVeltoKeepsHitsWhileClear:"};
inline constexpr runtime::Selector<bool()> kKeepsHitsWhileClear{"veltoKeepsHitsWhileClear"};

constexpr double kClear = 0.01;

// Whether a window's sendEvent: is handling a scroll-wheel event now.
bool routingWheel();

// Installs the hit-test rules and the wheel-routing flag; once per process.
void install();

}  // namespace uikit::hit_testing
