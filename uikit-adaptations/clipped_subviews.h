// Clipped subviews hidden instead of unmounted: a UI view with removeClippedSubviews hides its
// subviews that a scroll took far out of sight (more than 300 points beyond the visible part of
// its scroll view) and shows them again as they come near; they stay in the tree at their place.
// Only scroll passes hide, and only after the clip view moved 100 points or changed size;
// layout passes only reveal. A subview holding the window's first responder is never hidden,
// and the hidden state the UI asked for is kept apart from the clipping.
#pragma once

#include "platform/runtime/object.h"

namespace uikit::clipped_subviews {

inline constexpr runtime::Selector<void(bool)> kClipSubviewsHiding{"velto_clipSubviewsHiding:"};
inline constexpr runtime::Selector<void(bool)> kSetClipped{"velto_setClipped:"};

inline constexpr double kSkipBelow = 100;
inline constexpr double kKeptMargin = 300;

// Installs the behaviour into RCTView; once per process (after the hover engine, whose passes
// run it).
void install();

}  // namespace uikit::clipped_subviews
