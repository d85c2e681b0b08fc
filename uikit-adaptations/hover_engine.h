// The hover engine of the UI's views: one process-wide rule, added to "RCTView" as class and
// instance methods, that decides hover from the pointer's screen position against each view's
// visible area in the window under the pointer, holds hover still while a list scrolls under a
// still pointer, puts off enters over a clipped part until the pointer reaches the visible part,
// never enters while a button is down, and folds every re-check into one pass on the main queue.
// Long holds and clipped enters are counted per consent epoch for the UI (any thread).
#pragma once

#include <string>

#include "base/value.h"
#include "platform/runtime/object.h"

namespace uikit::hover {

// Class methods of RCTView that other parts of the program call by name.
inline constexpr runtime::Selector<void(const std::string&)> kSetConsentEpoch{"velto_setConsentEpoch:"};
inline constexpr runtime::Selector<std::string()> kConsentEpoch{"velto_consentEpoch"};
// {epoch: {"holds": n, "clipped": n}}; taking them clears them.
inline constexpr runtime::Selector<velto::Value()> kTakeHoverCounts{"velto_takeHoverCounts"};
inline constexpr runtime::Selector<void()> kMarkHoverDirty{"velto_markHoverDirty"};
inline constexpr runtime::Selector<void()> kLayoutChanged{"velto_layoutChanged"};
inline constexpr runtime::Selector<void()> kCheckHover{"velto_checkHover"};
// A clip view's bounds moved (a scroll).
inline constexpr runtime::Selector<void(const runtime::Id&)> kScrolled{"velto_scrolled:"};

// Epochs kept when the UI never takes the counts: the most recent ones.
inline constexpr size_t kKeptEpochs = 64;

// Replaces the framework's hover of RCTView with the engine; once per process.
void install();

// The clipping pass of clipped subviews runs inside the engine's pass; it registers here.
void setClippingPass(void (*hideFromScroll)(bool fromScroll), bool (*anyClippingView)());

}  // namespace uikit::hover
