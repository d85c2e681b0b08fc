// Touch release for the UI's touch handler: releases, drags and cancellations find their
// recorded touch by the event itself, then by event number and button, never one touch twice in
// a batch; a new press of a button cancels that button's touches whose release never came; any
// menu beginning to track cancels every recorded touch; and the context-menu area ends the touch
// of the press that opens its menu. Touches cancelled without a release are counted for the UI.
#pragma once

#include <cstdint>

#include "platform/appkit/event.h"
#include "platform/appkit/responder.h"
#include "platform/runtime/object.h"

namespace uikit::touch_release {

inline constexpr runtime::Selector<uint64_t()> kTouchesCancelledWithoutRelease{
    "velto_touchesCancelledWithoutRelease"};
inline constexpr runtime::Selector<void(const appkit::EventRef&)> kReleaseTouchForMenu{
    "velto_releaseTouchForMenuWithEvent:"};

// The count, read atomically (any thread).
uint64_t touchesCancelledWithoutRelease();

// The button of an event: 0 left, 1 right, else the event's button number.
long mouseButton(const appkit::NSEvent& event);

// Installs the changes into "RCTTouchHandler"; once per process.
void install();

}  // namespace uikit::touch_release
